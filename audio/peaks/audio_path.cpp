// Audio path resolution for mix peaks.
#include "audio/peaks/audio_path.hpp"
#include "audio/peaks/decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "model/text.hpp"

namespace zel::peaks {

namespace {

bool readable_candidate(const std::string& candidate) {
  // Trimmed for the suffix test alone; the disk calls below use the candidate exactly as listed.
  // The name is tested first because that needs no disk access, and the header test last, to catch
  // an AVI stored under an audio name.
  std::string_view name = trim_unicode(candidate);
  if (ends_with_ascii_ci(name, ".avi") || ends_with_ascii_ci(name, ".divx")) return false;
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;  // a folder is never an audio file
  if (is_riff_avi(candidate)) {
    spdlog::warn("[zel:waveform] skipping RIFF/AVI file for mix peaks (wrong extension or video source): {}",
                 candidate);
    return false;
  }
  return true;
}

}  // namespace

void push_candidate_path(std::vector<std::string>& list, std::string_view raw) {
  std::string_view p = trim_unicode(raw);
  if (p.empty()) return;
  if (p.size() >= 7 && p.substr(0, 7) == "file://") {
    p.remove_prefix(7);
    if (p.empty()) return;
  }
  for (const auto& have : list)
    if (have == p) return;
  list.emplace_back(p);
}

std::vector<std::string> waveform_audio_candidates(const AudioPathRecord& rec, std::string_view hint) {
  std::vector<std::string> list;
  // The order of the pushes is the order of preference, and a path listed twice keeps its first
  // place: hint, mix files, channel files, playback path, source recording.
  push_candidate_path(list, hint);
  if (rec.channel_files) {
    auto parsed = json::parse(*rec.channel_files);
    // Text that does not parse, or is not an object, adds nothing, and the columns below still get
    // their turn.
    if (parsed.ok() && parsed.value().is_object()) {
      const json::Value& v = parsed.value();
      // Each key that holds text adds a candidate; the search does not stop at the first key
      // found.
      for (const char* key : {"allMixPath", "all_mix_path", "all"}) {
        auto it = v.find(key);
        if (it != v.end() && it->is_string()) push_candidate_path(list, it->get_ref<const std::string&>());
      }
      for (const char* key : {"channelPaths", "channel_paths", "channels"}) {
        auto it = v.find(key);
        if (it == v.end() || !it->is_array()) continue;
        for (const auto& e : *it)
          if (e.is_string()) push_candidate_path(list, e.get_ref<const std::string&>());
      }
    }
  }
  if (rec.file_url) push_candidate_path(list, *rec.file_url);
  if (rec.source_file_path) push_candidate_path(list, *rec.source_file_path);
  return list;
}

std::optional<std::string> first_readable_mix_candidate(const AudioPathRecord& rec, std::string_view hint) {
  for (auto& c : waveform_audio_candidates(rec, hint))
    if (readable_candidate(c)) return c;
  return std::nullopt;
}

std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    // A broken sequence is taken one byte at a time, so the loop always advances.
    const size_t len = c.valid ? c.len : 1;
    const uint32_t cp = c.cp;
    switch (cp) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else if (cp == 0xfffd && len == 1) {
          // The real U+FFFD takes three bytes, so with a length of one it stands for a broken
          // byte; writing its three bytes keeps the output valid UTF-8.
          out += "\xef\xbf\xbd";
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

Result<std::string> resolve_waveform_audio_path(const std::string& transcript_id, std::string_view hint,
                                                const ResolveDeps& deps) {
  ZEL_TRY(first, deps.load(transcript_id));
  if (!first) return err("Transcript not found");
  // Repair is considered only after this fails, so a transcript with a usable file never pays for
  // a rebuild.
  if (auto found = first_readable_mix_candidate(*first, hint)) return *found;

  // Both callbacks may be left unset, and calling an empty std::function would throw, so they are
  // tested first.
  if (deps.needs_repair && deps.repair && deps.needs_repair(*first)) {
    auto repaired = deps.repair(transcript_id);
    // A failed repair is logged and not returned; the caller gets the text at the end, which names
    // the paths tried.
    if (!repaired.ok()) {
      spdlog::warn("[zel:audio] resolve_waveform_audio_path ensure_trm_playback_assets failed: {}", repaired.error());
    } else {
      spdlog::info("[zel:audio] resolve_waveform_audio_path ensure_trm_playback_assets {}",
                   json::write(repaired.value()));
    }
    // Loaded afresh because the repair may have written new paths to the row; `first` still has
    // the old ones.
    ZEL_TRY(again, deps.load(transcript_id));
    if (again) {
      if (auto found = first_readable_mix_candidate(*again, hint)) return *found;
    }
  }

  // Read once more so that the message lists the paths of the current row. A transcript deleted in
  // the meantime is reported as not found.
  ZEL_TRY(last, deps.load(transcript_id));
  if (!last) return err("Transcript not found");
  auto candidates = waveform_audio_candidates(*last, hint);
  std::string tried;
  for (const auto& c : candidates) {
    if (!tried.empty()) tried += ", ";
    tried += c;
  }
  if (tried.empty()) tried = "(none)";
  // The hint is quoted and escaped so that blanks or control characters in it can be seen; the
  // tried paths are listed as they are.
  return err("No readable audio file on disk for waveform peaks (transcript " + transcript_id + "). Caller hint was " +
             quoted_literal(hint) + ". Tried (in order): " + tried);
}

}  // namespace zel::peaks
