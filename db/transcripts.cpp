// The transcript table: schema and migrations, row mapping, reads, updates, timing log, ledger.
#include "db/transcripts.hpp"

#include <sys/mman.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "db/log.hpp"
#include "model/json/json.hpp"
#include "model/text.hpp"

namespace zel::db {

namespace {

// The columns of the creating statement, in table order.
struct CreatedColumn {
  std::string_view name;
  std::string_view declaration;
};
constexpr CreatedColumn kCreatedColumns[] = {
    {"id", "TEXT PRIMARY KEY"},
    {"filename", "TEXT NOT NULL"},
    {"status", "TEXT NOT NULL DEFAULT 'PENDING'"},
    {"created_at", "TEXT NOT NULL"},
    {"completed_at", "TEXT"},
    {"error_message", "TEXT"},
    {"replicate_id", "TEXT"},
    {"duration", "REAL"},
    {"full_text", "TEXT"},
    {"raw_json", "TEXT"},
    {"rendered_text", "TEXT"},
    {"formatted_text", "TEXT"},
    {"llm_text", "TEXT"},
    {"llm_scrubbed", "TEXT"},
    {"file_url", "TEXT"},
    {"conv_started_at", "TEXT"},
    {"llm_started_at", "TEXT"},
    {"case_metadata", "TEXT"},
    {"word_count_initial", "INTEGER"},
    {"word_count_final", "INTEGER"},
    {"match_percent", "TEXT"},
    {"compare_text", "TEXT"},
    {"step_results", "TEXT"},
    {"audio_analysis", "TEXT"},
    {"channel_files", "TEXT"},
    {"channel_config", "TEXT"},
    {"activity_analysis", "TEXT"},
    {"paragraphs_json", "TEXT"},
    {"case_title", "TEXT"},
    {"scheduled_start_at", "TEXT"},
    {"reviewer_status", "TEXT"},
    {"progress_percent", "REAL"},
    {"notes_json", "TEXT"},
    {"selection_history_json", "TEXT"},
    {"checkpoints_json", "TEXT"},
};

// The migrations, in the order they are applied to a table that lacks the column. The first
// fourteen but adhoc_steps repeat created columns, for tables made before those joined it.
constexpr CreatedColumn kAddedColumns[] = {
    {"step_results", "TEXT"},
    {"audio_analysis", "TEXT"},
    {"channel_files", "TEXT"},
    {"paragraphs_json", "TEXT"},
    {"channel_config", "TEXT"},
    {"activity_analysis", "TEXT"},
    {"adhoc_steps", "TEXT"},
    {"case_title", "TEXT"},
    {"scheduled_start_at", "TEXT"},
    {"reviewer_status", "TEXT"},
    {"progress_percent", "REAL"},
    {"notes_json", "TEXT"},
    {"selection_history_json", "TEXT"},
    {"checkpoints_json", "TEXT"},
    {"source_file_path", "TEXT"},
    {"channel_peaks_json", "TEXT"},
    {"chunk_progress", "TEXT"},
    {"channel_volume_data", "TEXT"},
    {"overtalk_regions", "TEXT"},
    {"usage_events", "TEXT"},
    {"total_ai_cost_usd", "REAL"},
    {"total_input_tokens", "INTEGER"},
    {"total_output_tokens", "INTEGER"},
    {"last_ai_usage_at", "TEXT"},
    {"timing_events_json", "TEXT"},
    {"total_asr_cost_usd", "REAL"},
    {"total_llm_cost_usd", "REAL"},
    {"cost_by_stage_json", "TEXT"},
};

// The 49 selected columns, in record order, each with the field it fills; the field's type
// decides how the column is read.
using RequiredText = std::string TranscriptRecord::*;
using OptionalText = std::optional<std::string> TranscriptRecord::*;
using OptionalReal = std::optional<double> TranscriptRecord::*;
using OptionalInt32 = std::optional<int32_t> TranscriptRecord::*;
struct SelectedColumn {
  std::string_view name;
  std::variant<RequiredText, OptionalText, OptionalReal, OptionalInt32> field;
};
const SelectedColumn kSelectedColumns[] = {
    {"id", &TranscriptRecord::id},
    {"filename", &TranscriptRecord::filename},
    {"status", &TranscriptRecord::status},
    {"created_at", &TranscriptRecord::createdAt},
    {"completed_at", &TranscriptRecord::completedAt},
    {"error_message", &TranscriptRecord::errorMessage},
    {"replicate_id", &TranscriptRecord::replicateId},
    {"duration", &TranscriptRecord::duration},
    {"full_text", &TranscriptRecord::fullText},
    {"raw_json", &TranscriptRecord::rawJson},
    {"rendered_text", &TranscriptRecord::renderedText},
    {"formatted_text", &TranscriptRecord::formattedText},
    {"llm_text", &TranscriptRecord::llmText},
    {"llm_scrubbed", &TranscriptRecord::llmScrubbed},
    {"file_url", &TranscriptRecord::fileUrl},
    {"source_file_path", &TranscriptRecord::sourceFilePath},
    {"conv_started_at", &TranscriptRecord::convStartedAt},
    {"llm_started_at", &TranscriptRecord::llmStartedAt},
    {"case_metadata", &TranscriptRecord::caseMetadata},
    {"word_count_initial", &TranscriptRecord::wordCountInitial},
    {"word_count_final", &TranscriptRecord::wordCountFinal},
    {"match_percent", &TranscriptRecord::matchPercent},
    {"compare_text", &TranscriptRecord::compareText},
    {"step_results", &TranscriptRecord::stepResults},
    {"audio_analysis", &TranscriptRecord::audioAnalysis},
    {"channel_files", &TranscriptRecord::channelFiles},
    {"channel_config", &TranscriptRecord::channelConfig},
    {"activity_analysis", &TranscriptRecord::activityAnalysis},
    {"paragraphs_json", &TranscriptRecord::paragraphsJson},
    {"case_title", &TranscriptRecord::caseTitle},
    {"scheduled_start_at", &TranscriptRecord::scheduledStartAt},
    {"reviewer_status", &TranscriptRecord::reviewerStatus},
    {"progress_percent", &TranscriptRecord::progressPercent},
    {"notes_json", &TranscriptRecord::notesJson},
    {"selection_history_json", &TranscriptRecord::selectionHistoryJson},
    {"checkpoints_json", &TranscriptRecord::checkpointsJson},
    {"channel_peaks_json", &TranscriptRecord::channelPeaksJson},
    {"chunk_progress", &TranscriptRecord::chunkProgress},
    {"channel_volume_data", &TranscriptRecord::channelVolumeData},
    {"overtalk_regions", &TranscriptRecord::overtalkRegions},
    {"usage_events", &TranscriptRecord::usageEvents},
    {"total_ai_cost_usd", &TranscriptRecord::totalAiCostUsd},
    {"total_input_tokens", &TranscriptRecord::totalInputTokens},
    {"total_output_tokens", &TranscriptRecord::totalOutputTokens},
    {"last_ai_usage_at", &TranscriptRecord::lastAiUsageAt},
    {"timing_events_json", &TranscriptRecord::timingEventsJson},
    {"total_asr_cost_usd", &TranscriptRecord::totalAsrCostUsd},
    {"total_llm_cost_usd", &TranscriptRecord::totalLlmCostUsd},
    {"cost_by_stage_json", &TranscriptRecord::costByStageJson},};

std::string create_statement() {
  std::string s = "CREATE TABLE IF NOT EXISTS simple_transcripts (\n";
  bool first = true;
  for (const auto& c : kCreatedColumns) {
    if (!first) s += ",\n";
    first = false;
    s += "            ";
    s += c.name;
    s += ' ';
    s += c.declaration;
  }
  s += "\n        )";
  return s;
}

const std::vector<ColumnAddition>& additions() {
  static const std::vector<ColumnAddition> list = [] {
    std::vector<ColumnAddition> v;
    for (const auto& c : kAddedColumns) {
      v.push_back(ColumnAddition{std::string(c.name), fmt::format("ALTER TABLE simple_transcripts ADD COLUMN {} {}",
                                                                  c.name, c.declaration)});
    }
    return v;
  }();
  return list;
}

std::string select_list() {
  std::string s = "SELECT ";
  bool first = true;
  for (const auto& c : kSelectedColumns) {
    if (!first) s += ", ";
    first = false;
    s += c.name;
  }
  s += " FROM simple_transcripts";
  return s;
}

// Opens the database and brings the transcript table up to date: the start of every operation.
DbResult<Connection> open_transcripts() {
  auto c = open_database();
  if (!c) return c.take_error();
  if (auto s = ensure_simple_transcripts_schema(*c); !s) return s.take_error();
  return c.take();
}

Status update_columns(std::string_view sql, const std::vector<Param>& values) {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  return to_status(c->execute(sql, values));
}

// The check of the JSON-valued updates: one JSON value, white space around it at most.
Status check_json(std::string_view text, std::string_view prefix) {
  auto parsed = json::parse(text);
  if (!parsed) return err(fmt::format("{}{}", prefix, parsed.error()));
  return {};
}

Status update_json_column(std::string_view sql, std::string_view error_prefix, const std::string& id,
                          const std::string& text) {
  if (auto s = check_json(text, error_prefix); !s) return s;
  return update_columns(sql, {std::string_view(text), std::string_view(id)});
}

}  // namespace

DbStatus ensure_simple_transcripts_schema(const Connection& c) {
  static const std::string create = create_statement();
  return ensure_table(c, "simple_transcripts", create, additions());
}

const std::string& transcript_by_id_sql() {
  static const std::string s = select_list() + " WHERE id = ?1";
  return s;
}

const std::string& transcript_list_sql() {
  static const std::string s = select_list() + " ORDER BY created_at DESC";
  return s;
}

DbResult<TranscriptRecord> map_transcript_row(const Statement& st) {
  TranscriptRecord r;
  int i = 0;
  for (const auto& col : kSelectedColumns) {
    DbError failure;
    bool failed = false;
    std::visit(
        [&](auto member) {
          using M = std::remove_reference_t<decltype(r.*member)>;
          if constexpr (std::is_same_v<M, std::string>) {
            auto v = st.text(i);
            if (v) r.*member = v.take(); else { failed = true; failure = v.take_error(); }
          } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            auto v = st.opt_text(i);
            if (v) r.*member = v.take(); else { failed = true; failure = v.take_error(); }
          } else if constexpr (std::is_same_v<M, std::optional<double>>) {
            auto v = st.opt_real(i);
            if (v) r.*member = v.take(); else { failed = true; failure = v.take_error(); }
          } else {
            auto v = st.opt_i32(i);
            if (v) r.*member = v.take(); else { failed = true; failure = v.take_error(); }
          }
        },
        col.field);
    if (failed) return failure;
    ++i;
  }
  return r;
}

