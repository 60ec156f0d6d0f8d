// The transcript table's writes: new rows, the word save, field updates, deletion, the timing
// log and the usage ledger.
#include "db/transcripts.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/log.hpp"
#include "db/record_paths.hpp"
#include "db/recording_identities.hpp"
#include "model/json/json.hpp"
#include "model/text.hpp"

namespace zel::db {

namespace {

// `recordings`: the recording paths the update stores, whose files are kept as the ones they name.
Status update_columns_on(const Connection& c, std::string_view sql, const std::vector<Param>& values,
                         const std::vector<std::string>& recordings = {}) {
  // Without recordings the statement runs on its own; the identity step and its grouping are
  // needed just for the columns that hold recording paths.
  if (recordings.empty()) return to_status(c.execute(sql, values));
  return to_status(c.together([&]() -> DbStatus {
    // The identities come first: when they cannot be kept, the UPDATE does not run and the row
    // goes on naming its earlier file.
    if (auto k = keep_recording_identities(c, recordings); !k) return k;
    return c.execute(sql, values);
  }));
}

// For callers without a connection: opens one for this statement, which also brings the table's
// schema up to date, and turns a failure to open into error text. The values may be views, since
// they are bound and used before this returns.
Status update_columns(std::string_view sql, const std::vector<Param>& values,
                      const std::vector<std::string>& recordings = {}) {
  // The connection is local, so it ends with this call; work that has to share one goes through
  // update_columns_on or the functions that take a Connection.
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  return update_columns_on(*c, sql, values, recordings);
}

// The check of the JSON-valued updates: one JSON value, white space around it at most. It scans
// the text without building the value: a save of a hundred thousand words would otherwise leave
// a tree of millions of nodes in the worker's heap.
Status check_json(std::string_view text, std::string_view prefix) {
  // The prefix names the field in the message, because the validator's own text gives just the
  // reason and the position.
  if (auto s = json::validate(text); !s) return err(fmt::format("{}{}", prefix, s.error()));
  return {};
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

// Compares each row's position with the number of its enumerator while compiling. Two swapped rows
// would otherwise send a text to the wrong column, with the wrong check, and no error at run time.
constexpr bool in_text_column_order() {
  for (size_t i = 0; i < std::size(kTextColumnUpdates); ++i)
    if (static_cast<size_t>(kTextColumnUpdates[i].which) != i) return false;
  return true;
}
// A new TextColumn value needs its row in the table at the same position, as check_text_column and
// write_text_column use the enumerator as an index with no bounds check.
static_assert(in_text_column_order(), "update_transcript_text indexes the table by TextColumn");

}  // namespace

// An id that no row has is no error: the DELETE then matches nothing and succeeds. The statement
// names this table alone; peaks and chunks have removers of their own.
Status delete_transcript(const std::string& id) {
  return update_columns("DELETE FROM simple_transcripts WHERE id = ?1", {std::string_view(id)});
}

// The same removal on the caller's connection, so that it can stand beside the removal of the
// transcript's peaks and chunks. The error stays a DbStatus for the caller to word.
DbStatus delete_transcript_row(const Connection& c, std::string_view id) {
  return c.execute("DELETE FROM simple_transcripts WHERE id = ?1", {id});
}

// A plain INSERT, so an id already in the table fails on the primary key and leaves the existing
// row as it was.
DbStatus insert_transcript(const Connection& c, const NewTranscript& row) {
  // Starts as NULL and takes the text only when there is one, so missing metadata stays distinct
  // from an empty text. The duration likewise: 0.0 is stored as 0.0, a missing one as NULL.
  Param metadata = nullptr;
  if (row.case_metadata) metadata = *row.case_metadata;
  return c.execute(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, case_metadata, duration) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6)",
      {row.id, row.filename, row.status, row.created_at, metadata, real_or_null(row.duration)});
}

