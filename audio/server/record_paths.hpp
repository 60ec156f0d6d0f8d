// Paths named by transcript records: source file, playback path, split files and chunk files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "audio/server/file_server.hpp"
#include "db/database.hpp"

namespace zel::file_server {

// Every such path as stored (a playback path may keep its "file://"), or nullopt when the
// database cannot be opened or read.
std::optional<std::vector<std::string>> database_record_paths();

// The test of the listener's threads: each thread asks a RecordPathCache of its own (with its own
// connection), so the threads never wait on each other's database reads.
RecordPathMatch record_path_match_per_thread();

// The record paths kept between requests on a connection of its own, read again only when the
// database has changed since (another connection's commit, or another file in its place).
class RecordPathCache {
 public:
  // What the records that name `canonical`, the canonical form of the requested path `requested`
  // (each record path normalised the same way), admit it by; nullopt when none names it, and
  // while the database cannot be read. A path asked for by its stored spelling answers for itself
  // alone; otherwise every stored path of that canonical form does.
  std::optional<RecordAdmission> admission(const std::filesystem::path& canonical, std::string_view requested);
  bool names(const std::filesystem::path& canonical, std::string_view requested) {
    return admission(canonical, requested).has_value();
  }

 private:
  RecordAdmission admission_of(std::vector<std::string> stored);
  void keep_first(const std::vector<std::string>& stored, const FileIdentity& id, const std::filesystem::path& real);

  bool refresh();
  bool reopen();
  bool load();
  void index_canonical_forms();

  std::mutex mu_;
  std::filesystem::path db_path_;
  std::optional<db::Connection> conn_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t version_ = 0;
  std::optional<uint32_t> counter_;  // the header's change counter when the paths were last current
  bool loaded_ = false;
  bool indexed_ = false;
  std::vector<std::string> paths_;  // as stored, "file://" taken off
  // The same, for the exact-spelling test (looked up by view, without a copy of the request's path).
  struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  std::unordered_set<std::string, ViewHash, std::equal_to<>> spelled_;
  std::unordered_map<std::string, std::vector<size_t>> canonical_;  // canonical form -> paths_
  std::unordered_map<std::string, FileIdentity> identities_;        // by stored path, "file://" off
  std::optional<std::chrono::steady_clock::time_point> canonical_at_;
};

}  // namespace zel::file_server