namespace {

// The record's JSON keys in field order, which is also the selection order.
const std::vector<std::string_view>& record_keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    std::apply([&](const auto&... f) { (k.push_back(f.key), ...); }, json::RecordInfo<TranscriptRecord>::fields);
    return k;
  }();
  return keys;
}

}  // namespace

DbStatus write_transcript_row(const Statement& st, json::Writer& w) {
  const auto& keys = record_keys();
  w.begin_object();
  int i = 0;
  for (const auto& col : kSelectedColumns) {
    w.key(keys[static_cast<size_t>(i)]);
    DbError failure;
    bool failed = false;
    std::visit(
        [&](auto member) {
          using M = std::remove_reference_t<decltype(std::declval<TranscriptRecord&>().*member)>;
          if constexpr (std::is_same_v<M, std::string>) {
            auto v = st.text_view(i);
            if (v) w.string(v.value()); else { failed = true; failure = v.take_error(); }
          } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            auto v = st.opt_text_view(i);
            if (!v) { failed = true; failure = v.take_error(); }
            else if (v.value()) w.string(*v.value());
            else w.null();
          } else if constexpr (std::is_same_v<M, std::optional<double>>) {
            auto v = st.opt_real(i);
            if (!v) { failed = true; failure = v.take_error(); }
            else if (v.value()) w.f64(*v.value());
            else w.null();
          } else {
            auto v = st.opt_i32(i);
            if (!v) { failed = true; failure = v.take_error(); }
            else if (v.value()) w.i64(*v.value());
            else w.null();
          }
        },
        col.field);
    if (failed) return failure;
    ++i;
  }
  w.end_object();
  return ok_status();
}

