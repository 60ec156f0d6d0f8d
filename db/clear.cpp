// Clearing the local database through SQLite on the open file, so that connections held
// elsewhere never keep a deleted file alive.
#include "db/clear.hpp"

#include <filesystem>
#include <system_error>

#include <sqlite3.h>

#include "db/chunks.hpp"
#include "db/database.hpp"
#include "db/peaks.hpp"
#include "db/transcripts.hpp"
#include "db/user_settings.hpp"

namespace zel::db {

Status clear_local_database() {
  std::error_code ec;
  (void)std::filesystem::current_path(ec);
  if (ec) return err(ec.message());
  auto loc = database_location();
  if (!loc) return err("Could not find project root");

  auto c = open_database();
  if (!c) return err(db_error_text(c.take_error()));
  // Resetting and vacuuming leaves an empty database in the same file, whatever its journal mode.
  sqlite3* db = c->handle();
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
  DbStatus reset = c->execute("VACUUM");
  sqlite3_db_config(db, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
  if (!reset) return err(db_error_text(reset.take_error()));

  if (auto s = ensure_user_settings_schema(*c); !s) return err(db_error_text(s.take_error()));
  if (auto s = ensure_simple_transcripts_schema(*c); !s) return err(db_error_text(s.take_error()));
  if (auto s = ensure_waveform_peaks_schema(*c); !s) return err(db_error_text(s.take_error()));
  if (auto s = ensure_audio_chunks_schema(*c); !s) return err(db_error_text(s.take_error()));
  return {};
}

}  // namespace zel::db
