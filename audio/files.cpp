// Scratch, output and data folders, name claims, sanitisers, error and number texts.
#include "audio/files.hpp"

#include "db/database.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/text.hpp"
#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>
#include <wctype.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace zel::audio {

namespace {

// Numeric characters outside the decimal digits (superscripts, fractions, number forms,
// enclosed numbers), which the C library's classes leave out.
bool other_numeric(char32_t c) {
  // Both ends of a range are included, and a lone character is written with equal ends, as 0xB9
  // is. The ranges are scanned one after another, so their order does not affect the answer.
  static const std::pair<char32_t, char32_t> ranges[] = {
      {0xB2, 0xB3},     {0xB9, 0xB9},     {0xBC, 0xBE},       {0x9F4, 0x9F9},     {0xBF0, 0xBF2},    {0xF2A, 0xF33},
      {0x1369, 0x137C}, {0x16EE, 0x16F0}, {0x17F0, 0x17F9},   {0x2070, 0x2070},   {0x2074, 0x2079},  {0x2080, 0x2089},
      {0x2150, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF},   {0x2776, 0x2793},   {0x2CFD, 0x2CFD},  {0x3007, 0x3007},
      {0x3021, 0x3029}, {0x3038, 0x303A}, {0x3192, 0x3195},   {0x3220, 0x3229},   {0x3248, 0x324F},  {0x3251, 0x325F},
      {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0x10107, 0x10133}, {0x1D360, 0x1D378}, {0x1F100, 0x1F10C}};
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

bool unicode_alnum(char32_t c) {
  // Created once and kept for the life of the process, so the answer does not depend on the locale
  // the program has set. If the system has no such locale the pointer is null, and beyond ASCII
  // just the ranges of other_numeric count.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  if (loc && iswalnum_l(static_cast<wint_t>(c), loc)) return true;
  return other_numeric(c);
}

std::mutex& claims_mu() {
  // Allocated and never destroyed, like the set below, so a claim that is released while static
  // objects are being torn down at exit still finds a live mutex.
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<std::string>& claims() {
  // Full path texts of the claims now held. Access it only with claims_mu() locked.
  static auto* s = new std::set<std::string>;
  return *s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Result<fs::path> temp_base() {
  fs::path base = scratch_base_path();
  // An existing entry must be our own real folder: a link or someone else's folder is refused.
  auto made = ensure_private_dir(base);
  // The number 0 stands for "no OS code": the folder helper hands back a finished text, not an
  // errno.
  if (!made) return err(zel::friendly_io_error(0, made.error()));
  return base;
}

Result<fs::path> outputs_dir() {
  // Going through temp_base() on each call means that a base folder since replaced by a link is
  // refused before anything is created inside it.
  ZEL_TRY(base, temp_base());
  fs::path dir = base / "zel_outputs";
  if (auto made = ensure_private_dirs(base, dir); !made) return err(zel::friendly_io_error(0, made.error()));
  return dir;
}

bool is_in_temp_base(const fs::path& p) {
  auto base = temp_base();
  if (!base) return false;
  std::error_code ec;
  // Both sides are resolved before the comparison, so a link inside the base that points elsewhere
  // counts as outside. The weak form is used for `p` because its last parts may not exist yet.
  fs::path canon_base = fs::canonical(*base, ec);
  if (ec) return false;
  fs::path canon = fs::weakly_canonical(fs::absolute(p), ec);
  if (ec) return false;
  auto rel = canon.lexically_relative(canon_base);
  // Comparing path parts avoids the trap of a text prefix: for base /t/zel, /t/zel2/x gives
  // ../zel2/x and is outside, while /t/zel/a gives a and is inside. The base itself gives "." and
  // does not count as inside it.
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

Result<fs::path> get_transcript_dir(const std::string& transcript_id) {
  // Separators, a colon and a NUL are refused along with the dot names. The set of characters is
  // built with an explicit length of 4, as otherwise its text would end before the NUL.
  const std::string& id = transcript_id;
  // The id must name exactly one folder inside the data folder.
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
    return err("Invalid transcript id: " + id);
  ZEL_TRY(base, platform::app_data_dir());
  fs::path dir = base / id;
  // Recordings and transcripts are confidential: every folder of the data folder is private.
  if (auto made = ensure_private_dirs(base, dir); !made) return err("Failed to create transcript dir: " + made.error());
  for (const char* sub : {"converted", "channels", "chunks", "snippets", "data", "steps"}) {
    // A failure here returns at once and leaves the folders made so far in place; a later call for
    // the same id goes through the same steps again.
    if (auto made = ensure_private_dirs(base, dir / sub); !made)
      return err(std::string("Failed to create ") + sub + ": " + made.error());
  }
  return dir;
}

// ---------------------------------------------------------------------------------------------

NameClaim::NameClaim(NameClaim&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }

// The claim taken over is released by the moved-from temporary, after the swap.
NameClaim& NameClaim::operator=(NameClaim&& o) noexcept {
  // With A held here and B in `o`, `taken` gets B and `o` becomes empty; the swap leaves B here
  // and A in `taken`, whose destructor frees A. Assigning a claim to itself gives its own name
  // back.
  NameClaim taken(std::move(o));
  std::swap(path_, taken.path_);
  return *this;
}

NameClaim::~NameClaim() {
  // Default and moved-from claims hold nothing. They must leave before the lock, because one may
  // be destroyed inside claim(), which already holds this non-recursive mutex.
  if (path_.empty()) return;
  std::lock_guard<std::mutex> lk(claims_mu());
  claims().erase(path_.string());
}

NameClaim NameClaim::claim(const fs::path& dir, const std::string& stem, const std::string& ext,
                           bool reuse_existing) {
  // Held for the whole search, so that testing a name and reserving it are one step for the
  // threads of this process. Nothing is created on disk here.
  std::lock_guard<std::mutex> lk(claims_mu());
  NameClaim c;
  for (int n = 1;; ++n) {
    fs::path candidate = dir / (n == 1 ? stem + ext : stem + "_" + std::to_string(n) + ext);
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is gone still counts as a taken
    // name.
    if (!reuse_existing && ::lstat(candidate.c_str(), &st) == 0) continue;
    // The insert is both test and reservation: it reports false when a live claim has the name,
    // and the loop goes on to the next number. This holds with `reuse_existing` too, which skips
    // just the disk test.
    if (claims().insert(candidate.string()).second) {
      c.path_ = candidate;
      return c;
    }
  }
}

// ---------------------------------------------------------------------------------------------

std::string friendly_io_error(const std::error_code& ec) {
  // Only these two categories carry errno values. A code from another category is passed on as 0,
  // so that its number is not read as an OS error.
  bool os = ec.category() == std::system_category() || ec.category() == std::generic_category();
  return zel::friendly_io_error(os ? ec.value() : 0, os ? os_error_text(ec) : ec.message());
}

std::string sanitize_stem_ascii(std::string_view stem) {
  std::string out;
  std::size_t i = 0;
  int taken = 0;
  // The limit counts characters read. Each one adds one ASCII byte, so the result is at most 80
  // bytes long.
  while (i < stem.size() && taken < 80) {
    Utf8Char c = decode_utf8(stem, i);
    const char32_t cp = c.cp;
    // A broken sequence moves on by one byte, so the loop always advances.
    i += c.valid ? c.len : 1;
    bool keep = cp < 0x80 && (std::isalnum(static_cast<int>(cp)) || cp == '-');
    out += keep ? static_cast<char>(cp) : '_';
    ++taken;
  }
  return out;
}

std::string sanitize_stem_unicode(std::string_view stem) {
  std::string out;
  std::size_t i = 0;
  while (i < stem.size()) {
    Utf8Char c = decode_utf8(stem, i);
    if (!c.valid) {
      ++i;
      out += '_';
      continue;
    }
    if (c.cp == '-' || unicode_alnum(c.cp)) {
      // The character's own bytes are copied, so kept text is unchanged. Unlike the ASCII form,
      // this one has no length limit.
      out.append(stem.substr(i, c.len));
    } else {
      out += '_';
    }
    i += c.len;
  }
  return out;
}

std::string trim_unicode(std::string_view s) { return std::string(zel::trim_unicode(s)); }

std::optional<std::string> file_stem_text(const std::string& path) {
  fs::path p(path);
  if (!p.has_filename()) return std::nullopt;
  std::string name = p.filename().string();
  if (name == "." || name == "..") return std::nullopt;
  if (!is_valid_utf8(name)) return std::nullopt;
  std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden name and not an extension, so ".trm" stays whole.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string plain_number(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
  // Room for the longest fixed forms: the largest double has 309 digits before the point, and the
  // smallest needs over 320 places after it.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, end);
  if (s == "-0") s = "-0";
  return s;
}

std::string fixed_number(double d, int decimals) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return std::to_string(d);
  return std::string(buf, end);
}

std::string debug_number(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  // The shortest form may use an exponent, as 1e+20 does; that already reads as a float, so ".0"
  // is added just to bare digits such as "1".
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::optional<double> parse_decimal(std::string_view s) {
  std::string t(s);
  std::string lower = ascii_lower(t);
  std::string_view body = lower;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    // One sign is taken off here and put back at the end, as from_chars does not accept a leading
    // plus. A second sign finds no digit below and is refused.
    body.remove_prefix(1);
  }
  if (body == "inf" || body == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (body == "nan") return std::nan("");
  // digits [. digits] [e [sign] digits], with at least one digit in the mantissa
  std::size_t i = 0, digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  }
  // "1." and ".5" pass, while "." and "e5" have no mantissa digit and are refused.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && body[i] == 'e') {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // The whole text must have been used, so "1x" and a trailing space are refused.
  if (i != body.size()) return std::nullopt;
  double v = 0;
  std::string num(body);
  if (!num.empty() && num[0] == '.') num = "0" + num;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // from_chars leaves `v` untouched when the value is out of range; strtod then supplies the limit
  // value, so "1e999" becomes infinity.
  if (ec == std::errc::result_out_of_range) {
    v = std::strtod(num.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

int64_t unix_seconds() {
  using namespace std::chrono;
  auto s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0, so callers never see a negative time.
  return s < 0 ? 0 : s;
}

}  // namespace zel::audio
