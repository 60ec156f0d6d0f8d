// The transcript table: schema and migrations, row mapping, reads, updates, timing log, ledger.
#include "db/transcripts.hpp"

#include <sys/mman.h>

#include <iterator>
#include <type_traits>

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
// decides how the column is read. The library's list carries the ones marked listed: what it
// shows, without the words, the texts and the long documents.
using RequiredText = std::string TranscriptRecord::*;
using OptionalText = std::optional<std::string> TranscriptRecord::*;
using OptionalReal = std::optional<double> TranscriptRecord::*;
using OptionalInt32 = std::optional<int32_t> TranscriptRecord::*;
constexpr bool kListed = true;
struct SelectedColumn {
  std::string_view name;
  std::variant<RequiredText, OptionalText, OptionalReal, OptionalInt32> field;
  bool listed = false;
};
const SelectedColumn kSelectedColumns[] = {
    {"id", &TranscriptRecord::id, kListed},
    {"filename", &TranscriptRecord::filename, kListed},
    {"status", &TranscriptRecord::status, kListed},
    {"created_at", &TranscriptRecord::createdAt, kListed},
    {"completed_at", &TranscriptRecord::completedAt, kListed},
    {"error_message", &TranscriptRecord::errorMessage, kListed},
    {"replicate_id", &TranscriptRecord::replicateId},
    {"duration", &TranscriptRecord::duration, kListed},
    {"full_text", &TranscriptRecord::fullText},
    {"raw_json", &TranscriptRecord::rawJson},
    {"rendered_text", &TranscriptRecord::renderedText},
    {"formatted_text", &TranscriptRecord::formattedText},
    {"llm_text", &TranscriptRecord::llmText},
    {"llm_scrubbed", &TranscriptRecord::llmScrubbed},
    {"file_url", &TranscriptRecord::fileUrl, kListed},
    {"source_file_path", &TranscriptRecord::sourceFilePath, kListed},
    {"conv_started_at", &TranscriptRecord::convStartedAt},
    {"llm_started_at", &TranscriptRecord::llmStartedAt},
    {"case_metadata", &TranscriptRecord::caseMetadata},
    {"word_count_initial", &TranscriptRecord::wordCountInitial, kListed},
    {"word_count_final", &TranscriptRecord::wordCountFinal, kListed},
    {"match_percent", &TranscriptRecord::matchPercent},
    {"compare_text", &TranscriptRecord::compareText},
    {"step_results", &TranscriptRecord::stepResults, kListed},
    {"audio_analysis", &TranscriptRecord::audioAnalysis},
    {"channel_files", &TranscriptRecord::channelFiles, kListed},
    {"channel_config", &TranscriptRecord::channelConfig},
    {"activity_analysis", &TranscriptRecord::activityAnalysis},
    {"paragraphs_json", &TranscriptRecord::paragraphsJson},
    {"case_title", &TranscriptRecord::caseTitle, kListed},
    {"scheduled_start_at", &TranscriptRecord::scheduledStartAt, kListed},
    {"reviewer_status", &TranscriptRecord::reviewerStatus, kListed},
    {"progress_percent", &TranscriptRecord::progressPercent, kListed},
    {"notes_json", &TranscriptRecord::notesJson},
    {"selection_history_json", &TranscriptRecord::selectionHistoryJson},
    {"checkpoints_json", &TranscriptRecord::checkpointsJson},
    {"channel_peaks_json", &TranscriptRecord::channelPeaksJson},
    {"chunk_progress", &TranscriptRecord::chunkProgress, kListed},
    {"channel_volume_data", &TranscriptRecord::channelVolumeData},
    {"overtalk_regions", &TranscriptRecord::overtalkRegions},
    {"usage_events", &TranscriptRecord::usageEvents},
    {"total_ai_cost_usd", &TranscriptRecord::totalAiCostUsd, kListed},
    {"total_input_tokens", &TranscriptRecord::totalInputTokens, kListed},
    {"total_output_tokens", &TranscriptRecord::totalOutputTokens, kListed},
    {"last_ai_usage_at", &TranscriptRecord::lastAiUsageAt, kListed},
    {"timing_events_json", &TranscriptRecord::timingEventsJson},
    {"total_asr_cost_usd", &TranscriptRecord::totalAsrCostUsd, kListed},
    {"total_llm_cost_usd", &TranscriptRecord::totalLlmCostUsd, kListed},
    {"cost_by_stage_json", &TranscriptRecord::costByStageJson},
};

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
      v.push_back(ColumnAddition{
          std::string(c.name), fmt::format("ALTER TABLE simple_transcripts ADD COLUMN {} {}", c.name, c.declaration)});
    }
    return v;
  }();
  return list;
}