// Puts one path in both columns, file_url and source_file_path. A later change through
// TextColumn::FileUrl sets file_url alone, so the two can then differ.
DbStatus set_transcript_source_file(const Connection& c, std::string_view id, std::string_view path) {
  return c.together([&]() -> DbStatus {
    // Returning the failure from inside the group ends it before the row is touched.
    if (auto k = keep_recording_identities(c, {std::string(path)}); !k) return k;
    return c.execute("UPDATE simple_transcripts SET file_url = ?1, source_file_path = ?2 WHERE id = ?3",
                     {path, path, id});
  });
}

// Sets the status and nothing else; the texts and completed_at follow in complete_transcript.
DbStatus mark_transcript_transcribed(const Connection& c, std::string_view id) {
  return c.execute("UPDATE simple_transcripts SET status = 'TRANSCRIBED' WHERE id = ?1", {id});
}

// Moves a row to COMPLETED with its texts in one statement, so no reader sees the new status
// beside the old words. full_text is bound a second time as ?5, which makes the rendered text
// start out equal to it.
DbStatus complete_transcript(const Connection& c, std::string_view id, std::string_view completed_at,
                             std::string_view full_text, std::string_view raw_json, std::string_view step_results) {
  return c.execute(
      "UPDATE simple_transcripts SET status = 'COMPLETED', completed_at = ?2, full_text = ?3, raw_json = ?4, "
      "rendered_text = ?5, step_results = ?6 WHERE id = ?1",
      {id, completed_at, full_text, raw_json, full_text, step_results});
}

// The word save: replaces the texts and the completion time but leaves the status alone. The JSON
// is checked before the database is opened, so a refused save changes nothing; an unknown id
// updates no row and still succeeds.
Status update_transcript_data(const std::string& id, const std::string& full_text, const std::string& raw_json,
                              const std::optional<std::string>& rendered_text) {
  // Scanned, not parsed: the tree of a hundred thousand words would stay in the worker's heap.
  if (auto valid = json::validate(raw_json); !valid) return err(fmt::format("Invalid raw_json: {}", valid.error()));
  // Opened without the schema check that open_transcripts makes, so the table must already exist.
  auto conn = open_database();
  if (!conn) return err(db_error_text(conn.take_error()));
  // Taken anew at every save, so completed_at tells when the words were last saved.
  std::string completed_at = rfc3339_now();
  // A reference to one of the two arguments, so a long text is not copied. An empty rendered text
  // that was passed counts as given and is stored empty; only an absent one falls back to
  // full_text.
  const std::string& rendered = rendered_text ? *rendered_text : full_text;
  auto saved = to_status(conn->execute(
      "UPDATE simple_transcripts SET completed_at = ?2, full_text = ?3, raw_json = ?4, rendered_text = ?5 WHERE id = ?1",
      {std::string_view(id), std::string_view(completed_at), std::string_view(full_text), std::string_view(raw_json),
       std::string_view(rendered)}));
  *conn = Connection();  // closed first, so that SQLite's buffers are among what is handed back
  // Comes after the connection is closed and after the outcome is held in `saved`, so neither
  // depends on the memory given back.
  return_freed_memory(raw_json.size() + full_text.size());
  return saved;
}

// Overwrites all of the listed columns: an optional that the import lacks is stored as NULL and
// clears what the row held. The row must exist already, as an UPDATE adds none.
DbStatus restore_imported_columns(const Connection& c, std::string_view id, const ImportedTranscriptColumns& cols) {
  // The channel files are recordings too, so their identities are kept before the row names them;
  // a failure here leaves the row unchanged.
  if (cols.channel_files)
    if (auto k = keep_recording_identities(c, channel_file_paths(*cols.channel_files)); !k) return k;
  // The numbers follow the list of values, not the order of the SQL text: ?1 is the id at the end,
  // and ?2 serves both full_text and rendered_text.
  return c.execute(
      "UPDATE simple_transcripts SET full_text = ?2, raw_json = ?3, rendered_text = ?2, status = ?4, "
      "reviewer_status = ?5, progress_percent = ?6, paragraphs_json = ?7, case_metadata = ?8, "
      "scheduled_start_at = ?9, selection_history_json = ?10, checkpoints_json = ?11, step_results = ?12, "
      "channel_files = ?13, activity_analysis = ?14 WHERE id = ?1",
      {id, std::string_view(cols.full_text), std::string_view(cols.raw_json), std::string_view(cols.status),
       text_or_null(cols.reviewer_status), real_or_null(cols.progress_percent), text_or_null(cols.paragraphs_json),
       text_or_null(cols.case_metadata), text_or_null(cols.scheduled_start_at),
       text_or_null(cols.selection_history_json), text_or_null(cols.checkpoints_json), text_or_null(cols.step_results),
       text_or_null(cols.channel_files), text_or_null(cols.activity_analysis)});
}

