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
#include "db/user_settings.hpp"
#include "model/text.hpp"

namespace zel::companion {

namespace {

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

constexpr std::string_view kTranscriptQuery =
    "SELECT id, filename, status, created_at, completed_at, duration, word_count_initial, word_count_final, "
    "case_title, reviewer_status, progress_percent, source_file_path, file_url, usage_events, total_ai_cost_usd, "
    "total_input_tokens, total_output_tokens, last_ai_usage_at, total_asr_cost_usd, total_llm_cost_usd, "
    "cost_by_stage_json, raw_json, rendered_text, llm_text, llm_scrubbed, full_text, paragraphs_json, "
    "case_metadata, scheduled_start_at, channel_files, channel_config FROM simple_transcripts "
    "ORDER BY created_at DESC";

db::DbResult<SyncTranscriptRow> map_sync_transcript_row(const db::Statement& st) {
  SyncTranscriptRow r;
  int i = 0;
  auto text = [&](std::string& out) -> db::DbStatus {
    auto v = st.text(i++);
    if (!v) return v.take_error();
    out = v.take();
    return db::ok_status();
  };
  auto opt_text = [&](std::optional<std::string>& out) -> db::DbStatus {
    auto v = st.opt_text(i++);
    if (!v) return v.take_error();
    out = v.take();
    return db::ok_status();
  };
  auto opt_real = [&](std::optional<double>& out) -> db::DbStatus {
    auto v = st.opt_real(i++);
    if (!v) return v.take_error();
    out = v.take();
    return db::ok_status();
  };
  auto opt_i32 = [&](std::optional<int32_t>& out) -> db::DbStatus {
    auto v = st.opt_i32(i++);
    if (!v) return v.take_error();
    out = v.take();
    return db::ok_status();
  };
#define ZEL_COL(expr)               \
  do {                              \
    auto s_ = (expr);               \
    if (!s_) return s_.take_error(); \
  } while (0)
  ZEL_COL(text(r.id));
  ZEL_COL(text(r.filename));
  ZEL_COL(text(r.status));
  ZEL_COL(text(r.created_at));
  ZEL_COL(opt_text(r.completed_at));
  ZEL_COL(opt_real(r.duration));
  ZEL_COL(opt_i32(r.word_count_initial));
  ZEL_COL(opt_i32(r.word_count_final));
  ZEL_COL(opt_text(r.case_title));
  ZEL_COL(opt_text(r.reviewer_status));
  ZEL_COL(opt_real(r.progress_percent));
  ZEL_COL(opt_text(r.source_file_path));
  ZEL_COL(opt_text(r.file_url));
  ZEL_COL(opt_text(r.usage_events));
  ZEL_COL(opt_real(r.total_ai_cost_usd));
  ZEL_COL(opt_i32(r.total_input_tokens));
  ZEL_COL(opt_i32(r.total_output_tokens));
  ZEL_COL(opt_text(r.last_ai_usage_at));
  ZEL_COL(opt_real(r.total_asr_cost_usd));
  ZEL_COL(opt_real(r.total_llm_cost_usd));
  for (auto* col : {&r.cost_by_stage_json, &r.raw_json, &r.rendered_text, &r.llm_text, &r.llm_scrubbed, &r.full_text,
                    &r.paragraphs_json, &r.case_metadata, &r.scheduled_start_at, &r.channel_files,
                    &r.channel_config})
    ZEL_COL(opt_text(*col));
#undef ZEL_COL
  return r;
}

json::Value usage_event_row_to_json(const db::Statement& st, const std::vector<std::string>& columns) {
  json::Value v = json::Value::object();
  for (int i = 0; i < int(columns.size()); ++i) {
    switch (st.column_class(i)) {
      case db::StorageClass::Integer: v[columns[i]] = st.raw_int(i); break;
      case db::StorageClass::Real: {
        auto d = st.real(i);
        v[columns[i]] = d && std::isfinite(*d) ? json::Value(*d) : json::Value(nullptr);
        break;
      }
      case db::StorageClass::Text: {
        auto t = st.text_if_valid(i);
        v[columns[i]] = t ? *t : std::string();
        break;
      }
      default: v[columns[i]] = nullptr;
    }
  }
  return v;
}

struct BatchParts {
  std::optional<std::string> key;
  json::Value batch;
};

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
    auto st = c->prepare("SELECT debugConsole, defaultPromptId FROM user_settings WHERE userId = ?1 LIMIT 1");
    if (!st) return err(dberr(st.take_error()));
    auto row = db::query_debug_console_and_prompt(*st, {std::string_view(db::kLocalUserId)});
    if (row) user_settings.push_back(sync_user_settings_value(row->debug_console, row->default_prompt_id));
    else if (!row.error().is_no_row()) return err(dberr(row.take_error()));
  }

  json::Value transcripts = json::Value::array();
  json::Value usage = json::Value::array();
  std::map<std::string, QuarnSyncSourceFile> sources;
  std::set<std::string> seen;
  {
    auto st = c->prepare(kTranscriptQuery);
    if (!st) return err(dberr(st.take_error()));
    for (;;) {
      auto more = st->step();
      if (!more) return err(dberr(more.take_error()));
      if (!more.value()) break;
      auto row = map_sync_transcript_row(*st);
      if (!row) return err(dberr(row.take_error()));
      if (row->usage_events && !row->usage_events->empty()) {
        if (auto ledger = parse_json_text(*row->usage_events); ledger && ledger->is_array()) {
          for (auto& ev : *ledger) {
            const json::Value* id = ev.is_object() && ev.contains("id") ? &ev["id"] : nullptr;
            if (remember_usage_event_id(id, seen)) usage.push_back(ev);
          }
        }
      }
      QuarnSyncSourceFile f = sync_source_file_for(*row);
      std::string source_id = f.id;
      sources.emplace(f.id, std::move(f));
      transcripts.push_back(build_sync_transcript_entry(*row, source_id));
    }
  }

