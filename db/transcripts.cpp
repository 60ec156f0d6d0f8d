// The transcript table: its columns, schema and migrations, the row mapping and the reads.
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

// Every column of the table, once: its name and declaration, the record field it fills, whether
// the creating statement has it, and its place in the migrations (the order in which they are
// applied to a table that lacks the column; 0 for none). Created columns that are also migrated
// were added to tables made before those joined the creating statement. The rows run in record
// order, which is the selection order; the one column no record reads comes last. The library's
// list carries the ones marked listed: what it shows, without the words, the texts and the long
// documents; the companion's sync read carries the ones marked synced. The field's type decides
// how the column is read.
using RequiredText = std::string TranscriptRecord::*;
using OptionalText = std::optional<std::string> TranscriptRecord::*;
using OptionalReal = std::optional<double> TranscriptRecord::*;
using OptionalInt32 = std::optional<int32_t> TranscriptRecord::*;
using Field = std::variant<std::monostate, RequiredText, OptionalText, OptionalReal, OptionalInt32>;
constexpr std::monostate kNoField;
constexpr bool kCreated = true;
constexpr bool kAdded = false;
// The shorter selections a column belongs to.
enum Selection : unsigned { kAll = 0, kListed = 1, kSynced = 2 };
struct Column {
  std::string_view name;
  std::string_view declaration;
  Field field;
  bool created = false;
  int added = 0;
  unsigned in = 0;
  constexpr bool selected() const { return field.index() != 0; }
  constexpr bool in_selection(Selection which) const { return selected() && (which == kAll || (in & which)); }
};
constexpr Column kColumns[] = {
    {"id", "TEXT PRIMARY KEY", &TranscriptRecord::id, kCreated, 0, kListed | kSynced},
    {"filename", "TEXT NOT NULL", &TranscriptRecord::filename, kCreated, 0, kListed | kSynced},
    {"status", "TEXT NOT NULL DEFAULT 'PENDING'", &TranscriptRecord::status, kCreated, 0, kListed | kSynced},
    {"created_at", "TEXT NOT NULL", &TranscriptRecord::createdAt, kCreated, 0, kListed | kSynced},
    {"completed_at", "TEXT", &TranscriptRecord::completedAt, kCreated, 0, kListed | kSynced},
    {"error_message", "TEXT", &TranscriptRecord::errorMessage, kCreated, 0, kListed},
    {"replicate_id", "TEXT", &TranscriptRecord::replicateId, kCreated, 0},
    {"duration", "REAL", &TranscriptRecord::duration, kCreated, 0, kListed | kSynced},
    {"full_text", "TEXT", &TranscriptRecord::fullText, kCreated, 0, kSynced},
    {"raw_json", "TEXT", &TranscriptRecord::rawJson, kCreated, 0, kSynced},
    {"rendered_text", "TEXT", &TranscriptRecord::renderedText, kCreated, 0, kSynced},
    {"formatted_text", "TEXT", &TranscriptRecord::formattedText, kCreated, 0},
    {"llm_text", "TEXT", &TranscriptRecord::llmText, kCreated, 0, kSynced},
    {"llm_scrubbed", "TEXT", &TranscriptRecord::llmScrubbed, kCreated, 0, kSynced},
    {"file_url", "TEXT", &TranscriptRecord::fileUrl, kCreated, 0, kListed | kSynced},
    {"source_file_path", "TEXT", &TranscriptRecord::sourceFilePath, kAdded, 15, kListed | kSynced},
    {"conv_started_at", "TEXT", &TranscriptRecord::convStartedAt, kCreated, 0},
    {"llm_started_at", "TEXT", &TranscriptRecord::llmStartedAt, kCreated, 0},
    {"case_metadata", "TEXT", &TranscriptRecord::caseMetadata, kCreated, 0, kSynced},
    {"word_count_initial", "INTEGER", &TranscriptRecord::wordCountInitial, kCreated, 0, kListed | kSynced},
    {"word_count_final", "INTEGER", &TranscriptRecord::wordCountFinal, kCreated, 0, kListed | kSynced},
    {"match_percent", "TEXT", &TranscriptRecord::matchPercent, kCreated, 0},
    {"compare_text", "TEXT", &TranscriptRecord::compareText, kCreated, 0},
    {"step_results", "TEXT", &TranscriptRecord::stepResults, kCreated, 1, kListed},
    {"audio_analysis", "TEXT", &TranscriptRecord::audioAnalysis, kCreated, 2},
    {"channel_files", "TEXT", &TranscriptRecord::channelFiles, kCreated, 3, kListed | kSynced},
    {"channel_config", "TEXT", &TranscriptRecord::channelConfig, kCreated, 5, kSynced},
    {"activity_analysis", "TEXT", &TranscriptRecord::activityAnalysis, kCreated, 6},
    {"paragraphs_json", "TEXT", &TranscriptRecord::paragraphsJson, kCreated, 4, kSynced},
    {"case_title", "TEXT", &TranscriptRecord::caseTitle, kCreated, 8, kListed | kSynced},
    {"scheduled_start_at", "TEXT", &TranscriptRecord::scheduledStartAt, kCreated, 9, kListed | kSynced},
    {"reviewer_status", "TEXT", &TranscriptRecord::reviewerStatus, kCreated, 10, kListed | kSynced},
    {"progress_percent", "REAL", &TranscriptRecord::progressPercent, kCreated, 11, kListed | kSynced},
    {"notes_json", "TEXT", &TranscriptRecord::notesJson, kCreated, 12},
    {"selection_history_json", "TEXT", &TranscriptRecord::selectionHistoryJson, kCreated, 13},
    {"checkpoints_json", "TEXT", &TranscriptRecord::checkpointsJson, kCreated, 14},
    {"channel_peaks_json", "TEXT", &TranscriptRecord::channelPeaksJson, kAdded, 16},
    {"chunk_progress", "TEXT", &TranscriptRecord::chunkProgress, kAdded, 17, kListed},
    {"channel_volume_data", "TEXT", &TranscriptRecord::channelVolumeData, kAdded, 18},
    {"overtalk_regions", "TEXT", &TranscriptRecord::overtalkRegions, kAdded, 19},
    {"usage_events", "TEXT", &TranscriptRecord::usageEvents, kAdded, 20, kSynced},
    {"total_ai_cost_usd", "REAL", &TranscriptRecord::totalAiCostUsd, kAdded, 21, kListed | kSynced},
    {"total_input_tokens", "INTEGER", &TranscriptRecord::totalInputTokens, kAdded, 22, kListed | kSynced},
    {"total_output_tokens", "INTEGER", &TranscriptRecord::totalOutputTokens, kAdded, 23, kListed | kSynced},
    {"last_ai_usage_at", "TEXT", &TranscriptRecord::lastAiUsageAt, kAdded, 24, kListed | kSynced},
    {"timing_events_json", "TEXT", &TranscriptRecord::timingEventsJson, kAdded, 25},
    {"total_asr_cost_usd", "REAL", &TranscriptRecord::totalAsrCostUsd, kAdded, 26, kListed | kSynced},
    {"total_llm_cost_usd", "REAL", &TranscriptRecord::totalLlmCostUsd, kAdded, 27, kListed | kSynced},
    {"cost_by_stage_json", "TEXT", &TranscriptRecord::costByStageJson, kAdded, 28, kSynced},
    {"adhoc_steps", "TEXT", kNoField, kAdded, 7},
};

