// The native recipe runner. Both built-in recipes run the same two steps; every failure ends the
// run with its text, and nothing is stored that the service did not recognise.
#include "intake/pipeline.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "db/database.hpp"
#include "db/transcripts.hpp"
#include "intake/recipes.hpp"
#include "model/random.hpp"
#include "model/text.hpp"

namespace zel::intake {
namespace {

using Clock = std::chrono::steady_clock;

// These ids and names go into both the log entries and the step results, so a log line and the
// result of the same step can be matched by id.
constexpr std::string_view kStep1Id = "audio-to-mp3";
constexpr std::string_view kStep1Name = "Audio to MP3 Converter";
constexpr std::string_view kStep2Id = "whisperx-transcription";
constexpr std::string_view kStep2Name = "WhisperX Transcription";

// Reads a steady clock, so a change of the system time during a run cannot distort a duration;
// fractions of a millisecond are dropped.
int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Entries about the whole run pass nullopt for the step, which leaves stepId and stepName unset;
// entries about a step pass both.
StepLogEntry entry(std::string level, std::optional<std::string_view> step_id, std::optional<std::string_view> step_name,
                   std::string message, json::Value data) {
  StepLogEntry e;
  e.timestamp = rfc3339_now();
  e.level = std::move(level);
  if (step_id) e.stepId = std::string(*step_id);
  if (step_name) e.stepName = std::string(*step_name);
  e.message = std::move(message);
  e.data = std::move(data);
  return e;
}

// A missing key and a value of another type, such as null, both give nullopt, so callers can chain
// fallbacks with value_or.
std::optional<double> number_of(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it != v.end() && it->is_number()) return it->get<double>();
  return std::nullopt;
}

// An empty string counts as present: a word entry whose "word" is "" does not fall back to its
// "text".
std::optional<std::string> text_of(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it != v.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// Text of blanks only comes back empty. For " hello " b is 1 and e is 5, so five characters are
// kept from index 1.
std::string trim_ascii(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

TranscriptWord make_word(std::string text, double start, double end, std::optional<std::string> speaker,
                         std::optional<double> confidence) {
  TranscriptWord w;
  w.start = start;
  w.end = end;
  w.word = std::move(text);
  w.speaker = std::move(speaker);
  w.confidence = confidence;
  w.punctuation = "";
  w.isFiller = false;
  w.isCorrected = false;
  w.tokenOrigin = "whisperx";
  return w;
}

// Marks a row whose run failed, so the library shows the failure instead of a half-made row.
void mark_failed(const std::string& row_id, const std::string& text) {
  // A failed update is only logged, because the caller is already returning the error that ended
  // the run and that one must not be replaced.
  if (auto s = db::update_transcript_error(row_id, text); !s)
    spdlog::warn("Could not record the failed recipe run on its transcript: {}", s.error());
}

// Polls the prediction until it leaves "starting" and "processing".
Result<ReplicatePrediction> await_prediction(const PipelineServices& s, ReplicatePrediction p) {
  // The answer passed in is looked at first, so a prediction that has already finished is returned
  // without a sleep or another request.
  while (p.status == "starting" || p.status == "processing") {
    s.client.clock.sleep(kWhisperxPollInterval);
    ZEL_TRY(next, cloud::get_replicate_prediction(s.client, p.id));
    p = std::move(next);
  }
  // Any other final status is an error that carries the status, for example "prediction failed".
  if (p.status != "succeeded") return err(fmt::format("prediction {}", p.status));
  return p;
}

}  // namespace

// Flattens the segments into one word list ordered by start time. Output of an unexpected shape
// gives an empty list, not an error, and entries that are not objects are skipped one by one.
std::vector<TranscriptWord> whisperx_words(const json::Value& output) {
  std::vector<TranscriptWord> words;
  auto segments = output.is_object() ? output.find("segments") : output.end();
  if (!output.is_object() || segments == output.end() || !segments->is_array()) return words;
  for (const auto& seg : *segments) {
    if (!seg.is_object()) continue;
    double seg_start = number_of(seg, "start").value_or(0.0);
    // Without an end the segment has zero length, so words spread over it would all fall on its
    // start.
    double seg_end = number_of(seg, "end").value_or(seg_start);
    auto seg_speaker = text_of(seg, "speaker");
    auto list = seg.find("words");
    // The presence of the array decides, not its content: a segment with an empty "words" list
    // adds nothing, and its "text" is not consulted.
    if (list != seg.end() && list->is_array()) {
      for (const auto& w : *list) {
        if (!w.is_object()) continue;
        // Trimming matters because the full text is later joined with single spaces; " Hello"
        // would otherwise bring a second one.
        std::string text = trim_ascii(text_of(w, "word").value_or(text_of(w, "text").value_or("")));
        if (text.empty()) continue;
        double start = number_of(w, "start").value_or(seg_start);
        // Asks for the segment's end again instead of using seg_end, which may have fallen back to
        // the segment's start. With a segment start of 2.0, no ends and a word start of 3.5, the
        // word ends at 3.5, not at 2.0.
        double end = number_of(w, "end").value_or(number_of(seg, "end").value_or(start));
        auto speaker = text_of(w, "speaker");
        auto confidence = number_of(w, "confidence");
        if (!confidence) confidence = number_of(w, "score");
        // A word's own speaker wins over the segment's; with neither, the word has no speaker and
        // is left out of the speaker count.
        words.push_back(make_word(std::move(text), start, end, speaker ? speaker : seg_speaker, confidence));
      }
      continue;
    }
    // A segment without word timings: its text spread evenly over its span.
    auto text = text_of(seg, "text");
    if (!text) continue;
    std::vector<std::string> tokens;
    std::string cur;
    // Splits at ASCII blanks only. The bytes of a multi-byte UTF-8 character never match one, so
    // such characters stay whole.
    for (char c : *text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!cur.empty()) tokens.push_back(std::move(cur));
        // After the move the content of cur is unspecified, so it is cleared before it collects
        // the next token.
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    if (!cur.empty()) tokens.push_back(std::move(cur));
    // Guards the division against zero tokens and keeps the step from going negative. Four tokens
    // from 10.0 to 12.0 get a step of 0.5 and start at 10.0, 10.5, 11.0 and 11.5.
    double step = tokens.empty() ? 0.0 : std::max(0.0, seg_end - seg_start) / static_cast<double>(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      double start = seg_start + static_cast<double>(i) * step;
      // The last token takes the segment's end itself, so rounding in the multiplication cannot
      // move it.
      double end = i + 1 == tokens.size() ? seg_end : seg_start + static_cast<double>(i + 1) * step;
      words.push_back(make_word(tokens[i], start, end, seg_speaker, std::nullopt));
    }
  }
  // Stable, because words without a time of their own share their segment's start and must keep
  // their spoken order.
  std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return words;
}

// Fills logs and steps as it goes, so after an error the caller still holds what was reached: a
// failure in step 2 leaves the result of step 1 in steps. Returns the words as a JSON array.
Result<json::Value> run_transcription_pipeline(const PipelineServices& s, const json::Value& input,
                                               std::vector<StepLogEntry>& logs, std::vector<StepResult>& steps) {
  // Step 1: the first recording as MP3, on a new row.
  auto step1 = Clock::now();
  logs.push_back(entry("info", kStep1Id, kStep1Name, fmt::format("Executing step 1/2: {}", kStep1Name),
                       {{"stepId", kStep1Id}, {"stepName", kStep1Name}}));
  auto files_r = json::from_value<std::vector<AudioLocation>>(input);
  if (!files_r) return err(fmt::format("Failed to parse input as AudioLocationArray: {}", files_r.error()));
  std::vector<AudioLocation> files = files_r.take();
  spdlog::info("Processing {} audio files", files.size());
  std::string row_id = new_uuid();
  std::string created_at = rfc3339_now();
  // Checked before the database is opened, so an empty request leaves no row behind; front() below
  // also relies on it.
  if (files.empty()) return err("No audio files provided");
  // Only this recording is converted and transcribed; the others show up just in inputFileCount.
  // The reference points into files, which must stay unchanged until the last use in step 2.
  const AudioLocation& first = files.front();
  {
    // The block ends the connection's lifetime before the conversion starts, so it is not held
    // open during that work.
    auto conn = db::open_database();
    if (!conn) return err(db::db_error_text(conn.take_error()));
    ZEL_CHECK(db::to_status(db::ensure_simple_transcripts_schema(*conn)));
    auto ins = db::insert_transcript(*conn, {.id = row_id,
                                             .filename = first.fileName,
                                             .status = "CONVERTING_AUDIO",
                                             .created_at = created_at,
                                             .duration = first.duration.value_or(0.0)});
    // Uses plain err, since without the insert there is no row to mark as failed.
    if (!ins) return err(fmt::format("Failed to insert initial transcript row: {}", db::db_error_text(ins.take_error())));
  }
  // From here on a failure is also recorded on the row.
  auto fail = [&](std::string text) -> Err {
    // The row is marked first, because the next line moves the text away.
    mark_failed(row_id, text);
    return err(std::move(text));
  };
  auto mp3 = s.convert_to_mp3(first.filePath, row_id);
  if (!mp3) return fail(mp3.error());
  int64_t step1_time = elapsed_ms(step1);
  {
    auto conn = db::open_database();
    if (!conn) return fail(db::db_error_text(conn.take_error()));
    auto up = db::mark_transcript_transcribed(*conn, row_id);
    if (!up) return fail(fmt::format("Failed to update transcript status: {}", db::db_error_text(up.take_error())));
  }
  // Measured again after the database update, so processingTime includes it while executionTime
  // covers the work up to the end of the conversion.
  int64_t step1_processing = elapsed_ms(step1);
  steps.push_back(StepResult{std::string(kStep1Id), std::string(kStep1Name), true, step1_time, "AudioLocationArray",
                             "AudioLocation", std::nullopt,
                             json::Value{{"inputFileCount", files.size()}, {"processingTime", step1_processing}}});
  logs.push_back(entry("info", kStep1Id, kStep1Name, fmt::format("Step completed successfully: {}", kStep1Name),
                       {{"executionTime", step1_time}, {"inputFileCount", files.size()}, {"stepId", kStep1Id}}));

  // Step 2: upload, predict, wait, take the recognised words.
  auto step2 = Clock::now();
  logs.push_back(entry("info", kStep2Id, kStep2Name, fmt::format("Executing step 2/2: {}", kStep2Name),
                       {{"stepId", kStep2Id}, {"stepName", kStep2Name}}));
  spdlog::info("Starting transcription for: {}", first.fileName);
  // Tested before the upload, so a missing version ends the run without sending the recording.
  if (s.whisperx_version.empty()) return fail("WhisperX model version not configured");
  auto url = cloud::upload_file_to_replicate(s.client, *mp3);
  if (!url) return fail(url.error());
  cloud::CreatePredictionArgs args{*url, std::nullopt, s.whisperx_version, "", "", "", std::nullopt};
  auto created = cloud::create_replicate_prediction(s.client, args);
  if (!created) return fail(created.error());
  auto done = await_prediction(s, created.take());
  if (!done) return fail(done.error());
  // A succeeded prediction without output is read as a null value, which yields no words and lets
  // the run go on to completion.
  std::vector<TranscriptWord> words = whisperx_words(done->output.value_or(json::Value()));
  // A set counts each label once: words by A, B and A give a speakerCount of 2.
  std::set<std::string> speakers;
  for (const auto& w : words)
    if (w.speaker) speakers.insert(*w.speaker);
  int64_t step2_time = elapsed_ms(step2);
  int64_t step2_processing = elapsed_ms(step2);
  steps.push_back(StepResult{std::string(kStep2Id), std::string(kStep2Name), true, step2_time, "AudioLocation",
                             "WordJsonArray", std::nullopt,
                             json::Value{{"processingTime", step2_processing},
                                         {"speakerCount", speakers.size()},
                                         {"wordCount", words.size()}}});
  logs.push_back(entry("info", kStep2Id, kStep2Name, fmt::format("Step completed successfully: {}", kStep2Name),
                       {{"executionTime", step2_time},
                        {"speakerCount", speakers.size()},
                        {"stepId", kStep2Id},
                        {"wordCount", words.size()}}));

  // Completion: the words and step results on the row.
  auto conn = db::open_database();
  if (!conn) return fail(db::db_error_text(conn.take_error()));
  std::string full_text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) full_text += ' ';
    full_text += words[i].word;
  }
  std::string raw_json = json::to_json(words);
  // Serialised only now, when both steps have been added, so the row holds the results of the
  // whole run.
  std::string step_json = json::to_json(steps);
  std::string completed_at = rfc3339_now();
  auto fin = db::complete_transcript(*conn, row_id, completed_at, full_text, raw_json, step_json);
  if (!fin) return fail(fmt::format("Failed to finalise transcript row: {}", db::db_error_text(fin.take_error())));
  // Starts as an explicit array so that a recording without words returns an empty list rather
  // than null.
  json::Value data = json::Value::array();
  for (const auto& w : words) data.push_back(transcript_word_to_value(w));
  return data;
}