DbResult<TranscriptRecord> query_transcript_row(Statement& by_id, std::string_view id) {
  if (auto b = by_id.bind_all({id}); !b) return b.take_error();
  auto row = by_id.step();
  if (!row) return row.take_error();
  if (!row.value()) return no_row_error();
  return map_transcript_row(by_id);
}

Result<std::optional<TranscriptRecord>> get_transcript(const std::string& id) {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  auto st = c->prepare(transcript_by_id_sql());
  if (!st) return err(db_error_text(st.take_error()));
  auto r = query_transcript_row(*st, id);
  if (!r) {
    if (r.error().is_no_row()) return std::optional<TranscriptRecord>{};
    return err(db_error_text(r.take_error()));
  }
  return std::optional<TranscriptRecord>(r.take());
}

Result<std::vector<TranscriptRecord>> get_all_transcripts() {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  auto st = c->prepare(transcript_list_sql());
  if (!st) return err(db_error_text(st.take_error()));
  std::vector<TranscriptRecord> list;
  for (;;) {
    auto row = st->step();
    if (!row) return err(db_error_text(row.take_error()));
    if (!row.value()) break;
    auto rec = map_transcript_row(*st);
    if (!rec) return err(db_error_text(rec.take_error()));
    list.push_back(rec.take());
  }
  return list;
}

