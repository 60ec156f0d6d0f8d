// The audio-preparation job body and its submission.
#include "audio/audio_prep.hpp"

#include <cmath>
#include <filesystem>

#include "audio/files.hpp"
#include "audio/tools.hpp"
#include "model/random.hpp"
#include "model/text.hpp"

namespace zel::audio {

namespace {

// Turns a list of recordings into one prepared audio file within a background job. Submission
// refuses an empty list, gives the job its own copy of the inputs and answers with the job's id.
// The job converts or checks the files in order, joins two or more results, and reports stage,
// progress, log and outcome through its context. Polling looks the record up by id and reshapes it
// into the view's fields, putting defaults where the payload lacks a field or holds the wrong
// type.
std::string extension_lower(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || !is_valid_utf8(name)) return "";
  return ascii_lower(name.substr(dot + 1));
}

// A size that cannot be read counts as 0 instead of throwing.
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
  // A failure is told in three places: the job's log, the error field that polling shows, and the
  // returned error that ends the job.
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
    // This stage fills 0 to 80 percent: for the second of four files i is 1, which gives 20.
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
    // A missing size is treated as null and left out of the sum, as is an unsigned one above
    // INT64_MAX, which would turn negative when converted.
    const auto& size = outcome.contains("file_size") ? outcome["file_size"] : jobs::Value();
    if (size.is_number_integer() && !(size.is_number_unsigned() && size.get<uint64_t>() > INT64_MAX))
      total += size.get<int64_t>();
    prepared.push_back(outcome["file_path"].get<std::string>());
  }

  ctx.set_progress("concatenating", 85);
  ctx.log("[" + rfc3339_now() + "] concatenating " + std::to_string(prepared.size()) + " file(s)");
  // Stays null when there were no inputs; the job then still ends as completed.
  jobs::Value result;
  if (prepared.size() >= 2) {
    auto joined = concatenate_audio_files(prepared);
    if (!joined) return fail(joined.error());
    result = joined.take();
  } else if (prepared.size() == 1) {
    result = jobs::Value::object();
    result["file_path"] = prepared[0];
    // A total below 1 means that no usable size was reported, so the prepared file is measured on
    // disk.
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
  // The job takes ownership of its input, because it may run after the caller's list is gone.
  // Without a transcript the job is filed under an empty id.
  jobs.spawn_job_with_id(id, transcript_id.value_or(""), jobs::JobKind::AudioPrep, initial_audio_prep_payload(),
                         [input = std::move(input)](jobs::JobContext& ctx) { return run_audio_prep_job(input, ctx); });
  return jobs::Value{{"jobId", id}};
}

jobs::Value initial_audio_prep_payload() {
  jobs::Value v = jobs::Value::object();
  v["logs"] = jobs::Value::array();
  v["stage"] = "queued";
  v["result"] = nullptr;
  v["error"] = nullptr;
  return v;
}

jobs::Value audio_prep_job_view(const jobs::JobRecord& r) {
  const jobs::Value& p = r.payload;
  bool obj = p.is_object();
  auto opt = [](const std::optional<int64_t>& t) { return t ? jobs::Value(*t) : jobs::Value(nullptr); };
  jobs::Value v = jobs::Value::object();
  v["endedAt"] = opt(r.ended_at);
  v["error"] = (obj && p.contains("error") && p["error"].is_string()) ? p["error"] : jobs::Value(nullptr);
  v["jobId"] = r.id;
  v["kind"] = std::string(jobs::job_kind_name(r.kind));
  v["logs"] = (obj && p.contains("logs")) ? p["logs"] : jobs::Value::array();
  // NaN has no JSON form, so an undefined percentage is shown as null.
  v["progressPercent"] = std::isnan(r.pct) ? jobs::Value(nullptr) : jobs::Value(static_cast<double>(r.pct));
  v["queuedAt"] = r.queued_at;
  v["result"] = (obj && p.contains("result")) ? p["result"] : jobs::Value(nullptr);
  v["stage"] = (obj && p.contains("stage") && p["stage"].is_string()) ? p["stage"] : jobs::Value("");
  v["startedAt"] = opt(r.started_at);
  std::string status;
  // Five job states become three: a pending job already shows as running, and a cancelled one as
  // failed.
  switch (r.status) {
    case jobs::JobStatus::Pending:
    case jobs::JobStatus::Running:
      status = "running";
      break;
    case jobs::JobStatus::Done:
      status = "completed";
      break;
    case jobs::JobStatus::Failed:
    case jobs::JobStatus::Cancelled:
      status = "failed";
      break;
  }
  v["status"] = status;
  return v;
}

Result<jobs::Value> get_audio_prep_job(const jobs::JobManager& m, const std::string& id) {
  auto r = m.get_job(id);
  // A job of another kind is answered just like an unknown id, so its payload is never read as
  // this view.
  if (!r || r->kind != jobs::JobKind::AudioPrep) return err("audio prep job not found: " + id);
  return audio_prep_job_view(*r);
}

}  // namespace zel::audio