// COALESCE keeps a completion time the row already has. Where it is NULL, SQLite's
// CURRENT_TIMESTAMP fills it: UTC as "YYYY-MM-DD HH:MM:SS", without the offset that the word save
// writes.
Status update_transcript_error(const std::string& id, const std::string& error_message) {
  return update_columns(
      "UPDATE simple_transcripts SET status = 'ERROR', error_message = ?1, completed_at = COALESCE(completed_at, "
      "CURRENT_TIMESTAMP) WHERE id = ?2",
      {std::string_view(error_message), std::string_view(id)});
}

// Marks as failed every row whose status is not among `settled`, in one UPDATE, and returns the
// ids it changed. The status is upper-cased before it is compared, so the names in `settled` must
// be in upper case to match.
Result<std::vector<std::string>> fail_transcripts_unless(std::span<const std::string_view> settled,
                                                         const std::string& error_message) {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  std::string marks;
  // The message takes ?1, so the settled names are numbered from ?2.
  std::vector<Param> values{std::string_view(error_message)};
  for (auto s : settled) {
    // The number is worked out before the value is added: with one value present the first name
    // gets ?2, the next ?3, and two names give "?2, ?3". Adding the value first would shift them
    // all by one.
    marks += fmt::format("{}?{}", marks.empty() ? "" : ", ", values.size() + 1);
    values.emplace_back(s);
  }
  // With no settled names the list becomes 'ERROR', so rows that have already failed keep their
  // message and are not reported again.
  auto st = c->prepare(fmt::format(
      "UPDATE simple_transcripts SET status = 'ERROR', error_message = ?1, completed_at = COALESCE(completed_at, "
      "CURRENT_TIMESTAMP) WHERE upper(status) NOT IN ({}) RETURNING id",
      marks.empty() ? "'ERROR'" : marks));
  if (!st) return err(db_error_text(st.take_error()));
  if (auto b = st->bind_all(values); !b) return err(db_error_text(b.take_error()));
  std::vector<std::string> ids;
  // RETURNING hands back one id a step, in no promised order. The loop goes on to the last one so
  // that the statement finishes; an error on the way drops the ids gathered so far.
  for (;;) {
    auto row = st->step();
    if (!row) return err(db_error_text(row.take_error()));
    if (!row.value()) break;
    auto id = st->text(0);
    if (!id) return err(db_error_text(id.take_error()));
    ids.push_back(id.take());
  }
  return ids;
}

// Both counts are checked before the write, so one bad count leaves both columns as they were.
Status update_transcript_word_counts(const std::string& id, int64_t initial, int64_t final_count) {
  // The record reads the counts as 32-bit: a wider value would make every later read fail.
  for (int64_t n : {initial, final_count}) {
    // The limits themselves pass: 2147483647 is stored, 2147483648 is refused. Negative counts
    // within the range pass as well.
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
      return err(fmt::format("Word count {} is out of range: it must fit a signed 32-bit integer", n));
    }
  }
  return update_columns("UPDATE simple_transcripts SET word_count_initial = ?1, word_count_final = ?2 WHERE id = ?3",
                        {initial, final_count, std::string_view(id)});
}

// A view of the constant table, valid for the whole run.
std::span<const TextColumnUpdate> text_column_updates() { return kTextColumnUpdates; }