// The full selection, or the library's list when `listed_only`, in record order.
std::string select_list(bool listed_only) {
  std::string s = "SELECT ";
  bool first = true;
  for (const auto& c : kSelectedColumns) {
    if (listed_only && !c.listed) continue;
    if (!first) s += ", ";
    first = false;
    s += c.name;
  }
  s += " FROM simple_transcripts";
  return s;
}

// The lists come newest first. Without an index SQLite sorts whole rows, megabytes of words each,
// through its temporary files. The first index orders the rows; declared descending, it yields
// rows of equal created_at in table order, as the sort without it did. The second also holds
// every column of the library's list, so that the list never reads a row.
std::string list_index_statements() {
  std::string s =
      "CREATE INDEX IF NOT EXISTS simple_transcripts_by_created_at ON simple_transcripts (created_at DESC);\n"
      "CREATE INDEX IF NOT EXISTS simple_transcripts_library ON simple_transcripts (created_at DESC";
  for (const auto& c : kSelectedColumns) {
    if (!c.listed || c.name == "created_at") continue;
    s += ", ";
    s += c.name;
  }
  s += ")";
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

// The check of the JSON-valued updates: one JSON value, white space around it at most. It scans
// the text without building the value: a save of a hundred thousand words would otherwise leave
// a tree of millions of nodes in the worker's heap.
Status check_json(std::string_view text, std::string_view prefix) {
  if (auto s = json::validate(text); !s) return err(fmt::format("{}{}", prefix, s.error()));
  return {};
}

// One value of each kind, as read from the current row without copying its text.
template <class Member>
auto read_column(const Statement& st, int i) {
  using M = std::remove_reference_t<decltype(std::declval<TranscriptRecord&>().*std::declval<Member>())>;
  if constexpr (std::is_same_v<M, std::string>)
    return st.text_view(i);
  else if constexpr (std::is_same_v<M, std::optional<std::string>>)
    return st.opt_text_view(i);
  else if constexpr (std::is_same_v<M, std::optional<double>>)
    return st.opt_real(i);
  else
    return st.opt_i32(i);
}

// The one walk over a selected row behind the record reader and the JSON writers: the columns in
// order (all of them, or the listed ones), each read by its field's kind and handed to `take`
// with its index in kSelectedColumns. Stops at the first column that fails to read.
template <class Take>
DbStatus visit_row(const Statement& st, bool listed_only, Take&& take) {
  int pos = 0;
  for (size_t c = 0; c < std::size(kSelectedColumns); ++c) {
    const SelectedColumn& col = kSelectedColumns[c];
    if (listed_only && !col.listed) continue;
    DbStatus s = std::visit(
        [&](auto member) -> DbStatus {
          auto v = read_column<decltype(member)>(st, pos);
          if (!v) return v.take_error();
          take(c, member, v.value());
          return ok_status();
        },
        col.field);
    if (!s) return s;
    ++pos;
  }
  return ok_status();
}

void write_column(json::Writer& w, std::string_view v) { w.string(v); }
void write_column(json::Writer& w, const std::optional<std::string_view>& v) {
  if (v)
    w.string(*v);
  else
    w.null();
}
void write_column(json::Writer& w, const std::optional<double>& v) {
  if (v)
    w.f64(*v);
  else
    w.null();
}
void write_column(json::Writer& w, const std::optional<int32_t>& v) {
  if (v)
    w.i64(*v);
  else
    w.null();
}

// The record's JSON keys in field order, which is also the selection order.
const std::vector<std::string_view>& record_keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    std::apply([&](const auto&... f) { (k.push_back(f.key), ...); }, json::RecordInfo<TranscriptRecord>::fields);
    return k;
  }();
  return keys;
}

DbStatus write_row(const Statement& st, json::Writer& w, bool listed_only) {
  const auto& keys = record_keys();
  w.begin_object();
  if (auto s = visit_row(st, listed_only,
                         [&](size_t c, auto, const auto& v) {
                           w.key(keys[c]);
                           write_column(w, v);
                         });
      !s)
    return s;
  w.end_object();
  return ok_status();
}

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

// Opened with its first row read, so the list is the table as it stood then whichever thread
// goes on reading it.
struct RowsText::Impl {
  Connection c;
  Statement st;
  bool listed_only = false;
  bool row = false;  // a row is ready to be written
  bool begun = false;
  bool done = false;
  size_t last_piece = 0;
};

