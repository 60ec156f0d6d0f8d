// The native recipe runner against the loopback prediction-service fake and a real database.
#include "intake/pipeline.hpp"

#include <gtest/gtest.h>

#include "db/kv_settings.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "db/user_settings.hpp"
#include "intake/services.hpp"
#include "intake/test_audio.hpp"
#include "tests/fakes/prediction_fake.hpp"

namespace zel::intake {
namespace {

namespace fs = std::filesystem;
using fakes::PredictionFake;

// Runs whole recipes through execute_recipe, with real audio conversion and a real database, while
// a loopback fake answers as the prediction service. A test builds services aimed at the fake and
// a list of recordings, runs a recipe, then compares up to three views of the run: the answer with
// its logs and step results, the transcript row read back by SQL, and the requests the fake
// received. The fixture first puts the table, a user token and a tone in place, as the runs depend
// on them. Extracting words from a prediction's output is tested on its own, without the fixture.
class PipelineTest : public db::testing::DbTest {
 protected:
  // The base set-up has to come first, since the folder and the database used here come from it.
  // The space in the recording's name is deliberate input: it must survive conversion and upload,
  // where a test looks for it.
  void SetUp() override {
    DbTest::SetUp();
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
    UserSettings settings;
    settings.replicateToken = "r8_user";
    ASSERT_TRUE(db::update_user_settings(settings).ok());
    wav_ = temp() / "court one.wav";
    ASSERT_TRUE(intake::testing::make_tone(wav_, 0.5));
  }
  // Starts from the program's own services and swaps what a test must control: the address, the
  // wait between polls, which becomes a no-op so that no run sleeps, and a model version that can
  // be searched for in the request body.
  PipelineServices services() {
    PipelineServices s = default_pipeline_services();
    s.client.base_url = fake_.base_url();
    s.client.clock = cloud::PollClock{[] { return std::chrono::steady_clock::now(); }, [](auto) {}};
    s.whisperx_version = "whisperx-test-version";
    return s;
  }
  // Each entry points at the same tone but has its own file name, "court 0.wav", "court 1.wav" and
  // so on, so the name on a row tells which entry was used. Without a duration the key is left
  // out, not set to null.
  json::Value input(size_t n = 1, bool with_duration = true) {
    json::Value list = json::Value::array();
    for (size_t i = 0; i < n; ++i) {
      json::Value loc = {{"filePath", wav_.string()},
                         {"fileName", "court " + std::to_string(i) + ".wav"},
                         {"fileSize", 32000},
                         {"format", "wav"},
                         {"createdAt", "2026-03-02T09:05:07+00:00"}};
      if (with_duration) loc["duration"] = 12.5;
      list.push_back(loc);
    }
    return list;
  }
  RecipeExecutionRequest request(std::string recipe, json::Value in, std::optional<std::string> exec = std::nullopt) {
    return RecipeExecutionRequest{std::move(recipe), std::move(in), std::move(exec), std::nullopt};
  }
  struct Row {
    std::string filename, status;
    std::optional<double> duration;
    std::optional<std::string> full_text, raw_json, rendered_text, step_results, error_message;
  };
  // The column numbers follow the SELECT list and the field order of Row, so the three must change
  // together. A statement that cannot be prepared gives an empty list, just as an empty table
  // does.
  std::vector<Row> rows() {
    auto c = raw();
    auto st = c.prepare(
        "SELECT filename, status, duration, full_text, raw_json, rendered_text, step_results, error_message FROM "
        "simple_transcripts");
    std::vector<Row> out;
    if (!st.ok()) return out;
    while (st->step().value())
      out.push_back(Row{st->text(0).take(), st->text(1).take(), st->opt_real(2).take(), st->opt_text(3).take(),
                        st->opt_text(4).take(), st->opt_text(5).take(), st->opt_text(6).take(),
                        st->opt_text(7).take()});
    return out;
  }
  std::vector<std::string> messages(const RecipeExecutionResult& r) {
    std::vector<std::string> out;
    for (const auto& e : r.logs) out.push_back(e.level + " " + e.message);
    return out;
  }