// The selected columns come first, one for each field of the record, in field order.
constexpr size_t selected_count() {
  size_t n = 0;
  while (n < std::size(kColumns) && kColumns[n].selected()) ++n;
  return n;
}
constexpr bool selected_first() {
  for (size_t i = selected_count(); i < std::size(kColumns); ++i)
    if (kColumns[i].selected()) return false;
  return true;
}
static_assert(selected_first(), "the row readers index the record's fields by column");
static_assert(selected_count() ==
                  std::tuple_size_v<std::decay_t<decltype(json::RecordInfo<TranscriptRecord>::fields)>>,
              "one selected column for each field of the record");

std::string create_statement() {
  std::string s = "CREATE TABLE IF NOT EXISTS simple_transcripts (\n";
  bool first = true;
  for (const auto& c : kColumns) {
    if (!c.created) continue;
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
    std::vector<const Column*> added;
    for (const auto& c : kColumns)
      if (c.added > 0) added.push_back(&c);
    std::sort(added.begin(), added.end(), [](const Column* a, const Column* b) { return a->added < b->added; });
    std::vector<ColumnAddition> v;
    for (const Column* c : added) {
      v.push_back(ColumnAddition{std::string(c->name),
                                 fmt::format("ALTER TABLE simple_transcripts ADD COLUMN {} {}", c->name, c->declaration)});
    }
    return v;
  }();
  return list;
}

