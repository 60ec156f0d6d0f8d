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

namespace zel::peaks {

namespace {

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// Decodes the character starting at `i`; sets `len`. Invalid bytes count as one non-space character.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80; };
  auto c = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3f); };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b >> 5) == 0x6 && cont(1)) {
    len = 2;
    return ((b & 0x1fu) << 6) | c(1);
  }
  if ((b >> 4) == 0xe && cont(1) && cont(2)) {
    len = 3;
    return ((b & 0x0fu) << 12) | (c(1) << 6) | c(2);
  }
  if ((b >> 3) == 0x1e && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return ((b & 0x07u) << 18) | (c(1) << 12) | (c(2) << 6) | c(3);
  }
  len = 1;
  return 0xfffd;
}

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len = 1;
    if (!is_white_space(decode_at(s, start, len))) break;
    start += len;
  }
  size_t end = start;  // end of the last non-space character
  for (size_t i = start; i < s.size();) {
    size_t len = 1;
    const uint32_t cp = decode_at(s, i, len);
    i += len;
    if (!is_white_space(cp)) end = i;
  }
  return s.substr(start, end - start);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool readable_candidate(const std::string& candidate) {
  std::string_view name = trim(candidate);
  if (ends_with_ci(name, ".avi") || ends_with_ci(name, ".divx")) return false;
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
  std::string_view p = trim(raw);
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
  push_candidate_path(list, hint);
  if (rec.channel_files) {
    auto parsed = json::parse(*rec.channel_files);
    if (parsed.ok() && parsed.value().is_object()) {
      const json::Value& v = parsed.value();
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
    size_t len = 1;
    const uint32_t cp = decode_at(s, i, len);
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
  if (auto found = first_readable_mix_candidate(*first, hint)) return *found;

  if (deps.needs_repair && deps.repair && deps.needs_repair(*first)) {
    auto repaired = deps.repair(transcript_id);
    if (!repaired.ok()) {
      spdlog::warn("[zel:audio] resolve_waveform_audio_path ensure_trm_playback_assets failed: {}", repaired.error());
    } else {
      spdlog::info("[zel:audio] resolve_waveform_audio_path ensure_trm_playback_assets {}",
                   json::write(repaired.value()));
    }
    ZEL_TRY(again, deps.load(transcript_id));
    if (again) {
      if (auto found = first_readable_mix_candidate(*again, hint)) return *found;
    }
  }

  ZEL_TRY(last, deps.load(transcript_id));
  if (!last) return err("Transcript not found");
  auto candidates = waveform_audio_candidates(*last, hint);
  std::string tried;
  for (const auto& c : candidates) {
    if (!tried.empty()) tried += ", ";
    tried += c;
  }
  if (tried.empty()) tried = "(none)";
  return err("No readable audio file on disk for waveform peaks (transcript " + transcript_id + "). Caller hint was " +
             quoted_literal(hint) + ". Tried (in order): " + tried);
}

}  // namespace zel::peaks