  PredictionFake fake_;
  fs::path wav_;
};

// Three recordings go in but only the first is transcribed: there is a single row, named after
// entry 0, while the log still reports an input count of 3.
TEST_F(PipelineTest, RunConvertsTranscribesAndStoresTheRecognisedWords) {
  auto r = execute_recipe(services(), request("default-transcription", input(3), "run-7"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->success) << r->error.value_or("");
  EXPECT_EQ(r->executionId, "run-7");
  // The answer's data comes out with its keys in alphabetical order, while the row's raw_json
  // below begins with start, end and word. Both are compared as text, so a change of key order
  // fails the test even when the words are the same.
  EXPECT_EQ(json::write(*r->data),
            R"([{"confidence":0.913,"end":0.512,"isCorrected":false,"isFiller":false,"punctuation":"",)"
            R"("speaker":"SPEAKER_00","start":0.031,"tokenOrigin":"whisperx","word":"Hello"},)"
            R"({"confidence":0.874,"end":1.254,"isCorrected":false,"isFiller":false,"punctuation":"",)"
            R"("speaker":"SPEAKER_00","start":0.6,"tokenOrigin":"whisperx","word":"world."}])");
  EXPECT_EQ(messages(*r), (std::vector<std::string>{
                              "info Starting recipe execution: default-transcription",
                              "info Executing step 1/2: Audio to MP3 Converter",
                              "info Step completed successfully: Audio to MP3 Converter",
                              "info Executing step 2/2: WhisperX Transcription",
                              "info Step completed successfully: WhisperX Transcription",
                              "info Recipe execution completed successfully",
                          }));
  // The indexes follow the message list above: 0 is the start, 2 and 4 are the completed steps, 5
  // is the closing entry.
  EXPECT_EQ(r->logs[0].data, (json::Value{{"executionId", "run-7"}, {"recipeId", "default-transcription"}}));
  EXPECT_EQ(r->logs[2].data->at("inputFileCount"), 3);
  EXPECT_EQ(r->logs[4].data->at("wordCount"), 2);
  EXPECT_EQ(r->logs[5].data->at("totalSteps"), 2);
  ASSERT_EQ(r->stepResults.size(), 2u);
  EXPECT_EQ(r->stepResults[0].stepId, "audio-to-mp3");
  EXPECT_EQ(r->stepResults[1].outputType, "WordJsonArray");

  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].filename, "court 0.wav");
  EXPECT_EQ(all[0].status, "COMPLETED");
  EXPECT_EQ(all[0].duration, 12.5);
  EXPECT_EQ(all[0].full_text, "Hello world.");
  EXPECT_EQ(all[0].rendered_text, "Hello world.");
  EXPECT_EQ(
      all[0].raw_json,
      R"([{"start":0.031,"end":0.512,"word":"Hello","speaker":"SPEAKER_00","confidence":0.913,"punctuation":"",)"
      R"("isFiller":false,"isCorrected":false,"tokenOrigin":"whisperx"},{"start":0.6,"end":1.254,"word":"world.",)"
      R"("speaker":"SPEAKER_00","confidence":0.874,"punctuation":"","isFiller":false,"isCorrected":false,)"
      R"("tokenOrigin":"whisperx"}])");
  // The row keeps the same step results as the answer, so the two must be written from the same
  // list.
  EXPECT_EQ(all[0].step_results, json::to_json(r->stepResults));