// The columns of one selection, in record order.
std::string select_list(Selection which) {
  std::string s = "SELECT ";
  bool first = true;
  for (const auto& c : kColumns) {
    if (!c.in_selection(which)) continue;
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
  for (const auto& c : kColumns) {
    if (!c.in_selection(kListed) || c.name == "created_at") continue;
    s += ", ";
    s += c.name;
  }
  s += ")";
  return s;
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
// order (those of one selection), each read by its field's kind and handed to `take` with its
// index in kColumns. Stops at the first column that fails to read.
template <class Take>
DbStatus visit_row(const Statement& st, Selection which, Take&& take) {
  int pos = 0;
  for (size_t c = 0; c < selected_count(); ++c) {
    const Column& col = kColumns[c];
    if (!col.in_selection(which)) continue;
    DbStatus s = std::visit(
        [&](auto member) -> DbStatus {
          if constexpr (std::is_same_v<decltype(member), std::monostate>) {
            return ok_status();
          } else {
            auto v = read_column<decltype(member)>(st, pos);
            if (!v) return v.take_error();
            take(c, member, v.value());
            return ok_status();
          }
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

DbStatus write_row(const Statement& st, json::Writer& w, Selection which) {
  const auto& keys = record_keys();
  w.begin_object();
  if (auto s = visit_row(st, which,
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
  return open(c.take(), sql, listed_only);
}

Result<std::unique_ptr<RowsText>> RowsText::open(Connection c, const std::string& sql, bool listed_only) {
  auto impl = std::make_unique<Impl>();
  impl->c = std::move(c);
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
    auto written = write_row(m.st, w, m.listed_only ? kListed : kAll);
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
  // The full list's rows are megabytes each: counted first, so that the reply grows in one step
  // rather than by doubling (fresh memory, not the copying, is what a reply of that size costs).
  // The light list's rows are a few hundred bytes, less than the count itself would cost.
  int64_t rows = 0;
  if (!listed_only) {
    auto counted = count_transcripts(*c);
    if (!counted) return err(db_error_text(counted.take_error()));
    rows = counted.value();
  }
  // One connection for the count and the rows: each new one reads and parses the file's schema.
  ZEL_TRY(text, RowsText::open(c.take(), sql, listed_only));
  std::string body;
  std::string error;
  bool more = text->next(body, 1, error);
  if (more && rows > 1) {
    body.reserve(static_cast<size_t>(static_cast<double>(body.size()) * static_cast<double>(rows) * 1.25));
    advise_huge_pages(body.data(), body.capacity());
  }
  while (more) more = text->next(body, std::numeric_limits<size_t>::max(), error);
  if (!error.empty()) return err(std::move(error));
  return ReplyJson{std::move(body)};
}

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

DbResult<Connection> open_transcripts() {
  auto c = open_database();
  if (!c) return c.take_error();
  if (auto s = ensure_simple_transcripts_schema(*c); !s) return s.take_error();
  return c.take();
}

const std::string& transcript_by_id_sql() {
  static const std::string s = select_list(kAll) + " WHERE id = ?1";
  return s;
}

const std::string& transcript_list_sql() {
  static const std::string s = select_list(kAll) + " ORDER BY created_at DESC";
  return s;
}

namespace {

DbResult<TranscriptRecord> map_row(const Statement& st, Selection which) {
  TranscriptRecord r;
  auto s = visit_row(st, which, [&](size_t, auto member, const auto& v) {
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

}  // namespace

DbResult<TranscriptRecord> map_transcript_row(const Statement& st) { return map_row(st, kAll); }

const std::string& transcript_sync_sql() {
  static const std::string s = select_list(kSynced) + " ORDER BY created_at DESC";
  return s;
}

DbResult<TranscriptRecord> map_transcript_sync_row(const Statement& st) { return map_row(st, kSynced); }

DbStatus write_transcript_row(const Statement& st, json::Writer& w) { return write_row(st, w, kAll); }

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

DbResult<int64_t> count_transcripts(const Connection& c) {
  return query_count(c, "SELECT COUNT(1) FROM simple_transcripts", {});
}

DbResult<int64_t> count_transcripts_with_usage_events(const Connection& c) {
  return query_count(c, "SELECT COUNT(1) FROM simple_transcripts WHERE usage_events IS NOT NULL AND TRIM(usage_events) <> ''",
                     {});
}

Result<ReplyJson> get_all_transcripts_json() { return rows_json(transcript_list_sql(), false); }

Result<std::unique_ptr<RowsText>> open_all_transcripts_text() { return RowsText::open(transcript_list_sql(), false); }

const std::string& transcript_library_sql() {
  static const std::string s = select_list(kListed) + " ORDER BY created_at DESC";
  return s;
}

Result<ReplyJson> get_transcript_list_json() { return rows_json(transcript_library_sql(), true); }

Result<std::unique_ptr<RowsText>> open_transcript_list_text() {
  return RowsText::open(transcript_library_sql(), true);
}

std::span<const std::string_view> transcript_list_keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    for (size_t c = 0; c < selected_count(); ++c)
      if (kColumns[c].in_selection(kListed)) k.push_back(record_keys()[c]);
    return k;
  }();
  return keys;
}

}  // namespace zel::db
