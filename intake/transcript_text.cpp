// The transcript text save: one statement, no schema step (the row's creator made the table).
#include "intake/transcript_text.hpp"

#include <fmt/format.h>

#include "db/database.hpp"
#include "model/json/json.hpp"
#include "model/text.hpp"

namespace zel::intake {

Status update_transcript_data(const std::string& id, const std::string& full_text, const std::string& raw_json,
                              const std::optional<std::string>& rendered_text) {
  // Scanned, not parsed: the tree of a hundred thousand words would stay in the worker's heap.
  if (auto valid = json::validate(raw_json); !valid) return err(fmt::format("Invalid raw_json: {}", valid.error()));
  auto conn = db::open_database();
  if (!conn) return err(db::db_error_text(conn.take_error()));
  std::string completed_at = rfc3339_now();
  const std::string& rendered = rendered_text ? *rendered_text : full_text;
  auto saved =
      db::to_status(conn->execute("UPDATE simple_transcripts SET completed_at = ?2, full_text = ?3, raw_json = ?4, "
                                  "rendered_text = ?5 WHERE id = ?1",
                                  {std::string_view(id), std::string_view(completed_at), std::string_view(full_text),
                                   std::string_view(raw_json), std::string_view(rendered)}));
  *conn = db::Connection();  // closed first, so that SQLite's buffers are among what is handed back
  db::return_freed_memory(raw_json.size() + full_text.size());
  return saved;
}

}  // namespace zel::intake