  // What the service saw: the converted MP3 uploaded with the user's token, then the prediction.
  auto reqs = fake_.requests();
  // At least three requests: the upload, the creation of the prediction and one poll. The number
  // of polls is left open, which is why the last one is taken with back().
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/v1/files");
  EXPECT_EQ(reqs[0].header("Authorization"), "Token r8_user");
  // The uploaded name comes from the recording's path, "court one.wav" with a new extension, and
  // not from the entry's fileName, "court 0.wav".
  EXPECT_NE(reqs[0].body.find("filename=\"court one.mp3\""), std::string::npos);
  EXPECT_EQ(reqs[1].target, "/v1/predictions");
  EXPECT_NE(reqs[1].body.find(R"("version":"whisperx-test-version")"), std::string::npos) << reqs[1].body;
  EXPECT_EQ(reqs.back().target, "/v1/predictions/pred2");
}

// Leaves out both the execution id and the duration, so this run also covers their defaults.
TEST_F(PipelineTest, StandardRecipeDiffersOnlyInItsClosingMessage) {
  auto r = execute_recipe(services(), request("standard-transcription", input(1, false)));
  ASSERT_TRUE(r.ok() && r->success) << (r.ok() ? r->error.value_or("") : r.error());
  EXPECT_EQ(r->logs.back().message, "Standard recipe execution completed successfully");
  EXPECT_EQ(r->executionId.rfind("exec_", 0), 0u);
  // A generated id has a fixed length of 5 + 10 + 1 + 36 = 52 characters, the first five being the
  // prefix checked above.
  EXPECT_EQ(r->executionId.size(), 5 + 10 + 1 + 36);
  // An entry without a duration is stored as 0.0, not as NULL.
  EXPECT_EQ(rows().at(0).duration, 0.0);
}

// A failure inside a run is still an ok Result: `success` is false, there is no data, and the same
// text appears in the answer, in the last log entry and, if a row was made, on that row.
TEST_F(PipelineTest, FailuresEndTheRunWithTheirText) {
  struct Case {
    const char* name;
    json::Value in;
    std::function<void(PredictionFake&)> setup;
    std::string error;                      // exact, or a prefix when ending with "…"
    size_t steps;                           // step results before the failure
    std::optional<std::string> row_status;  // none: no row is made
  };
  // A null input stands for the fixture's normal one-entry list. The first two cases fail on their
  // input, before any step result or row exists; the other three fail in transcription, after the
  // conversion has added its one step result.
  const Case cases[] = {
      {"empty list", json::Value::array(), [](PredictionFake&) {}, "No audio files provided", 0, std::nullopt},
      {"not a list", json::Value{{"filePath", "/a"}}, [](PredictionFake&) {},
       "Failed to parse input as AudioLocationArray: invalid type: map, expected a sequence", 0, std::nullopt},
      {"prediction failed", json::Value(), [](PredictionFake& f) { f.set_outcome("failed", "CUDA out of memory"); },
       "prediction failed", 1, "ERROR"},
      {"upload refused", json::Value(),
       [](PredictionFake& f) { f.script("POST", "/v1/files", fakes::ScriptedReply::answer(401, "no")); },
       "File upload failed: 401 Unauthorized - no", 1, "ERROR"},
      {"service unreachable", json::Value(),
       [](PredictionFake& f) { f.script("POST", "/v1/predictions", fakes::ScriptedReply::dropped()); }, "HTTP error: …",
       1, "ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM simple_transcripts");
    // A new fake for each case keeps scripted replies and outcomes from reaching the next one. The
    // services must then be pointed at it, because services() aims at the fixture's fake.
    PredictionFake fake;
    c.setup(fake);
    auto s = services();
    s.client.base_url = fake.base_url();
    auto r = execute_recipe(s, request("default-transcription", c.in.is_null() ? input() : c.in));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->success);
    EXPECT_FALSE(r->data.has_value());
    std::string_view want = c.error;
    std::string got = r->error.value_or("");
    // The ellipsis takes three bytes in UTF-8, hence the 3. For "HTTP error: …" the text is 15
    // bytes long and its first 12 must open the error; the rest depends on the network library's
    // wording.
    if (want.size() > 3 && want.substr(want.size() - 3) == "…") {
      EXPECT_EQ(got.rfind(want.substr(0, want.size() - 3), 0), 0u) << got;
    } else {
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(r->stepResults.size(), c.steps);
    EXPECT_EQ(r->logs.back().level, "error");
    EXPECT_EQ(r->logs.back().message, "Recipe execution failed: " + got);
    auto all = rows();
    if (!c.row_status) {
      EXPECT_TRUE(all.empty());
      // A normal run has its first completed step as the third entry. Here the third is already
      // the error, so the run ended before any step completed.
      EXPECT_EQ(r->logs.size(), 3u);
    } else {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].status, *c.row_status);
      EXPECT_EQ(all[0].error_message, got);
      EXPECT_EQ(all[0].raw_json, std::nullopt);  // nothing recognised, nothing stored
    }
  }
}