RowsText::RowsText(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RowsText::~RowsText() = default;

Result<std::unique_ptr<RowsText>> RowsText::open(const std::string& sql, bool listed_only) {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  auto impl = std::make_unique<Impl>();
  impl->c = c.take();
  auto st = impl->c.prepare(sql);
  if (!st) return err(db_error_text(st.take_error()));
  impl->st = st.take();
  impl->listed_only = listed_only;
  auto row = impl->st.step();
  if (!row) return err(db_error_text(row.take_error()));
  impl->row = row.value();
  return std::unique_ptr<RowsText>(new RowsText(std::move(impl)));
}

bool RowsText::next(std::string& out, size_t at_least, std::string& error) {
  Impl& m = *impl_;
  if (m.done) return false;
  const size_t from = out.size();
  if (m.last_piece > 0) out.reserve(from + m.last_piece + m.last_piece / 4);
  if (!m.begun) out += '[';
  while (m.row) {
    if (m.begun) out += ',';
    m.begun = true;
    // The row goes straight into `out`: the writer appends to the buffer it is handed.
    json::Writer w;
    std::swap(w.buffer(), out);
    auto written = write_row(m.st, w, m.listed_only);
    std::swap(w.buffer(), out);
    if (!written) {
      error = db_error_text(written.take_error());
      m.done = true;
      return false;
    }
    auto row = m.st.step();
    if (!row) {
      error = db_error_text(row.take_error());
      m.done = true;
      return false;
    }
    m.row = row.value();
    if (m.row && out.size() - from >= at_least) {
      m.last_piece = out.size() - from;
      return true;
    }
  }
  m.begun = true;
  out += ']';
  m.done = true;
  return false;
}

namespace {

// Every row of `sql` written as one JSON array, straight from the rows into the reply.
Result<ReplyJson> rows_json(const std::string& sql, bool listed_only) {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  auto rows = query_count(*c, "SELECT COUNT(1) FROM simple_transcripts", {});
  if (!rows) return err(db_error_text(rows.take_error()));
  ZEL_TRY(text, RowsText::open(sql, listed_only));
  std::string body;
  std::string error;
  // The first row sizes the reply, which then grows in one step rather than by doubling: fresh
  // memory, not the copying, is what a reply of this size costs.
  bool more = text->next(body, 1, error);
  if (more && rows.value() > 1) {
    body.reserve(static_cast<size_t>(static_cast<double>(body.size()) * static_cast<double>(rows.value()) * 1.25));
    advise_huge_pages(body.data(), body.capacity());
  }
  while (more) more = text->next(body, std::numeric_limits<size_t>::max(), error);
  if (!error.empty()) return err(std::move(error));
  return ReplyJson{std::move(body)};
}

// The text columns one command each sets, in the order of TextColumn.
constexpr TextColumnUpdate kTextColumnUpdates[] = {
    {TextColumn::Status, "update_transcript_status", "status", "status", ""},
    {TextColumn::FileUrl, "update_transcript_file_url", "file_url", "fileUrl", ""},
    {TextColumn::CompareText, "update_transcript_compare_text", "compare_text", "compareText", ""},
    {TextColumn::StepResults, "update_transcript_step_results", "step_results", "stepResults", ""},
    {TextColumn::ChannelFiles, "update_transcript_channel_files", "channel_files", "channelFiles", ""},
    {TextColumn::MatchPercent, "update_transcript_match_percent", "match_percent", "matchPercent", ""},
    {TextColumn::AudioAnalysis, "update_transcript_audio_analysis", "audio_analysis", "audioAnalysis", ""},
    {TextColumn::ChunkProgress, "update_transcript_chunk_progress", "chunk_progress", "chunkProgress", ""},
    {TextColumn::Paragraphs, "update_transcript_paragraphs", "paragraphs_json", "paragraphsJson",
     "Invalid paragraphs_json: "},
    {TextColumn::CaseMetadata, "update_transcript_case_metadata", "case_metadata", "caseMetadata",
     "Invalid case_metadata JSON: "},
    {TextColumn::ChannelPeaks, "update_transcript_channel_peaks", "channel_peaks_json", "channelPeaksJson",
     "Invalid channel_peaks_json: "},
    {TextColumn::ChannelConfig, "update_transcript_channel_config", "channel_config", "channelConfig",
     "Invalid channel_config: "},
    {TextColumn::OvertalkRegions, "update_transcript_overtalk_regions", "overtalk_regions", "overtalkRegions",
     "Invalid overtalk_regions: "},
    {TextColumn::ActivityAnalysis, "update_transcript_activity_analysis", "activity_analysis", "activityAnalysis",
     "Invalid activity_analysis: "},
    {TextColumn::ChannelVolumeData, "update_transcript_channel_volume_data", "channel_volume_data", "channelVolumeData",
     "Invalid channel_volume_data: "},
};

constexpr bool in_text_column_order() {
  for (size_t i = 0; i < std::size(kTextColumnUpdates); ++i)
    if (static_cast<size_t>(kTextColumnUpdates[i].which) != i) return false;
  return true;
}
static_assert(in_text_column_order(), "update_transcript_text indexes the table by TextColumn");

}  // namespace

namespace {

// The stamp that the file keeps (PRAGMA user_version) once an operation has brought the table,
// its columns and its indexes to this program's shape. It is made from the statements that give
// the shape, so a program whose table differs finds another stamp than its own and checks again;
// 0, the value of a file nobody stamped, is never one.
int64_t shape_stamp() {
  static const int64_t stamp = [] {
    uint32_t h = 2166136261u;  // FNV-1a
    auto mix = [&](std::string_view text) {
      for (unsigned char ch : text) h = (h ^ ch) * 16777619u;
      h = (h ^ 0xffu) * 16777619u;
    };
    mix(create_statement());
    for (const auto& a : additions()) mix(a.statement);
    mix(list_index_statements());
    return static_cast<int64_t>(h & 0x7fffffffu) | 1;
  }();
  return stamp;
}

}  // namespace

DbStatus ensure_simple_transcripts_schema(const Connection& c) {
  static const std::string create = create_statement();
  static const std::string indexes = list_index_statements();
  // Every operation starts here: a file already in this shape costs one read of its header.
  if (auto v = query_count(c, "PRAGMA user_version", {}); v && v.value() == shape_stamp()) return ok_status();
  if (auto s = ensure_table(c, "simple_transcripts", create, additions()); !s) return s;
  // Only speed depends on the indexes: when they cannot be made now (a locked or full database), the
  // operation goes on and a later one tries again, as it does before the file is stamped.
  if (c.execute_batch(indexes)) (void)c.execute(fmt::format("PRAGMA user_version = {}", shape_stamp()));
  return ok_status();
}

const std::string& transcript_by_id_sql() {
  static const std::string s = select_list(false) + " WHERE id = ?1";
  return s;
}

const std::string& transcript_list_sql() {
  static const std::string s = select_list(false) + " ORDER BY created_at DESC";
  return s;
}

DbResult<TranscriptRecord> map_transcript_row(const Statement& st) {
  TranscriptRecord r;
  auto s = visit_row(st, false, [&](size_t, auto member, const auto& v) {
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::optional<std::string_view>>) {
      if (v) r.*member = std::string(*v);
    } else if constexpr (std::is_same_v<V, std::string_view>) {
      r.*member = std::string(v);
    } else {
      r.*member = v;
    }
  });
  if (!s) return s.take_error();
  return r;
}

