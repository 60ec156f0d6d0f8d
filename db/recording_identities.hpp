// The table `recording_identities`: for each recording path a transcript row stores, the file it
// named when it was stored, so that a link or folder on the path re-pointed later is noticed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/database.hpp"
#include "model/files.hpp"

namespace zel::db {

DbStatus ensure_recording_identities_schema(const Connection& c);

// The key a stored path is kept under: the path as stored, a "file://" in front taken off.
std::string_view recording_key(std::string_view stored);

// Keeps, for each path a row is about to store (blank ones skipped), the identity of the regular
// file it names now, in place of the one kept before: the program stores a path only when it has
// just made or been given the file there. A path that names no regular file keeps what it had.
DbStatus keep_recording_identities(const Connection& c, const std::vector<std::string>& paths);

// Keeps `identity` (with the file's real path) for each path that has none yet; paths with one
// keep theirs. For rows stored before identities were kept: their file on first use.
DbStatus keep_first_recording_identity(const Connection& c, const std::vector<std::string>& paths,
                                       const FileIdentity& identity, std::string_view real_path);

// Every kept identity, by key.
DbResult<std::unordered_map<std::string, FileIdentity>> recording_identities(const Connection& c);
// The identity kept for one stored path, or nullopt.
DbResult<std::optional<FileIdentity>> recording_identity(const Connection& c, std::string_view stored);

}  // namespace zel::db
