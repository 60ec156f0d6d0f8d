// Link, status, manifest, diagnostics and the batch push against the companion service.
#include "companion/service.hpp"

#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "companion/batch.hpp"
#include "companion/link.hpp"
#include "companion/requests.hpp"
#include "companion/settings.hpp"
#include "db/database.hpp"
#include "db/kv_settings.hpp"
#include "db/transcripts.hpp"
#include "db/usage_events.hpp"
#include "db/user_settings.hpp"
#include "model/text.hpp"

namespace zel::companion {

namespace {

// Talks to the companion service over HTTP and builds the sync batch from the local database.
// Keyed calls load the stored key first and stop with kNotConnected when there is none, so no
// request goes out. Linking starts without a key: quarn_link_device returns a poll address,
// quarn_poll_link asks it once per call, and storing the key it brings is left to the caller.
// read_library collects settings, transcripts and usage events into one JSON value, which
// push_sync_batch posts and build_sync_batch_from_database just returns.
Result<json::Value> keyed_get(const char* path) {
  ZEL_TRY(key, load_quarn_api_key());
  if (!key) return err(std::string(kNotConnected));
  HttpRequest req;
  req.url = quarn_get_base_url() + path;
  req.bearer = *key;
  ZEL_TRY(answer, send_to_service(req, Keyed::Yes));
  auto v = json::parse(answer.body);
  if (!v) return err(fmt::format("Parse error: {}", v.error()));
  return v.take();
}

std::string dberr(db::DbError e) { return db::db_error_text(std::move(e)); }

// Goes by the class of each stored value, not the column's declared type, so a cost of 2 is sent
// as 2 and one of 0.5 as 0.5. The names must stand in the order of the statement's result columns,
// since i indexes both.
json::Value usage_event_row_to_json(const db::Statement& st, const std::vector<std::string>& columns) {
  json::Value v = json::Value::object();
  for (int i = 0; i < int(columns.size()); ++i) {
    switch (st.column_class(i)) {
      case db::StorageClass::Integer: v[columns[i]] = st.raw_int(i); break;
      case db::StorageClass::Real: {
        auto d = st.real(i);
        // JSON cannot express infinity or NaN, so such a number becomes null.
        v[columns[i]] = d && std::isfinite(*d) ? json::Value(*d) : json::Value(nullptr);
        break;
      }
      case db::StorageClass::Text: {
        // Text that is not valid becomes an empty string, and the column's name stays in the
        // object.
        auto t = st.text_if_valid(i);
        v[columns[i]] = t ? *t : std::string();
        break;
      }
      default: v[columns[i]] = nullptr;
    }
  }
  return v;
}

// The key travels with the batch so that a push reads both over one connection. It is empty when
// none is stored and none was demanded.
struct BatchParts {
  std::optional<std::string> key;
  json::Value batch;
};

// With need_key a missing key ends the call before any transcript is read. A transcript row that
// cannot be read fails the whole batch, so a partial list of transcripts is not returned.
Result<BatchParts> read_library(bool need_key) {
  auto c = db::open_database();
  if (!c) return err(dberr(c.take_error()));
  if (auto s = db::ensure_user_settings_schema(*c); !s) return err(dberr(s.take_error()));
  if (auto s = db::ensure_simple_transcripts_schema(*c); !s) return err(dberr(s.take_error()));
  BatchParts out;
  ZEL_TRY(key, load_quarn_api_key_on(*c));
  if (need_key && !key) return err(std::string(kNotConnected));
  out.key = key;

  json::Value user_settings = json::Value::array();
  {
    auto row = db::get_debug_console_and_prompt(*c);
    // A settings row that does not exist yet is no error: userSettings is then an empty array.
    if (row) user_settings.push_back(sync_user_settings_value(row->debug_console, row->default_prompt_id));
    else if (!row.error().is_no_row()) return err(dberr(row.take_error()));
  }

  json::Value transcripts = json::Value::array();
  json::Value usage = json::Value::array();
  std::map<std::string, QuarnSyncSourceFile> sources;
  // Shared by the transcript ledgers and the usage table, so an event found in both is sent once.
  // Ledgers come first and their copy wins.
  std::set<std::string> seen;
  {
    auto st = c->prepare(db::transcript_sync_sql());
    if (!st) return err(dberr(st.take_error()));
    for (;;) {
      auto more = st->step();
      if (!more) return err(dberr(more.take_error()));
      if (!more.value()) break;
      auto row = db::map_transcript_sync_row(*st);
      if (!row) return err(dberr(row.take_error()));
      if (row->usageEvents && !row->usageEvents->empty()) {
        // A ledger that does not parse or is not an array adds no events, but its transcript is
        // still sent.
        if (auto ledger = parse_json_text(*row->usageEvents); ledger && ledger->is_array()) {
          for (auto& ev : *ledger) {
            const json::Value* id = ev.is_object() && ev.contains("id") ? &ev["id"] : nullptr;
            if (remember_usage_event_id(id, seen)) usage.push_back(ev);
          }
        }
      }
      QuarnSyncSourceFile f = sync_source_file_for(*row);
      std::string source_id = f.id;
      // emplace keeps the first entry for an id, so transcripts of one recording share the source
      // file built from the first row read. The id was copied beforehand because f is moved from
      // here.
      sources.emplace(f.id, std::move(f));
      transcripts.push_back(build_sync_transcript_entry(*row, source_id));
    }
  }

  // The usage table is optional. Without it the batch carries the ledger events alone.
  auto exists = db::usage_events_table_exists(*c);
  if (!exists) return err(dberr(exists.take_error()));
  if (exists.value()) {
    db::for_each_usage_event(*c, usage_event_columns(),
                             [&](const db::Statement& st, const std::vector<std::string>& columns) {
                               json::Value ev = usage_event_row_to_json(st, columns);
                               const json::Value* id = ev.contains("id") ? &ev["id"] : nullptr;
                               if (remember_usage_event_id(id, seen)) usage.push_back(std::move(ev));
                             });
  }

  QuarnSyncProject project;
  project.id = std::string(kSyncProjectId);
  project.name = "Desktop Local Imports";
  project.description = "Synthetic desktop project for sync batch payloads";
  project.createdAt = rfc3339_now();
  project.updatedAt = rfc3339_now();
  json::Value batch = json::Value::object();
  batch["device"] = "desktop";
  batch["pushedAt"] = rfc3339_now();
  batch["projects"] = json::Value::array({push_project_to_value(project)});
  json::Value files = json::Value::array();
  for (const auto& [id, f] : sources) files.push_back(push_audio_file_to_value(f));
  batch["sourceFiles"] = std::move(files);
  batch["transcripts"] = std::move(transcripts);
  batch["usageEvents"] = std::move(usage);
  batch["userSettings"] = std::move(user_settings);
  out.batch = std::move(batch);
  return out;
}

}  // namespace

Result<json::Value> quarn_get_status() { return keyed_get("/api/v1/status"); }
// Fetches the manifest and hands it back. Nothing of the answer is stored here, and the initial
// sync marker is not set.
Result<json::Value> quarn_run_initial_sync() { return keyed_get("/api/v1/sync/manifest"); }

// No device name leaves the field out of the body, while an empty one is sent as an empty string.
Result<QuarnLinkResponse> quarn_link_device(const std::optional<std::string>& device_name) {
  json::Value body = json::Value::object();
  if (device_name) body["deviceName"] = *device_name;
  // Read once, so the request, the poll address and the browser page agree even if the setting
  // changes during the call.
  const std::string base = quarn_get_base_url();
  HttpRequest req;
  req.method = "POST";
  req.url = base + "/api/auth/desktop/link";
  req.json_body = json::write(body);
  ZEL_TRY(answer, send_to_service(req, Keyed::No));
  auto link = json::from_text<QuarnLinkResponse>(answer.body);
  if (!link) return err(fmt::format("Parse error: {}", link.error()));
  QuarnLinkResponse out = link.take();
  // The service may answer with a bare path or another host. For example, "/p" becomes base +
  // "/p".
  out.pollUrl = resolve_quarn_poll_url(base, out.pollUrl, out.code);
  if (auto s = open_url_in_browser(device_page_url(base, out.code)); !s) {
    // The page's address carries the pairing code, so the line names the page without it.
    spdlog::warn("[quarn] Could not open system browser: {}. User will need to visit {} manually.", s.error(),
                 base + "/settings/devices");
  }
  return out;
}

Result<QuarnPollResponse> quarn_poll_link(const std::string& poll_url) {
  HttpRequest req;
  req.url = poll_url;
  // An approved link answers with the API key, so the poll travels only where the key may.
  ZEL_TRY(answer, send_to_service(req, Keyed::KeyInAnswer));
  auto poll = json::from_text<QuarnPollResponse>(answer.body);
  if (!poll) return err(fmt::format("Parse error: {}", poll.error()));
  return poll.take();
}

// Reads only local state and sends no request.
Result<QuarnSyncDiagnostics> quarn_get_sync_diagnostics() {
  auto c = db::open_database();
  if (!c) return err(dberr(c.take_error()));
  if (auto s = db::ensure_user_settings_schema(*c); !s) return err(dberr(s.take_error()));
  if (auto s = db::ensure_settings_schema(*c); !s) return err(dberr(s.take_error()));
  if (auto s = db::ensure_simple_transcripts_schema(*c); !s) return err(dberr(s.take_error()));
  QuarnSyncDiagnostics d;
  ZEL_TRY(key, load_quarn_api_key_on(*c));
  // Counted after trimming: forty characters and a newline give 40, and a key of blanks gives 0,
  // which shows as not connected.
  d.apiKeyLength = key ? trim_unicode(*key).size() : 0;
  d.connected = d.apiKeyLength > 0;
  // A missing row and a null value both leave the marker empty; other database errors end the
  // call.
  auto marker = db::query_setting(*c, "quarn.initialSyncAt");
  if (marker) d.initialSyncMarker = marker.take();
  else if (!marker.error().is_no_row()) return err(dberr(marker.take_error()));
  // A count that fails is shown as 0, so the rest of the report still reaches the caller.
  auto count = [](db::DbResult<int64_t> n) -> int64_t { return n ? n.value() : 0; };
  d.localTranscriptCount = count(db::count_transcripts(*c));
  d.transcriptsWithUsageEvents = count(db::count_transcripts_with_usage_events(*c));
  const db::UsageEventCounts usage = db::count_usage_events(*c);
  d.usageEventRows = usage.rows;
  d.usageEventRowsWithCost = usage.rows_with_cost;
  d.replicateUsageRows = usage.replicate_rows;
  d.replicateUsageRowsWithCost = usage.replicate_rows_with_cost;
  d.latestUsageEventAt = usage.latest_created_at;
  d.baseUrl = quarn_get_base_url();
  return d;
}

Result<json::Value> build_sync_batch_from_database() {
  ZEL_TRY(parts, read_library(false));
  return std::move(parts.batch);
}

Result<json::Value> push_sync_batch() {
  ZEL_TRY(parts, read_library(true));
  HttpRequest req;
  req.method = "POST";
  req.url = quarn_get_base_url() + "/api/v1/sync/batch";
  // The key is present here, because read_library(true) has already returned an error without one.
  req.bearer = *parts.key;
  req.json_body = json::write(parts.batch);
  req.kind = net::RequestKind::Push;
  // The text is already written, so the JSON tree is dropped rather than held in memory during the
  // send.
  parts.batch = nullptr;
  // The callback sees the status before the usual error handling. It claims 404 as an answer and
  // returns nullopt to leave the other statuses to send_to_service.
  ZEL_TRY(answer, send_to_service(req, Keyed::Yes, [](long status) -> std::optional<Result<ServiceAnswer>> {
    if (status == 404) return Result<ServiceAnswer>(ServiceAnswer{404, {}, true});
    return std::nullopt;
  }));
  if (answer.answered_by_status) {
    // A service without this endpoint counts as a skipped push, so the caller gets a successful
    // Result whose "ok" field is false.
    json::Value skip = json::Value::object();
    skip["ok"] = false;
    skip["reason"] = "push_endpoint_not_found";
    skip["skipped"] = true;
    skip["status"] = 404;
    return skip;
  }
  auto v = json::parse(answer.body);
  if (!v) return err(fmt::format("Parse error: {}", v.error()));
  return v.take();
}

}  // namespace zel::companion