namespace {

Status check_text_column(TextColumn which, const std::string& value) {
  // The table's order, checked at compile time, is what makes this index valid.
  const TextColumnUpdate& u = kTextColumnUpdates[static_cast<size_t>(which)];
  // An empty prefix marks a column of free text, such as status, which takes any value; the others
  // must hold one JSON value.
  if (!u.invalid_prefix.empty()) return check_json(value, u.invalid_prefix);
  return {};
}

// Writes without checking: both callers run check_text_column first.
Status write_text_column(const Connection& c, TextColumn which, const std::string& id, const std::string& value) {
  // Built once, at the first call, and indexed like the table; FileUrl gives "UPDATE
  // simple_transcripts SET file_url = ?1 WHERE id = ?2". The column names come from the constant
  // table, never from a caller.
  static const auto statements = [] {
    std::vector<std::string> v;
    for (const auto& t : kTextColumnUpdates)
      v.push_back(fmt::format("UPDATE simple_transcripts SET {} = ?1 WHERE id = ?2", t.column));
    return v;
  }();
  // Stays empty for every column but the two that name recordings, and then update_columns_on runs
  // the single statement.
  std::vector<std::string> recordings;
  if (which == TextColumn::FileUrl) recordings.push_back(value);
  if (which == TextColumn::ChannelFiles) recordings = channel_file_paths(value);
  auto s = update_columns_on(c, statements[static_cast<size_t>(which)], {std::string_view(value), std::string_view(id)},
                             recordings);
  // Reached after a failed write too, since the outcome is already in `s`. The connection belongs
  // to the caller and stays open here.
  return_freed_memory(value.size());
  return s;
}

}  // namespace

Status update_transcript_text(TextColumn which, const std::string& id, const std::string& value) {
  // Refused before the database is opened.
  ZEL_CHECK(check_text_column(which, value));
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  return write_text_column(*c, which, id, value);
}

// For a caller that has a connection already, which saves opening another and lets the write join
// the caller's other work.
Status update_transcript_text_on(const Connection& c, TextColumn which, const std::string& id,
                                 const std::string& value) {
  ZEL_CHECK(check_text_column(which, value));
  return write_text_column(c, which, id, value);
}

// A field of the patch is kept, set or cleared: kept columns stay out of the statement, set ones
// get their value and cleared ones NULL. One UPDATE carries them all, so the patch is applied
// whole or not at all.
Status update_transcript_review_metadata(const std::string& id, const ReviewMetadataPatch& p) {
  // The three JSON fields are checked before anything is written, in this order, and the first bad
  // one refuses the whole patch, its plain text fields included.
  const std::pair<const Patch<std::string>*, std::string_view> checked[] = {
      {&p.notes_json, "Invalid notes_json: "},
      {&p.selection_history_json, "Invalid selection_history_json: "},
      {&p.checkpoints_json, "Invalid checkpoints_json: "},
  };
  for (const auto& [field, prefix] : checked) {
    // A kept or cleared field has no text to check.
    if (field->is_set()) {
      if (auto s = check_json(field->value, prefix); !s) return s;
    }
  }

  // Only fixed column names enter the statement text; every value is a bound parameter.
  std::string sets;
  std::vector<Param> values;
  // Adds the value first and then uses the new size as its number, so the text and the values stay
  // in step. With case_title set and reviewer_status cleared, `sets` is "case_title = ?1,
  // reviewer_status = ?2" and the id becomes ?3.
  auto add_text = [&](std::string_view column, const Patch<std::string>& f) {
    if (f.is_keep()) return;
    if (!sets.empty()) sets += ", ";
    // The view points into the patch, which outlives the statement. A field set to an empty text
    // is stored as such, not as NULL.
    values.push_back(f.is_set() ? Param(std::string_view(f.value)) : Param(nullptr));
    sets += fmt::format("{} = ?{}", column, values.size());
  };
  add_text("case_title", p.case_title);
  add_text("scheduled_start_at", p.scheduled_start_at);
  add_text("reviewer_status", p.reviewer_status);
  // The same steps as add_text, for the one number among the fields.
  if (!p.progress_percent.is_keep()) {
    if (!sets.empty()) sets += ", ";
    values.push_back(p.progress_percent.is_set() ? Param(p.progress_percent.value) : Param(nullptr));
    sets += fmt::format("progress_percent = ?{}", values.size());
  }
  add_text("notes_json", p.notes_json);
  add_text("selection_history_json", p.selection_history_json);
  add_text("checkpoints_json", p.checkpoints_json);
  // A patch that keeps everything succeeds without opening the database; an UPDATE with an empty
  // SET list would be a syntax error.
  if (values.empty()) return {};
  // The id goes in last, so its number is the final size of the list.
  values.push_back(std::string_view(id));
  return update_columns(fmt::format("UPDATE simple_transcripts SET {} WHERE id = ?{}", sets, values.size()), values);
}

