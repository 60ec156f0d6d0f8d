// Answers one request of the file server: Host, Origin and token checks, query decoding,
// the allowed-file test and the file itself (whole, or one byte range).
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <set>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "audio/server/file_server.hpp"
#include "model/files.hpp"
#include "model/random.hpp"
#include "model/text.hpp"

namespace zel::file_server {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

FileSliceBody::value_type& FileSliceBody::value_type::operator=(value_type&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    offset = o.offset;
    length = o.length;
    o.fd = -1;
  }
  return *this;
}

FileSliceBody::value_type::~value_type() {
  if (fd >= 0) ::close(fd);
}

namespace {

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// application/x-www-form-urlencoded: "+" is a space, %XX a byte, a broken escape stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // A plain loop: find_first_of asks memchr of the two characters for every byte.
    size_t special = i;
    while (special < s.size() && s[special] != '+' && s[special] != '%') ++special;
    out.append(s.substr(i, special - i));
    i = special;
    if (i == s.size()) break;
    if (s[i] == '+') {
      out.push_back(' ');
      ++i;
    } else if (i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 3;
    } else {
      out.push_back('%');
      ++i;
    }
  }
  // Plain ASCII (a token, most paths) is valid UTF-8 as it is.
  if (std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return out;
  return to_utf8_lossy(out);
}

template <class Res>
void add_cors(Res& res, const Config& cfg) {
  res.set(http::field::access_control_allow_origin, cfg.options.web_view_origin);
  res.set(http::field::access_control_allow_methods, "GET, HEAD, OPTIONS");
  res.set(http::field::access_control_allow_headers, "*");
}

StringResponse plain(const Request& req, http::status status, std::string body, std::string_view type) {
  StringResponse res{status, req.version()};
  res.keep_alive(req.keep_alive());
  if (!type.empty()) res.set(http::field::content_type, type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

StringResponse empty(const Request& req, http::status status) { return plain(req, status, "", ""); }

StringResponse not_found(const Request& req, const Config& cfg) {
  StringResponse res = plain(req, http::status::not_found, req.method() == http::verb::head ? "" : "Not found",
                             req.method() == http::verb::head ? "" : kTextPlain);
  add_cors(res, cfg);
  return res;
}

// Whether the canonical `file` lies below the canonical `folder`. Canonical forms have no ".",
// ".." or doubled separators, so a name below the folder is the folder's text and a separator.
bool inside(std::string_view file, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (!file.starts_with(folder)) return false;
  if (folder == "/") return file.size() > 1;
  return file.size() > folder.size() + 1 && file[folder.size()] == '/';
}

// The extension of a path's last name as fs::path::extension gives it ("" for ".mp3" alone), in
// lower case.
std::string lower_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return ascii_lower(name.substr(dot));
}

std::string_view audio_content_type(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".m4a") return "audio/mp4";
  if (ext == ".trm") return "audio/aac";
  return "application/octet-stream";
}

std::optional<fs::path> canonical_of(const fs::path& folder) {
  std::error_code ec;
  fs::path c = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return c;
}

// The canonical forms of regular files asked for lately on this thread, by the path as asked for:
// a player asks for one recording range after range. Taken again after a second, since links
// along the way can move; the file itself is opened afresh for every request, without following
// links, so a stale entry can only name a file that was allowed when it was taken.
class RecentNames {
 public:
  // The canonical form, kept until the next call on this thread; null when there is none.
  const std::string* regular_file(const std::string& requested) {
    const auto now = std::chrono::steady_clock::now();
    if (auto it = kept_.find(requested); it != kept_.end()) {
      if (now - it->second.at < kAge) return &it->second.canonical;
      kept_.erase(it);
    }
    auto named = resolve_path(requested);
    if (!named || !S_ISREG(named->st.st_mode)) return nullptr;
    if (kept_.size() >= kKept) kept_.clear();
    return &kept_.insert_or_assign(requested, Entry{named->real_path.string(), now}).first->second.canonical;
  }

 private:
  static constexpr auto kAge = std::chrono::seconds(1);
  static constexpr size_t kKept = 64;
  struct Entry {
    std::string canonical;
    std::chrono::steady_clock::time_point at;
  };
  std::unordered_map<std::string, Entry> kept_;
};

// An allowed audio file: its canonical form (valid until the next call on this thread), and when
// a record rather than the data folder admits it, what the file opened must be.
struct Servable {
  const std::string* path = nullptr;
  std::optional<RecordAdmission> record;
};

