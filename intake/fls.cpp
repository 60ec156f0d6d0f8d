// Log-note parser: regular expressions over the raw text, no XML reading.
#include "intake/fls.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "model/files.hpp"
#include "model/text.hpp"

namespace zel::intake {
namespace {

std::string trim_unicode(std::string_view s) { return std::string(zel::trim_unicode(s)); }

// Lower-case form, as far as the role tests can tell: the tests look for ASCII words, and the
// only characters outside ASCII whose lower case brings ASCII letters are KELVIN SIGN (k) and
// LATIN CAPITAL LETTER I WITH DOT ABOVE (i followed by a combining dot).
std::string lower_for_match(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Utf8Char u = decode_utf8(s, i);
    const size_t len = u.valid ? u.len : 1;
    const char32_t c = u.cp;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == 0x212A) {
      out.push_back('k');
    } else if (c == 0x0130) {
      out += "i\xCC\x87";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string remove_all(std::string_view s, std::string_view word) {
  std::string out;
  size_t i = 0;
  while (true) {
    size_t at = s.find(word, i);
    if (at == std::string_view::npos) break;
    out.append(s.substr(i, at - i));
    i = at + word.size();
  }
  out.append(s.substr(i));
  return out;
}

// Lines split at line feeds, a carriage return before a line feed dropped, and no empty line
// after a final line break.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < s.size()) {
    size_t nl = s.find('\n', i);
    std::string_view line = nl == std::string_view::npos ? s.substr(i) : s.substr(i, nl - i);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return lines;
}

struct RoleRule {
  std::string_view keyword;
  std::string_view lower_word;
  std::optional<std::string> FlsMetadata::*field;
};

const RoleRule kRoleRules[] = {
    {"Magistrate", "magistrate", &FlsMetadata::magistrate},
    {"Pros", "prosecutor", &FlsMetadata::prosecutor},
    {"CO", "clerk", &FlsMetadata::clerk},
    {"MON", "monitor", &FlsMetadata::monitor},
};

void apply_description(std::string_view description, FlsMetadata& m) {
  for (std::string_view line : split_lines(description)) {
    std::string lower = lower_for_match(line);
    for (const RoleRule& rule : kRoleRules) {
      if (line.find(rule.keyword) != std::string_view::npos || lower.find(rule.lower_word) != std::string::npos) {
        m.*(rule.field) = trim_unicode(remove_all(line, rule.keyword));
        break;
      }
    }
  }
}

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

}  // namespace

std::optional<std::string> extract_fls_tag(std::string_view text, std::string_view tag) {
  RE2::Options opts;
  opts.set_dot_nl(true);
  opts.set_log_errors(false);
  std::string quoted = RE2::QuoteMeta(tag);
  RE2 re(fmt::format("<{}[^>]*>(.*?)</{}>", quoted, quoted), opts);
  if (!re.ok()) return std::nullopt;
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &group)) return std::nullopt;
  return trim_unicode(std::string_view(group.data(), group.size()));
}

FlsMetadata parse_fls_text(std::string_view text) {
  FlsMetadata m;
  m.location = extract_fls_tag(text, "location");
  m.session_date = extract_fls_tag(text, "date");
  if (auto description = extract_fls_tag(text, "description")) apply_description(*description, m);

  // A note lies on one line: "." stops at line feeds here.
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 note_re("<note>(.*?)</note>", opts);
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece content;
  bool first = true;
  while (RE2::FindAndConsume(&input, note_re, &content)) {
    std::string_view note(content.data(), content.size());
    auto time = extract_fls_tag(note, "time");
    auto note_text = extract_fls_tag(note, "text");
    if (first) {
      m.recorded_at = time;
      first = false;
    }
    if (note_text) {
      if (contains(*note_text, "Seq") || contains(*note_text, "charge")) m.charges.push_back(*note_text);
      if (contains(*note_text, "Matter:") || contains(*note_text, "matter")) m.matter = *note_text;
    }
  }
  return m;
}

Result<FlsMetadata> parse_fls_file(const std::string& path) {
  // Log notes are small texts; the cap keeps a device or a wrong file from filling memory.
  constexpr uint64_t kMaxFlsBytes = 16ull << 20;
  auto text = read_regular_file(path, kMaxFlsBytes);
  if (!text) return err(fmt::format("Failed to read FLS file: {}", text.error()));
  if (!is_valid_utf8(*text)) return err("Failed to read FLS file: stream did not contain valid UTF-8");
  return parse_fls_text(*text);
}

json::Value fls_metadata_to_json(const FlsMetadata& m) {
  auto opt = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  json::Value out = json::Value::object();
  out["case_number"] = opt(m.case_number);
  out["charges"] = m.charges;
  out["clerk"] = opt(m.clerk);
  out["location"] = opt(m.location);
  out["magistrate"] = opt(m.magistrate);
  out["matter"] = opt(m.matter);
  out["monitor"] = opt(m.monitor);
  out["prosecutor"] = opt(m.prosecutor);
  out["recorded_at"] = opt(m.recorded_at);
  out["session_date"] = opt(m.session_date);
  return out;
}

}  // namespace zel::intake