namespace {

// The deepest nesting of arrays and objects in JSON text (brackets inside strings not counted).
size_t nesting_depth(std::string_view s) {
  // `[{"a":"[["}]` gives 2: the array and the object count, the brackets in the string do not. One
  // pass with no recursion, so deep text cannot exhaust the stack here.
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char ch : s) {
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string.
      if (escaped)
        escaped = false;
      else if (ch == '\\')
        escaped = true;
      else if (ch == '"')
        in_string = false;
      continue;
    }
    // Bytes can be compared singly, as no byte of a longer UTF-8 character equals an ASCII one. A
    // closing bracket at depth 0 is ignored, because the unsigned depth would wrap round.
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
  // A NULL or blank column is a log with no events yet.
  if (!stored || only_white_space(*stored)) return {};
  // Measured on the text before the parser builds anything: events of up to 127 levels inside the
  // log's own array make 128.
  if (nesting_depth(*stored) > 128) return {};
  // Without exceptions, malformed text yields a discarded value, which is not an array and so
  // takes the return below.
  json::Value v = json::Value::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!v.is_array()) return {};
  return v.get<std::vector<json::Value>>();
}

}  // namespace

// Reads the stored log, adds the event at its end and writes the whole list back. An event that
// does not parse is refused before the write, so the stored log stays as it was.
Status append_transcript_timing_event(const std::string& id, const std::string& event_json) {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  auto stored = query_optional_text(*c, "SELECT timing_events_json FROM simple_transcripts WHERE id = ?1",
                                    {std::string_view(id)});
  // An unknown id is treated like an empty log: the event is still parsed, and the UPDATE then
  // matches no row and succeeds. Other read errors stop here, or a log that could not be read
  // would be replaced by one event.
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

// Shortest digits, laid out as the usage log line writes them: exponent form below 1e-4 and from
// 1e16 on, the words NaN, inf and -inf for the values that are not finite.
static std::string shortest_number_form(double d) {
  // NaN is tested by itself because it compares false with everything, so the sign test below
  // could not place it.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string n;
  json::append_shortest(n, d, -4);
  return n;
}

std::string debug_cost(const std::optional<double>& cost) { return log_optional(cost, shortest_number_form); }

// Replaces the whole ledger: an absent total is stored as NULL, not left at its earlier value.
// usage_events is stored as given, without a JSON check.
Status update_transcript_usage_ledger(const std::string& id, const UsageLedger& l) {
  auto c = open_transcripts();
  if (!c) return err(db_error_text(c.take_error()));
  // Keeps an absent count as NULL instead of 0 and widens the rest to 64 bits for binding.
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
  // Returns before the log line, so the log reports only ledgers whose UPDATE succeeded. It gives
  // the size of the events, not their text.
  if (!s) return err(db_error_text(s.take_error()));
  log_info(fmt::format(
      "[zel:usage] update_transcript_usage_ledger transcript_id={} events_json_bytes={} total_ai_cost_usd={} "
      "total_asr_cost_usd={} total_llm_cost_usd={}",
      id, l.usage_events.size(), debug_cost(l.total_ai_cost_usd), debug_cost(l.total_asr_cost_usd),
      debug_cost(l.total_llm_cost_usd)));
  return {};
}

}  // namespace zel::db