namespace {

// Backs a large buffer with huge pages where the system offers them on request: touching
// hundreds of megabytes page by page costs more than writing them.
void advise_huge_pages(char* data, size_t size) {
  constexpr uintptr_t kHuge = 2u << 20;
  if (size < 2 * kHuge) return;
  auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

Result<ReplyJson> get_all_transcripts_json() {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  auto rows = query_count(*c, "SELECT COUNT(1) FROM simple_transcripts", {});
  if (!rows) return err(db_error_text(rows.take_error()));
  auto st = c->prepare(transcript_list_sql());
  if (!st) return err(db_error_text(st.take_error()));
  json::Writer w;
  w.begin_array();
  for (int64_t n = 0;; ++n) {
    auto row = st->step();
    if (!row) return err(db_error_text(row.take_error()));
    if (!row.value()) break;
    if (auto s = write_transcript_row(*st, w); !s) return err(db_error_text(s.take_error()));
    // Sized from the first row, the reply grows in one step rather than by doubling: fresh
    // memory, not the copying, is what a reply of this size costs.
    if (n == 0 && rows.value() > 1) {
      auto& buffer = w.buffer();
      buffer.reserve(static_cast<size_t>(static_cast<double>(buffer.size()) * static_cast<double>(rows.value()) * 1.25));
      advise_huge_pages(buffer.data(), buffer.capacity());
    }
  }
  w.end_array();
  return ReplyJson{w.take()};
}

Status delete_transcript(const std::string& id) {
  return update_columns("DELETE FROM simple_transcripts WHERE id = ?1", {std::string_view(id)});
}

Status update_transcript_error(const std::string& id, const std::string& error_message) {
  return update_columns(
      "UPDATE simple_transcripts SET status = 'ERROR', error_message = ?1, completed_at = COALESCE(completed_at, "
      "CURRENT_TIMESTAMP) WHERE id = ?2",
      {std::string_view(error_message), std::string_view(id)});
}

Status update_transcript_status(const std::string& id, const std::string& status) {
  return update_columns("UPDATE simple_transcripts SET status = ?1 WHERE id = ?2",
                        {std::string_view(status), std::string_view(id)});
}

Status update_transcript_file_url(const std::string& id, const std::string& file_url) {
  return update_columns("UPDATE simple_transcripts SET file_url = ?1 WHERE id = ?2",
                        {std::string_view(file_url), std::string_view(id)});
}

Status update_transcript_word_counts(const std::string& id, int64_t initial, int64_t final_count) {
  // The record reads the counts as 32-bit: a wider value would make every later read fail.
  for (int64_t n : {initial, final_count}) {
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
      return err(fmt::format("Word count {} is out of range: it must fit a signed 32-bit integer", n));
    }
  }
  return update_columns("UPDATE simple_transcripts SET word_count_initial = ?1, word_count_final = ?2 WHERE id = ?3",
                        {initial, final_count, std::string_view(id)});
}

Status update_transcript_compare_text(const std::string& id, const std::string& compare_text) {
  return update_columns("UPDATE simple_transcripts SET compare_text = ?1 WHERE id = ?2",
                        {std::string_view(compare_text), std::string_view(id)});
}

Status update_transcript_step_results(const std::string& id, const std::string& step_results) {
  return update_columns("UPDATE simple_transcripts SET step_results = ?1 WHERE id = ?2",
                        {std::string_view(step_results), std::string_view(id)});
}

Status update_transcript_channel_files(const std::string& id, const std::string& channel_files) {
  return update_columns("UPDATE simple_transcripts SET channel_files = ?1 WHERE id = ?2",
                        {std::string_view(channel_files), std::string_view(id)});
}

Status update_transcript_match_percent(const std::string& id, const std::string& match_percent) {
  return update_columns("UPDATE simple_transcripts SET match_percent = ?1 WHERE id = ?2",
                        {std::string_view(match_percent), std::string_view(id)});
}

Status update_transcript_audio_analysis(const std::string& id, const std::string& audio_analysis) {
  return update_columns("UPDATE simple_transcripts SET audio_analysis = ?1 WHERE id = ?2",
                        {std::string_view(audio_analysis), std::string_view(id)});
}

Status update_transcript_chunk_progress(const std::string& id, const std::string& chunk_progress) {
  return update_columns("UPDATE simple_transcripts SET chunk_progress = ?1 WHERE id = ?2",
                        {std::string_view(chunk_progress), std::string_view(id)});
}

Status update_transcript_paragraphs(const std::string& id, const std::string& paragraphs_json) {
  return update_json_column("UPDATE simple_transcripts SET paragraphs_json = ?1 WHERE id = ?2",
                            "Invalid paragraphs_json: ", id, paragraphs_json);
}

Status update_transcript_case_metadata(const std::string& id, const std::string& case_metadata) {
  return update_json_column("UPDATE simple_transcripts SET case_metadata = ?1 WHERE id = ?2",
                            "Invalid case_metadata JSON: ", id, case_metadata);
}

Status update_transcript_channel_peaks(const std::string& id, const std::string& channel_peaks_json) {
  return update_json_column("UPDATE simple_transcripts SET channel_peaks_json = ?1 WHERE id = ?2",
                            "Invalid channel_peaks_json: ", id, channel_peaks_json);
}

Status update_transcript_channel_config(const std::string& id, const std::string& channel_config) {
  return update_json_column("UPDATE simple_transcripts SET channel_config = ?1 WHERE id = ?2",
                            "Invalid channel_config: ", id, channel_config);
}

Status update_transcript_overtalk_regions(const std::string& id, const std::string& overtalk_regions) {
  return update_json_column("UPDATE simple_transcripts SET overtalk_regions = ?1 WHERE id = ?2",
                            "Invalid overtalk_regions: ", id, overtalk_regions);
}

Status update_transcript_activity_analysis(const std::string& id, const std::string& activity_analysis) {
  return update_json_column("UPDATE simple_transcripts SET activity_analysis = ?1 WHERE id = ?2",
                            "Invalid activity_analysis: ", id, activity_analysis);
}

Status update_transcript_channel_volume_data(const std::string& id, const std::string& channel_volume_data) {
  return update_json_column("UPDATE simple_transcripts SET channel_volume_data = ?1 WHERE id = ?2",
                            "Invalid channel_volume_data: ", id, channel_volume_data);
}

Status update_transcript_review_metadata(const std::string& id, const ReviewMetadataPatch& p) {
  const std::pair<const Patch<std::string>*, std::string_view> checked[] = {
      {&p.notes_json, "Invalid notes_json: "},
      {&p.selection_history_json, "Invalid selection_history_json: "},
      {&p.checkpoints_json, "Invalid checkpoints_json: "},
  };
  for (const auto& [field, prefix] : checked) {
    if (field->is_set()) {
      if (auto s = check_json(field->value, prefix); !s) return s;
    }
  }

  // Only fixed column names enter the statement text; every value is a bound parameter.
  std::string sets;
  std::vector<Param> values;
  auto add_text = [&](std::string_view column, const Patch<std::string>& f) {
    if (f.is_keep()) return;
    if (!sets.empty()) sets += ", ";
    values.push_back(f.is_set() ? Param(std::string_view(f.value)) : Param(nullptr));
    sets += fmt::format("{} = ?{}", column, values.size());
  };
  add_text("case_title", p.case_title);
  add_text("scheduled_start_at", p.scheduled_start_at);
  add_text("reviewer_status", p.reviewer_status);
  if (!p.progress_percent.is_keep()) {
    if (!sets.empty()) sets += ", ";
    values.push_back(p.progress_percent.is_set() ? Param(p.progress_percent.value) : Param(nullptr));
    sets += fmt::format("progress_percent = ?{}", values.size());
  }
  add_text("notes_json", p.notes_json);
  add_text("selection_history_json", p.selection_history_json);
  add_text("checkpoints_json", p.checkpoints_json);
  if (values.empty()) return {};
  values.push_back(std::string_view(id));
  return update_columns(fmt::format("UPDATE simple_transcripts SET {} WHERE id = ?{}", sets, values.size()), values);
}

namespace {

// The deepest nesting of arrays and objects in JSON text (brackets inside strings not counted).
size_t nesting_depth(std::string_view s) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char ch : s) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
      continue;
    }
    if (ch == '"') in_string = true;
    else if (ch == '[' || ch == '{') deepest = std::max(deepest, ++depth);
    else if ((ch == ']' || ch == '}') && depth > 0) --depth;
  }
  return deepest;
}

