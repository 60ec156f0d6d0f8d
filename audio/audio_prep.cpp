// The audio-preparation job body and its submission.
#include "audio/audio_prep.hpp"

#include <filesystem>

#include "audio/files.hpp"
#include "audio/tools.hpp"
#include "model/random.hpp"
#include "model/text.hpp"

namespace zel::audio {

namespace {

std::string extension_lower(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || !is_valid_utf8(name)) return "";
  return ascii_lower(name.substr(dot + 1));
}

int64_t size_or_zero(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

}  // namespace

Result<jobs::Value> run_audio_prep_job(const AudioPrepInput& input, jobs::JobContext& ctx) {
  const std::size_t n = input.files.size();
  ctx.log("[" + input.requested_at + "] queued " + std::to_string(n) + " file(s)");
  ctx.set_progress("queued", 0);
  auto fail = [&](const std::string& e) -> Result<jobs::Value> {
    ctx.log("[" + rfc3339_now() + "] failed: " + e);
    ctx.set_error(e);
    return err(e);
  };

  // Converted names stay reserved for the whole job, so inputs with one stem stay apart.
  std::vector<NameClaim> held;
  std::vector<std::string> prepared;
  int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& path = input.files[i];
    std::string ext = extension_lower(path);
    ctx.set_progress("converting", static_cast<float>(static_cast<double>(i) / static_cast<double>(n) * 80.0));
    ctx.log("[" + rfc3339_now() + "] convert " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + path);
    jobs::Value outcome;
    if (ext == "trm" || ext == "m4a") {
      auto converted = convert_audio_to_mp3(path, input.transcript_id, &held);
      if (!converted) return fail(converted.error());
      outcome = converted.take();
    } else {
      // A file that is not there cannot be prepared: say so rather than report a size of 0.
      std::error_code ec;
      if (!fs::exists(fs::status(path, ec))) return fail("Input file not found: " + path);
      outcome = jobs::Value{{"file_path", path}, {"file_size", size_or_zero(path)}};
    }
    if (!outcome.contains("file_path") || !outcome["file_path"].is_string()) {
      ctx.log("[" + rfc3339_now() + "] failed: converter returned no file_path");
      ctx.set_error("converter returned no file_path");
      return err("converter returned no file_path");
    }
    const auto& size = outcome.contains("file_size") ? outcome["file_size"] : jobs::Value();
    if (size.is_number_integer() && !(size.is_number_unsigned() && size.get<uint64_t>() > INT64_MAX))
      total += size.get<int64_t>();
    prepared.push_back(outcome["file_path"].get<std::string>());
  }

  ctx.set_progress("concatenating", 85);
  ctx.log("[" + rfc3339_now() + "] concatenating " + std::to_string(prepared.size()) + " file(s)");
  jobs::Value result;
  if (prepared.size() >= 2) {
    auto joined = concatenate_audio_files(prepared);
    if (!joined) return fail(joined.error());
    result = joined.take();
  } else if (prepared.size() == 1) {
    result = jobs::Value::object();
    result["file_path"] = prepared[0];
    result["file_size"] = total >= 1 ? total : size_or_zero(prepared[0]);
  }
  ctx.log("[" + rfc3339_now() + "] completed");
  ctx.set_progress("done", 100);
  ctx.set_result(result);
  return jobs::Value::object();
}

Result<jobs::Value> start_audio_prep_job(jobs::JobManager& jobs, const std::vector<std::string>& files,
                                         const std::optional<std::string>& transcript_id) {
  if (files.empty()) return err("No files provided");
  std::string id = "prep_" + new_uuid();
  AudioPrepInput input{files, rfc3339_now(), transcript_id};
  jobs.spawn_job_with_id(id, transcript_id.value_or(""), jobs::JobKind::AudioPrep, jobs::initial_audio_prep_payload(),
                         [input = std::move(input)](jobs::JobContext& ctx) { return run_audio_prep_job(input, ctx); });
  return jobs::Value{{"jobId", id}};
}

}  // namespace zel::audio