std::optional<Servable> servable_path(const std::string& requested, const Config& cfg) {
  thread_local RecentNames recent;
  const std::string* c = recent.regular_file(requested);
  if (c == nullptr) return std::nullopt;
  const std::string ext = lower_extension(*c);
  if (ext != ".mp3" && ext != ".wav" && ext != ".m4a" && ext != ".trm") return std::nullopt;
  if (!cfg.options.data_dir.empty()) {
    const auto data = cfg.data_dir_canonical ? cfg.data_dir_canonical : canonical_of(cfg.options.data_dir);
    if (data && inside(*c, data->native())) return Servable{c, std::nullopt};
  }
  if (cfg.options.record_path_match) {
    if (auto admission = cfg.options.record_path_match(fs::path(*c), requested))
      return Servable{c, std::move(admission)};
  } else if (cfg.options.record_paths) {
    if (auto paths = cfg.options.record_paths()) {
      for (const auto& raw : *paths) {
        if (auto p = canonical_path(raw); p && p->native() == *c) return Servable{c, RecordAdmission{}};
      }
    }
  }
  return std::nullopt;
}

// Whether the opened file is the one its records admit: the path's text alone does not say, as a
// link or folder on it may have been pointed elsewhere since the path was stored.
bool admitted_file(const RecordAdmission& record, const struct stat& opened, const std::string& path) {
  const FileIdentity id = identity_of(opened);
  if (record.identities.empty()) {
    if (record.keep_first) record.keep_first(id, fs::path(path));
    return true;
  }
  return std::find(record.identities.begin(), record.identities.end(), id) != record.identities.end();
}

// Opens the checked path itself: no link anywhere along it is followed, so a link put in its
// place after the check is refused instead of served. Never blocks: a FIFO or device put there
// opens at once and fails the regular-file test that follows.
int open_no_links(const std::string& p) {
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, p.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOSYS) fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  return static_cast<int>(fd);
}

struct ByteRange {
  uint64_t first;
  uint64_t length;
};

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One "bytes=" range. nullopt: send the whole file (no header, a list of ranges, or a
// malformed one). A range that misses the file gives `unsatisfiable`.
std::optional<ByteRange> parse_range(std::string_view h, uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.remove_suffix(1);
  if (h.size() < 6 || !iequals_ascii(h.substr(0, 6), "bytes=")) return std::nullopt;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return std::nullopt;
  const size_t dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = h.substr(0, dash);
  std::string_view b = h.substr(dash + 1);
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    const uint64_t len = std::min(*n, size);
    return ByteRange{size - len, len};
  }
  auto first = parse_u64(a);
  if (!first) return std::nullopt;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_u64(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  if (*first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return ByteRange{*first, last - *first + 1};
}

// "127.0.0.1:PORT" or "localhost:PORT", the name in any case.
bool host_is_loopback(std::string_view host, uint16_t port) {
  char digits[8];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
  const std::string_view p(digits, static_cast<size_t>(end - digits));
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.substr(colon + 1) != p) return false;
  const std::string_view name = host.substr(0, colon);
  return iequals_ascii(name, "127.0.0.1") || iequals_ascii(name, "localhost");
}

Response serve(const Request& req, const Config& cfg, const std::string& requested, const std::string& path,
               const std::optional<RecordAdmission>& record) {
  const bool head = req.method() == http::verb::head;
  int fd = open_no_links(path);
  struct stat st {};
  std::string why;
  if (fd < 0) {
    why = std::strerror(errno);
  } else if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (record && !admitted_file(*record, st, path)) {
    why = "not the file its transcript stored";
  }
  if (!why.empty()) {
    if (fd >= 0) ::close(fd);
    if (head)
      spdlog::info("[zel:audio] file server HEAD NOT_FOUND path={} err={}", requested, why);
    else
      spdlog::info("[zel:audio] file server NOT_FOUND path={} err={}", requested, why);
    return not_found(req, cfg);
  }
  FileSliceBody::value_type body;
  body.fd = fd;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::string_view type = audio_content_type(path);

  if (head) {
    StringResponse res{http::status::ok, req.version()};
    res.keep_alive(req.keep_alive());
    add_cors(res, cfg);
    res.set(http::field::content_type, type);
    res.set(http::field::accept_ranges, "bytes");
    res.set(http::field::content_length, std::to_string(size));
    return res;
  }

  bool unsatisfiable = false;
  std::optional<ByteRange> range;
  if (auto it = req.find(http::field::range); it != req.end()) range = parse_range(it->value(), size, unsatisfiable);
  if (unsatisfiable) {
    StringResponse res = empty(req, http::status::range_not_satisfiable);
    add_cors(res, cfg);
    res.set(http::field::content_range, "bytes */" + std::to_string(size));
    return res;
  }
  FileResponse res{range ? http::status::partial_content : http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  add_cors(res, cfg);
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-cache");
  res.set(http::field::accept_ranges, "bytes");
  body.offset = range ? range->first : 0;
  body.length = range ? range->length : size;
  if (range) {
    res.set(http::field::content_range, "bytes " + std::to_string(range->first) + "-" +
                                            std::to_string(range->first + range->length - 1) + "/" +
                                            std::to_string(size));
  }
  res.body() = std::move(body);
  res.prepare_payload();
  spdlog::info("[zel:audio] file server OK path={} size={}", requested, res.body().length);
  return res;
}

}  // namespace

std::optional<fs::path> canonical_path(std::string_view path) {
  if (path.size() >= 7 && path.substr(0, 7) == "file://") path.remove_prefix(7);
  if (path.empty()) return std::nullopt;
  auto named = resolve_path(std::string(path));
  if (!named) return std::nullopt;
  return std::move(named->real_path);
}

Result<FileQuery> parse_file_query(std::string_view query) {
  FileQuery q;
  bool have_path = false;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (name == "path") {
      if (have_path) return err("Failed to deserialize query string: duplicate field `path`");
      have_path = true;
      q.path = std::move(value);
    } else if (name == "token") {
      q.tokens.push_back(std::move(value));
    }
  }
  if (!have_path) return err("Failed to deserialize query string: missing field `path`");
  return q;
}

