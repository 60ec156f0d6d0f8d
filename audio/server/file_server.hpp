// The loopback audio file server: hands allowed local recordings to the page by URL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/beast/http.hpp>

#include "model/files.hpp"
#include "model/result.hpp"
#include "platform/connection_cap.hpp"

namespace zel::file_server {

inline constexpr uint16_t kDefaultPort = 17620;
// Overrides the port (0 picks a free one), so test runs can sit side by side.
inline constexpr const char* kPortEnv = "ZEL_FILE_SERVER_PORT";

// The paths that transcript records name (raw texts, "file://" allowed), or nullopt when the
// database cannot be read. Matched by spelling and canonical form alone (tests, the fuzz target).
using RecordPaths = std::function<std::optional<std::vector<std::string>>()>;
// What the records naming a requested file admit it by: the identities that the files of their
// matching paths had when the paths were stored; the file opened must be one of them. None kept
// (rows stored before identities were): the file opened is served, and `keep_first` keeps it as
// theirs from then on.
struct RecordAdmission {
  std::vector<FileIdentity> identities;
  std::function<void(const FileIdentity&, const std::filesystem::path&)> keep_first;
};
// What a record that names the canonical path (first), asked for as the text (second), admits it
// by; nullopt when no record names it.
using RecordPathMatch =
    std::function<std::optional<RecordAdmission>(const std::filesystem::path&, std::string_view)>;

struct Options {
  std::string web_view_origin;     // the origin of the program's own page
  std::filesystem::path data_dir;  // every allowed audio file inside it is served
  RecordPaths record_paths;        // read on every request when given
  // Asked instead of `record_paths` when given; start() keeps the database's paths in memory
  // when neither is given.
  RecordPathMatch record_path_match;
};

// Binds 127.0.0.1 on the configured port and serves on threads of its own. Returns at once;
// when the port cannot be bound it logs and the program runs on without the server.
// Only the first call does anything.
void start(Options options);
// The per-run secret that every file request carries as the query key "token".
const std::string& token();
// The port being served, or 0 while nothing is served.
uint16_t port();
// Why start() serves nothing ("local file server bind failed: ..."), or empty.
std::string bind_error();

// --- Request handling (shared by the listener, the tests and the fuzz target) ---

struct Config {
  uint16_t port = kDefaultPort;  // the port in the Host header
  std::string token;
  Options options;
  // Runs between the allowed-file test and the open; tests use it to change the file meanwhile.
  std::function<void(const std::filesystem::path&)> after_check;
  // The data folder's canonical form, when taken once for all requests (the listener does);
  // otherwise it is taken per request.
  std::optional<std::filesystem::path> data_dir_canonical;
  platform::ServerLimits limits{.max_connections = 128};
};

// The body of a served file: `length` bytes from `offset`, read while the answer is written.
struct FileSliceBody {
  struct value_type {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
    value_type() = default;
    value_type(value_type&& o) noexcept : fd(o.fd), offset(o.offset), length(o.length) { o.fd = -1; }
    value_type& operator=(value_type&& o) noexcept;
    value_type(const value_type&) = delete;
    value_type& operator=(const value_type&) = delete;
    ~value_type();
  };
  static uint64_t size(const value_type& v) { return v.length; }
  class writer;
};

using StringResponse = boost::beast::http::response<boost::beast::http::string_body>;
using FileResponse = boost::beast::http::response<FileSliceBody>;
using Response = std::variant<StringResponse, FileResponse>;
using Request = boost::beast::http::request<boost::beast::http::string_body>;

Response handle(const Request& req, const Config& cfg);

// The query of a file request: `path` once (400 texts otherwise) and the tokens given.
struct FileQuery {
  std::string path;
  std::vector<std::string> tokens;
};
Result<FileQuery> parse_file_query(std::string_view query);
bool is_absolute_request_path(std::string_view path);
// The canonical form of an existing path (a "file://" in front is taken off), or nullopt.
std::optional<std::filesystem::path> canonical_path(std::string_view path);
std::string audio_content_type_for(const std::filesystem::path& path);

// A listener on 127.0.0.1; `port` 0 picks a free port. Stops and joins on destruction.
class Server {
 public:
  static Result<std::unique_ptr<Server>> listen(uint16_t port, Config config, int threads = 2);
  ~Server();
  uint16_t port() const;
  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::file_server

#include "audio/server/file_slice_body.hpp"  // IWYU pragma: export