DbStatus write_transcript_row(const Statement& st, json::Writer& w) { return write_row(st, w, false); }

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

Result<ReplyJson> get_all_transcripts_json() { return rows_json(transcript_list_sql(), false); }

Result<std::unique_ptr<RowsText>> open_all_transcripts_text() { return RowsText::open(transcript_list_sql(), false); }

const std::string& transcript_library_sql() {
  static const std::string s = select_list(true) + " ORDER BY created_at DESC";
  return s;
}

Result<ReplyJson> get_transcript_list_json() { return rows_json(transcript_library_sql(), true); }

std::span<const std::string_view> transcript_list_keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    for (size_t c = 0; c < std::size(kSelectedColumns); ++c)
      if (kSelectedColumns[c].listed) k.push_back(record_keys()[c]);
    return k;
  }();
  return keys;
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

std::span<const TextColumnUpdate> text_column_updates() { return kTextColumnUpdates; }

Status update_transcript_text(TextColumn which, const std::string& id, const std::string& value) {
  const TextColumnUpdate& u = kTextColumnUpdates[static_cast<size_t>(which)];
  if (!u.invalid_prefix.empty()) {
    if (auto s = check_json(value, u.invalid_prefix); !s) return s;
  }
  static const auto statements = [] {
    std::vector<std::string> v;
    for (const auto& t : kTextColumnUpdates)
      v.push_back(fmt::format("UPDATE simple_transcripts SET {} = ?1 WHERE id = ?2", t.column));
    return v;
  }();
  auto s = update_columns(statements[static_cast<size_t>(which)], {std::string_view(value), std::string_view(id)});
  return_freed_memory(value.size());
  return s;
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
      if (escaped)
        escaped = false;
      else if (ch == '\\')
        escaped = true;
      else if (ch == '"')
        in_string = false;
      continue;
    }
    if (ch == '"')
      in_string = true;
    else if (ch == '[' || ch == '{')
      deepest = std::max(deepest, ++depth);
    else if ((ch == ']' || ch == '}') && depth > 0)
      --depth;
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
  if (stored)
    log = stored.take();
  else if (!stored.error().is_no_row())
    return err(db_error_text(stored.take_error()));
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
  if (std::isnan(d))
    n = "NaN";
  else if (std::isinf(d))
    n = d < 0 ? "-inf" : "inf";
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
      std::string whole = digits.size() > static_cast<size_t>(exp) + 1
                              ? digits.substr(0, exp + 1)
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