bool only_white_space(std::string_view s) { return trim_unicode(s).empty(); }

// The stored log as a list of events. Its elements were each at most 127 deep when appended,
// so the log itself is read with one more level than an event may have; anything that is not
// an array starts the list afresh.
std::vector<json::Value> stored_events(const std::optional<std::string>& stored) {
  if (!stored || only_white_space(*stored)) return {};
  if (nesting_depth(*stored) > 128) return {};
  json::Value v = json::Value::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!v.is_array()) return {};
  return v.get<std::vector<json::Value>>();
}

}  // namespace

Status append_transcript_timing_event(const std::string& id, const std::string& event_json) {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  auto stored = query_optional_text(*c, "SELECT timing_events_json FROM simple_transcripts WHERE id = ?1",
                                    {std::string_view(id)});
  std::optional<std::string> log;
  if (stored) log = stored.take();
  else if (!stored.error().is_no_row()) return err(db_error_text(stored.take_error()));
  std::vector<json::Value> events = stored_events(log);
  auto event = json::parse(event_json);
  if (!event) return err(event.error());
  events.push_back(event.take());
  std::string text = json::write(json::Value(std::move(events)));
  return to_status(c->execute("UPDATE simple_transcripts SET timing_events_json = ?1 WHERE id = ?2",
                              {std::string_view(text), std::string_view(id)}));
}

