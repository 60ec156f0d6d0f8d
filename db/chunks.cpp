// The audio chunk table: schema, the whole-list save and the read with its missing-file test.
#include "db/chunks.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "db/log.hpp"
#include "db/recording_identities.hpp"
#include "model/random.hpp"

namespace zel::db {

namespace {

// Saves and reads the audio_chunks table, one row per segment file of a transcript. Both savers
// make sure the schema is there and then go through replace_audio_chunks, which deletes the old
// rows and inserts the new list; save_audio_chunks brings its own connection and transaction,
// save_audio_chunks_on uses the caller's. The read collects the rows in channel and chunk order
// and then tests their files on disk. The UNIQUE rule on transcript, channel and chunk makes a
// list that repeats a position fail.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS audio_chunks (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            transcriptId TEXT NOT NULL,\n"
    "            channelIndex INTEGER NOT NULL,\n"
    "            chunkIndex INTEGER NOT NULL,\n"
    "            filePath TEXT NOT NULL,\n"
    "            globalStartSec REAL NOT NULL,\n"
    "            globalEndSec REAL NOT NULL,\n"
    "            durationSec REAL NOT NULL,\n"
    "            sourceFile TEXT,\n"
    "            createdAt TEXT DEFAULT CURRENT_TIMESTAMP,\n"
    "            UNIQUE(transcriptId, channelIndex, chunkIndex)\n"
    "        );\n"
    "        CREATE INDEX IF NOT EXISTS idx_audio_chunks_transcript_id ON audio_chunks(transcriptId);";

// Only a path that is not there counts as missing; a path that cannot be examined for another
// reason (a permission, an I/O error) is not taken as gone.
bool missing(const std::string& path) {
  struct stat st;
  // errno is looked at only after stat has failed, since a successful call may leave an old value
  // in it. ENOENT also covers a missing parent folder.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Both statements say IF NOT EXISTS, so running this before an operation leaves an existing table
// and its rows alone.
DbStatus ensure_audio_chunks_schema(const Connection& c) { return c.execute_batch(kSchema); }

namespace {

DbStatus replace_audio_chunks(const Connection& c, const std::string& transcript_id,
                              const std::vector<AudioChunkInsert>& chunks) {
  // The old rows go first: a new list that reuses their channel and chunk positions would
  // otherwise break the UNIQUE rule.
  if (auto s = c.execute("DELETE FROM audio_chunks WHERE transcriptId = ?1", {std::string_view(transcript_id)}); !s)
    return s;
  std::vector<std::string> files;
  for (const auto& ch : chunks) files.push_back(ch.filePath);
  // Runs before the first insert, so an error here ends the save while the delete can still be
  // rolled back.
  if (auto k = keep_recording_identities(c, files); !k) return k;
  // Prepared once and bound anew per chunk; bind_all resets the statement between rows.
  auto insert = c.prepare(
      "INSERT INTO audio_chunks (id, transcriptId, channelIndex, chunkIndex, filePath, globalStartSec, "
      "globalEndSec, durationSec, sourceFile) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert) return insert.take_error();
  for (const auto& ch : chunks) {
    // Ids are made afresh on each save, so a chunk's id does not outlive the next save of its
    // transcript.
    std::string id = new_uuid();
    if (auto b = insert->bind_all({std::string_view(id), std::string_view(transcript_id), int64_t{ch.channelIndex},
                                   int64_t{ch.chunkIndex}, std::string_view(ch.filePath), ch.globalStartSec,
                                   ch.globalEndSec, ch.durationSec, text_or_null(ch.sourceFile)});
        !b)
      return b;
    if (auto r = insert->run(); !r) return r;
  }
  return ok_status();
}

}  // namespace

Status save_audio_chunks(const std::string& transcript_id, const std::vector<AudioChunkInsert>& chunks) {
  auto c = open_database();
  if (!c) return err(db_error_text(c.take_error()));
  if (auto s = ensure_audio_chunks_schema(*c); !s) return err(db_error_text(s.take_error()));
  // The delete and the inserts share one transaction, so a reader on another connection sees the
  // old list or the new one, not the gap between them.
  return to_status(c->transaction([&]() -> DbStatus { return replace_audio_chunks(*c, transcript_id, chunks); }));
}

Status save_audio_chunks_on(const Connection& c, const std::string& transcript_id,
                            const std::vector<AudioChunkInsert>& chunks) {
  if (auto s = ensure_audio_chunks_schema(c); !s) return err(db_error_text(s.take_error()));
  // No transaction is opened here: after a failure the delete and some inserts may already have
  // run, and undoing them is up to the caller's transaction.
  return to_status(replace_audio_chunks(c, transcript_id, chunks));
}

// Does not create the table first, so it must exist already. The segment files stay on disk.
DbStatus delete_audio_chunks(const Connection& c, std::string_view transcript_id) {
  return c.execute("DELETE FROM audio_chunks WHERE transcriptId = ?1", {transcript_id});
}

Result<std::vector<AudioChunkRecord>> get_audio_chunks(const std::string& transcript_id) {
  auto c = open_database();
  if (!c) return err(db_error_text(c.take_error()));
  if (auto s = ensure_audio_chunks_schema(*c); !s) return err(db_error_text(s.take_error()));
  auto st = c->prepare(
      "SELECT id, transcriptId, channelIndex, chunkIndex, filePath, globalStartSec, globalEndSec, durationSec, "
      "sourceFile, createdAt FROM audio_chunks WHERE transcriptId = ?1 ORDER BY channelIndex, chunkIndex");
  if (!st) return err(db_error_text(st.take_error()));
  if (auto b = st->bind_all({std::string_view(transcript_id)}); !b) return err(db_error_text(b.take_error()));
  std::vector<AudioChunkRecord> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return err(db_error_text(row.take_error()));
    if (!row.value()) break;
    AudioChunkRecord r;
    auto fail = [](DbError e) { return Result<std::vector<AudioChunkRecord>>(err(db_error_text(std::move(e)))); };
// Returns from the enclosing function on the first column that cannot be read, so one bad value
// fails the whole read. The index must match the column's place in the SELECT above.
#define ZEL_READ_COLUMN(member, reader, index)     \
  {                                                \
    auto v = st->reader(index);                    \
    if (!v) return fail(v.take_error());           \
    r.member = v.take();                           \
  }
    ZEL_READ_COLUMN(id, text, 0)
    ZEL_READ_COLUMN(transcriptId, text, 1)
    ZEL_READ_COLUMN(channelIndex, i32, 2)
    ZEL_READ_COLUMN(chunkIndex, i32, 3)
    ZEL_READ_COLUMN(filePath, text, 4)
    ZEL_READ_COLUMN(globalStartSec, real, 5)
    ZEL_READ_COLUMN(globalEndSec, real, 6)
    ZEL_READ_COLUMN(durationSec, real, 7)
    ZEL_READ_COLUMN(sourceFile, opt_text, 8)
    ZEL_READ_COLUMN(createdAt, opt_text, 9)
#undef ZEL_READ_COLUMN
    rows.push_back(std::move(r));
  }
  // Tested after the rows are complete; one missing file is enough to answer with an empty list.
  for (const auto& r : rows) {
    if (missing(r.filePath)) {
      // A read never deletes: the files may only be out of reach for now (an unplugged drive).
      log_info(fmt::format("[zel:audio] get_audio_chunks: missing segment files on disk for transcriptId={} "
                           "(answering an empty list, rows kept)",
                           transcript_id));
      return std::vector<AudioChunkRecord>{};
    }
  }
  return rows;
}

}  // namespace zel::db