// Reports failure in two ways: an unknown recipe is an error of the call itself, while a failed
// run returns a normal result with success false, the error text and the logs and steps gathered
// so far.
Result<RecipeExecutionResult> execute_recipe(const PipelineServices& s, const RecipeExecutionRequest& request) {
  spdlog::info("Executing recipe: {}", request.recipeId);
  std::string execution_id = request.executionId
                                 ? *request.executionId
                                 : fmt::format("exec_{}_{}", static_cast<int64_t>(std::time(nullptr)), new_uuid());
  auto run_clock = Clock::now();
  RecipeExecutionResult result;
  result.executionId = execution_id;
  result.logs.push_back(entry("info", std::nullopt, std::nullopt,
                              fmt::format("Starting recipe execution: {}", request.recipeId),
                              {{"executionId", execution_id}, {"recipeId", request.recipeId}}));
  bool standard = request.recipeId == kStandardRecipeId;
  // Both known ids lead to the same pipeline; the flag only picks the wording of the closing log
  // entry. Returning here drops the log entry made above, as no result is handed back.
  if (!standard && request.recipeId != kDefaultRecipeId) {
    std::string text = fmt::format("Unknown recipe: {}", request.recipeId);
    spdlog::error("{}", text);
    return err(text);
  }
  auto data = run_transcription_pipeline(s, request.input, result.logs, result.stepResults);
  // Set before the branches because both closing log entries include it.
  result.executionTime = elapsed_ms(run_clock);
  if (data) {
    result.success = true;
    result.data = data.take();
    result.logs.push_back(entry("info", std::nullopt, std::nullopt,
                                standard ? "Standard recipe execution completed successfully"
                                         : "Recipe execution completed successfully",
                                {{"executionTime", result.executionTime}, {"totalSteps", result.stepResults.size()}}));
  } else {
    result.success = false;
    result.error = data.error();
    result.logs.push_back(entry("error", std::nullopt, std::nullopt,
                                fmt::format("{}: {}",
                                            standard ? "Standard recipe execution failed" : "Recipe execution failed",
                                            data.error()),
                                {{"error", data.error()}, {"executionTime", result.executionTime}}));
  }
  return result;
}

}  // namespace zel::intake