bool is_absolute_request_path(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/') return true;
  // The second character (not byte) must be a colon: "C:\x", "C:", "é:".
  const Utf8Char first = decode_utf8(path, 0);
  const size_t len = first.valid ? first.len : 1;
  return path.size() > len && path[len] == ':';
}

std::string audio_content_type_for(const fs::path& path) { return std::string(audio_content_type(path.native())); }

Response handle(const Request& req, const Config& cfg) {
  // A page that points a name of its own at 127.0.0.1 still sends that name as the Host.
  if (!host_is_loopback(req[http::field::host], cfg.port)) return empty(req, http::status::forbidden);
  const std::string_view target = req.target();
  const size_t qmark = target.find('?');
  const std::string_view route = target.substr(0, qmark);
  const std::string_view query = qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);
  if (route != "/files") return empty(req, http::status::not_found);
  const http::verb method = req.method();
  if (method != http::verb::get && method != http::verb::head && method != http::verb::options) {
    StringResponse res = empty(req, http::status::method_not_allowed);
    res.set(http::field::allow, "GET,HEAD,OPTIONS");
    return res;
  }
  if (auto it = req.find(http::field::origin); it != req.end() && it->value() != cfg.options.web_view_origin) {
    return empty(req, http::status::forbidden);
  }
  if (method == http::verb::options) {
    StringResponse res = empty(req, http::status::no_content);
    add_cors(res, cfg);
    res.set(http::field::access_control_max_age, "86400");
    res.content_length(boost::none);
    return res;
  }
  auto parsed = parse_file_query(query);
  if (!parsed.ok()) return plain(req, http::status::bad_request, parsed.error(), kTextPlain);
  FileQuery& q = parsed.value();
  // A NUL ends the path where the system reads it, so what would be checked and served is not
  // what was asked for.
  const bool has_nul = q.path.find('\0') != std::string::npos;
  if (has_nul || !is_absolute_request_path(q.path)) {
    if (method == http::verb::get)
      spdlog::info("[zel:audio] file server path invalid ({})", has_nul ? "NUL" : "not absolute");
    StringResponse res = plain(req, http::status::bad_request, "Invalid path", kTextPlain);
    add_cors(res, cfg);
    return res;
  }
  if (q.tokens.size() != 1 || !token_matches(q.tokens[0], cfg.token)) {
    return empty(req, http::status::forbidden);
  }
  auto servable = servable_path(q.path, cfg);
  if (!servable) return not_found(req, cfg);
  if (cfg.after_check) cfg.after_check(fs::path(*servable->path));
  return serve(req, cfg, q.path, *servable->path, servable->record);
}

}  // namespace zel::file_server