// Two kinds of failure: an unknown id is an error Result that leaves no row and sends no request,
// while a missing token is an answer carrying an error text. The capital D shows that ids are
// matched with case.
TEST_F(PipelineTest, UnknownRecipeAndMissingTokenFail) {
  auto unknown = execute_recipe(services(), request("Default-transcription", input()));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown recipe: Default-transcription");
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(fake_.requests().empty());

  // Removing the settings row takes away the token that SetUp stored. The services are built again
  // afterwards.
  exec("DELETE FROM user_settings");
  auto r = execute_recipe(services(), request("default-transcription", input()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->error, "Replicate token not configured");
  EXPECT_TRUE(fake_.requests().empty());
}

// The program's own services, as the command uses them: only the service address differs.
TEST_F(PipelineTest, DefaultServicesTranscribeAShortMp3WithTheBuiltInModelVersion) {
  fs::path mp3 = zel::testing::make_mp3_tone(temp() / "hearing.mp3", 1.0);
  // Built by hand because input() describes the WAV tone, and this test needs a recording that is
  // MP3 from the start.
  json::Value in = json::Value::array();
  in.push_back({{"filePath", mp3.string()},
                {"fileName", "hearing.mp3"},
                {"fileSize", static_cast<int64_t>(fs::file_size(mp3))},
                {"format", "mp3"},
                {"createdAt", "2026-03-02T09:05:07+00:00"}});
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string version;
  };
  // The order matters: the setting is not cleared between cases, so the one that expects no stored
  // value has to run first. A blank value counts as absent, and " owner/whisperx:v2 " loses its
  // outer spaces.
  const Case cases[] = {
      {"built in", std::nullopt, "84d2ad2d6194fe98a17d2b60bef1c7f910c46b2f6fd38996ca457afd9c8abfcb"},
      {"blank setting", "  ", "84d2ad2d6194fe98a17d2b60bef1c7f910c46b2f6fd38996ca457afd9c8abfcb"},
      {"setting", " owner/whisperx:v2 ", "owner/whisperx:v2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM simple_transcripts");
    if (c.stored) {
      ASSERT_TRUE(db::save_setting("whisperx.modelVersion", *c.stored).ok());
    }
    PredictionFake fake;
    // Has to follow save_setting, since the model version is read once, while the services are
    // being built.
    PipelineServices s = default_pipeline_services();
    s.client.base_url = fake.base_url();
    s.client.clock = cloud::PollClock{[] { return std::chrono::steady_clock::now(); }, [](auto) {}};
    auto r = execute_recipe(s, request("default-transcription", in));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->success) << r->error.value_or("");
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status, "COMPLETED");
    EXPECT_EQ(all[0].full_text, "Hello world.");
    auto reqs = fake.requests();
    ASSERT_GE(reqs.size(), 2u);
    // Request 0 is the upload and request 1 creates the prediction. The quotes on both sides make
    // the match exact, so an untrimmed version would fail.
    EXPECT_NE(reqs[1].body.find(R"("version":")" + c.version + R"(")"), std::string::npos) << reqs[1].body;
  }
}

// The first segment has only text, so its words share the segment's time evenly. The second has
// word entries: one with spaces to trim and a score, an empty one that is dropped, and one using
// the "text" and "confidence" keys. That gives 2 + 2 = 4 words, sorted by start although the later
// segment comes first.
TEST(WhisperxWords, SegmentsWithAndWithoutWordTimings) {
  json::Value out = {{"segments",
                      {{{"start", 2.0}, {"end", 3.0}, {"text", " later two"}, {"speaker", "S1"}},
                       {{"start", 0.0},
                        {"end", 1.0},
                        {"speaker", "S0"},
                        {"words",
                         {{{"word", " Hi "}, {"start", 0.1}, {"end", 0.4}, {"score", 0.5}},
                          {{"word", ""}, {"start", 0.5}},
                          {{"text", "there"}, {"speaker", "S9"}, {"confidence", 0.7}}}}}}}};
  auto words = whisperx_words(out);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0].word, "there");  // no start of its own: the segment's, 0.0
  EXPECT_EQ(words[0].speaker, "S9");
  EXPECT_EQ(words[0].confidence, 0.7);
  EXPECT_EQ(words[1].word, "Hi");
  // This word names no speaker and takes the segment's, while "there" above keeps its own S9.
  EXPECT_EQ(words[1].speaker, "S0");
  EXPECT_EQ(words[1].confidence, 0.5);
  EXPECT_EQ(words[2].word, "later");
  // Two words over 2.0 to 3.0 get half a second each: "later" ends at 2.5 and "two" at 3.0.
  EXPECT_EQ(words[2].end, 2.5);
  EXPECT_EQ(words[3].word, "two");
  EXPECT_EQ(words[3].end, 3.0);
  // Output that is not an object gives no words instead of an error.
  EXPECT_TRUE(whisperx_words(json::Value("text")).empty());
}

}  // namespace
}  // namespace zel::intake