// Shortest digits, laid out as the usage log line writes them.
static std::string shortest_number_form(double d) {
  std::string n;
  if (std::isnan(d)) n = "NaN";
  else if (std::isinf(d)) n = d < 0 ? "-inf" : "inf";
  else {
    // Shortest digits first, then laid out: plain with at least one decimal, or exponent form
    // for very small and very large magnitudes.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char ch : mantissa)
      if (ch != '.') digits += ch;
    double mag = std::fabs(d);
    if (mag != 0.0 && (mag < 1e-4 || mag >= 1e16)) {
      n = digits.substr(0, 1);
      if (digits.size() > 1) n += "." + digits.substr(1);
      n += "e" + std::to_string(exp);
    } else if (mag == 0.0) {
      n = "0.0";
    } else if (exp >= 0) {
      std::string whole = digits.size() > static_cast<size_t>(exp) + 1 ? digits.substr(0, exp + 1)
                                                                       : digits + std::string(exp + 1 - digits.size(), '0');
      std::string frac = digits.size() > static_cast<size_t>(exp) + 1 ? digits.substr(exp + 1) : "0";
      n = whole + "." + frac;
    } else {
      n = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
    if (negative) n = "-" + n;
  }
  return n;
}

std::string debug_cost(const std::optional<double>& cost) { return log_optional(cost, shortest_number_form); }

Status update_transcript_usage_ledger(const std::string& id, const UsageLedger& l) {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  auto opt_int = [](const std::optional<int32_t>& n) -> Param {
    if (!n) return nullptr;
    return static_cast<int64_t>(*n);
  };
  auto s = c->execute(
      "UPDATE simple_transcripts SET usage_events = ?1, total_ai_cost_usd = ?2, total_input_tokens = ?3, "
      "total_output_tokens = ?4, last_ai_usage_at = ?5, total_asr_cost_usd = ?6, total_llm_cost_usd = ?7, "
      "cost_by_stage_json = ?8 WHERE id = ?9",
      {std::string_view(l.usage_events), real_or_null(l.total_ai_cost_usd), opt_int(l.total_input_tokens),
       opt_int(l.total_output_tokens), text_or_null(l.last_ai_usage_at), real_or_null(l.total_asr_cost_usd),
       real_or_null(l.total_llm_cost_usd), text_or_null(l.cost_by_stage_json), std::string_view(id)});
  if (!s) return err(db_error_text(s.take_error()));
  log_info(fmt::format(
      "[zel:usage] update_transcript_usage_ledger transcript_id={} events_json_bytes={} total_ai_cost_usd={} "
      "total_asr_cost_usd={} total_llm_cost_usd={}",
      id, l.usage_events.size(), debug_cost(l.total_ai_cost_usd), debug_cost(l.total_asr_cost_usd),
      debug_cost(l.total_llm_cost_usd)));
  return {};
}

}  // namespace zel::db