  auto exists = db::query_optional_text(
      *c, "SELECT name FROM sqlite_master WHERE type='table' AND name='ai_usage_events' LIMIT 1", {});
  if (!exists && !exists.error().is_no_row()) return err(dberr(exists.take_error()));
  if (exists) {
    std::vector<std::string> names;
    if (auto info = c->prepare("PRAGMA table_info(ai_usage_events)")) {
      for (;;) {
        auto more = info->step();
        if (!more || !more.value()) break;
        if (auto n = info->text(1)) names.push_back(n.take());
        else break;
      }
    }
    std::vector<std::string> selected;
    const auto& wanted = usage_event_columns();
    for (const auto& n : names)
      if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) selected.push_back(n);
    if (!selected.empty()) {
      std::string list;
      for (size_t i = 0; i < selected.size(); ++i) list += (i ? ", " : "") + selected[i];
      if (auto st = c->prepare(fmt::format("SELECT {} FROM ai_usage_events ORDER BY datetime(createdAt) DESC", list))) {
        for (;;) {
          auto more = st->step();
          if (!more || !more.value()) break;
          json::Value ev = usage_event_row_to_json(*st, selected);
          const json::Value* id = ev.contains("id") ? &ev["id"] : nullptr;
          if (remember_usage_event_id(id, seen)) usage.push_back(std::move(ev));
        }
      }
    }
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
Result<json::Value> quarn_run_initial_sync() { return keyed_get("/api/v1/sync/manifest"); }

Result<QuarnLinkResponse> quarn_link_device(const std::optional<std::string>& device_name) {
  json::Value body = json::Value::object();
  if (device_name) body["deviceName"] = *device_name;
  const std::string base = quarn_get_base_url();
  HttpRequest req;
  req.method = "POST";
  req.url = base + "/api/auth/desktop/link";
  req.json_body = json::write(body);
  ZEL_TRY(answer, send_to_service(req, Keyed::No));
  auto link = json::from_text<QuarnLinkResponse>(answer.body);
  if (!link) return err(fmt::format("Parse error: {}", link.error()));
  QuarnLinkResponse out = link.take();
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

Result<QuarnSyncDiagnostics> quarn_get_sync_diagnostics() {
  auto c = db::open_database();
  if (!c) return err(dberr(c.take_error()));
  if (auto s = db::ensure_user_settings_schema(*c); !s) return err(dberr(s.take_error()));
  if (auto s = db::ensure_settings_schema(*c); !s) return err(dberr(s.take_error()));
  if (auto s = db::ensure_simple_transcripts_schema(*c); !s) return err(dberr(s.take_error()));
  QuarnSyncDiagnostics d;
  ZEL_TRY(key, load_quarn_api_key_on(*c));
  d.apiKeyLength = key ? trim_unicode(*key).size() : 0;
  d.connected = d.apiKeyLength > 0;
  auto marker = db::query_optional_text(*c, "SELECT value FROM settings WHERE key = ?1 LIMIT 1",
                                        {std::string_view("quarn.initialSyncAt")});
  if (marker) d.initialSyncMarker = marker.take();
  else if (!marker.error().is_no_row()) return err(dberr(marker.take_error()));
  auto count = [&](const char* sql) -> int64_t {
    auto n = db::query_count(*c, sql, {});
    return n ? n.value() : 0;
  };
  d.localTranscriptCount = count("SELECT COUNT(1) FROM simple_transcripts");
  d.transcriptsWithUsageEvents =
      count("SELECT COUNT(1) FROM simple_transcripts WHERE usage_events IS NOT NULL AND TRIM(usage_events) <> ''");
  d.usageEventRows = count("SELECT COUNT(1) FROM ai_usage_events");
  d.usageEventRowsWithCost = count("SELECT COUNT(1) FROM ai_usage_events WHERE costUsd IS NOT NULL");
  d.replicateUsageRows = count("SELECT COUNT(1) FROM ai_usage_events WHERE provider = 'replicate'");
  d.replicateUsageRowsWithCost =
      count("SELECT COUNT(1) FROM ai_usage_events WHERE provider = 'replicate' AND costUsd IS NOT NULL");
  if (auto st = c->prepare("SELECT createdAt FROM ai_usage_events ORDER BY datetime(createdAt) DESC LIMIT 1")) {
    auto more = st->step();
    if (more && more.value() && st->column_class(0) == db::StorageClass::Text) d.latestUsageEventAt = st->text_if_valid(0);
  }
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
  req.bearer = *parts.key;
  req.json_body = json::write(parts.batch);
  req.kind = net::RequestKind::Push;
  parts.batch = nullptr;
  ZEL_TRY(answer, send_to_service(req, Keyed::Yes, [](long status) -> std::optional<Result<ServiceAnswer>> {
    if (status == 404) return Result<ServiceAnswer>(ServiceAnswer{404, {}, true});
    return std::nullopt;
  }));
  if (answer.answered_by_status) {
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
