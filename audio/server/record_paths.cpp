// The audio paths that transcript records name, read from the database for the allowed-file test.
#include "audio/server/record_paths.hpp"

#include <sys/stat.h>

#include <sqlite3.h>

#include "audio/server/file_server.hpp"
#include "db/record_paths.hpp"
#include "db/recording_identities.hpp"
#include "model/text.hpp"

namespace zel::file_server {

namespace fs = std::filesystem;

namespace {

// Canonical forms of listed paths are taken again after this long, since links can move under them.
constexpr auto kCanonicalAge = std::chrono::seconds(1);

std::string_view without_file_scheme(std::string_view p) {
  if (p.size() >= 7 && p.substr(0, 7) == "file://") p.remove_prefix(7);
  return p;
}

std::optional<int64_t> data_version(const db::Connection& c) {
  auto st = c.prepare("PRAGMA data_version");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !row.value()) return std::nullopt;
  return st->raw_int(0);
}

// The file change counter of a database in rollback-journal mode, read from its header through
// the connection's own file, without a lock or a transaction: every commit of any process moves it
// before its lock is let go. nullopt for a WAL database (whose header stays put), an empty file or
// a failed read.
std::optional<uint32_t> change_counter(const db::Connection& c) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(c.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return std::nullopt;
  }
  unsigned char head[28];
  if (file->pMethods->xRead(file, head, sizeof head, 0) != SQLITE_OK) return std::nullopt;
  if (head[18] != 1 || head[19] != 1) return std::nullopt;
  return static_cast<uint32_t>(head[24]) << 24 | static_cast<uint32_t>(head[25]) << 16 |
         static_cast<uint32_t>(head[26]) << 8 | static_cast<uint32_t>(head[27]);
}

}  // namespace

std::optional<std::vector<std::string>> database_record_paths() {
  auto conn = db::open_database();
  if (!conn.ok()) return std::nullopt;
  auto paths = db::record_paths(conn.value());
  if (!paths) return std::nullopt;
  return paths.take();
}

RecordPathMatch record_path_match_per_thread() {
  return [](const fs::path& canonical, std::string_view requested) {
    thread_local RecordPathCache cache;
    return cache.admission(canonical, requested);
  };
}

std::optional<RecordAdmission> RecordPathCache::admission(const fs::path& canonical, std::string_view requested) {
  std::lock_guard lk(mu_);
  if (!refresh()) return std::nullopt;
  // The page asks by the path as stored: the same spelling means the same canonical form.
  if (spelled_.contains(requested)) return admission_of({std::string(requested)});
  if (spelled_.contains(std::string_view(canonical.native()))) return admission_of({canonical.string()});
  const auto now = std::chrono::steady_clock::now();
  if (!canonical_at_ || now - *canonical_at_ > kCanonicalAge) {
    index_canonical_forms();
    canonical_at_ = now;
  }
  auto it = canonical_.find(canonical.string());
  if (it == canonical_.end()) return std::nullopt;
  std::vector<std::string> stored;
  for (size_t i : it->second) {
    if (auto c = canonical_path(paths_[i]); c && *c == canonical) stored.push_back(paths_[i]);
  }
  if (stored.empty()) return std::nullopt;
  return admission_of(std::move(stored));
}

RecordAdmission RecordPathCache::admission_of(std::vector<std::string> stored) {
  RecordAdmission a;
  for (const auto& p : stored)
    if (auto it = identities_.find(p); it != identities_.end()) a.identities.push_back(it->second);
  // Only when none of them kept one: a path that kept its file is not outvoted by one that did not.
  if (a.identities.empty()) {
    a.keep_first = [this, stored = std::move(stored)](const FileIdentity& id, const fs::path& real) {
      keep_first(stored, id, real);
    };
  }
  return a;
}

void RecordPathCache::keep_first(const std::vector<std::string>& stored, const FileIdentity& id,
                                 const fs::path& real) {
  std::lock_guard lk(mu_);
  if (!conn_) return;
  // Kept here at once: this connection's own commit does not count as a change of the database.
  for (const auto& p : stored) identities_.try_emplace(p, id);
  (void)db::keep_first_recording_identity(*conn_, stored, id, to_utf8_lossy(real.string()));
}

bool RecordPathCache::refresh() {
  if (db_path_.empty()) {
    auto loc = db::database_location();
    if (!loc) return false;
    db_path_ = loc->path;
  }
  struct stat st {};
  if (::stat(db_path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // No database (yet): only the data folder counts.
    conn_.reset();
    loaded_ = false;
    return false;
  }
  if (!conn_ || st.st_dev != dev_ || st.st_ino != ino_) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    if (!reopen()) return false;
  }
  // Read before the paths are: a counter still at this value later means nothing was committed
  // since, and the paths read now are still the stored ones.
  const auto counter = change_counter(*conn_);
  if (loaded_ && counter && counter == counter_) return true;
  auto version = data_version(*conn_);
  if (!version) return loaded_;  // busy: the paths read last stay good meanwhile
  if (!loaded_ || *version != version_) {
    version_ = *version;
    if (!load()) return false;
  }
  counter_ = counter;
  return true;
}

bool RecordPathCache::reopen() {
  conn_.reset();
  loaded_ = false;
  indexed_ = false;
  counter_.reset();
  auto c = db::open_database_at(db_path_);
  if (!c) return false;
  conn_.emplace(c.take());
  return true;
}

bool RecordPathCache::load() {
  // The table may appear after the first request; the index follows it then.
  if (!indexed_) indexed_ = db::ensure_record_paths_index(*conn_).ok();
  auto rows = db::record_paths(*conn_);
  auto identities = db::recording_identities(*conn_);
  loaded_ = rows.ok() && identities.ok();
  paths_.clear();
  spelled_.clear();
  canonical_.clear();
  identities_.clear();
  canonical_at_.reset();
  if (!loaded_) return false;
  identities_ = identities.take();
  for (auto& raw : rows.value()) {
    std::string_view p = without_file_scheme(raw);
    if (p.empty()) continue;
    paths_.emplace_back(p);
    spelled_.emplace(p);
  }
  return true;
}

void RecordPathCache::index_canonical_forms() {
  canonical_.clear();
  for (size_t i = 0; i < paths_.size(); ++i) {
    if (auto c = canonical_path(paths_[i])) canonical_[c->string()].push_back(i);
  }
}

}  // namespace zel::file_server
