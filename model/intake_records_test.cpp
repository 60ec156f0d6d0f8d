// Request, recipe and prediction records: the points where they go beyond the common rules.
#include <gtest/gtest.h>

#include "model/intake.hpp"
#include "model/prediction.hpp"
#include "model/recipes.hpp"

namespace zel {
namespace {

// Checks how request, prediction and recipe records are read from JSON and written back. Requests
// go through from_value on a parsed value, whose errors carry no position; predictions are read
// straight from text, so their errors end with line and column. Expected output is compared as
// whole strings, which fixes key order, nulls and number spelling too. read_error turns a
// successful read into "<ok>", so an input that should have failed shows up as a plain text
// mismatch.
template <class T>
std::string read_error(const json::Value& v) {
  auto r = json::from_value<T>(v);
  return r.ok() ? "<ok>" : r.error();
}

TEST(IntakeRecords, AudioProcessingRequestSwitchesAndForms) {
  // Only the required keys are given: both switches fall back to false and the optional metadata
  // stays empty.
  auto r = json::from_value<AudioProcessingRequest>(json::parse(R"({"files":["/a.trm"],"metadata":{"knownSpeakers":[]}})").value());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->copySourceAudioToLibrary);
  EXPECT_FALSE(r->skipTrmBackgroundSplit);
  EXPECT_FALSE(r->metadata.judge.has_value());

  // The array form, matched by position. In the metadata "X" is fourth and so becomes judge, and
  // "" is seventh and becomes caseType. The outer array has three elements, so only the first
  // switch is set.
  auto arr = json::from_value<AudioProcessingRequest>(
      json::parse(R"([["/a.mp3"],[null,null,null,"X",null,null,"",["A"]],true])").value());
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_TRUE(arr->copySourceAudioToLibrary);
  EXPECT_FALSE(arr->skipTrmBackgroundSplit);
  EXPECT_EQ(arr->metadata.judge, "X");
  // An empty string counts as a present value and is not turned into an absent one.
  EXPECT_EQ(arr->metadata.caseType, "");

  // A switch may be missing but not null, and knownSpeakers is required even though the other
  // metadata is optional. The last case is an array one element short of the minimum of two; its
  // message still names all four.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"files":["/a"],"metadata":{"knownSpeakers":[]},"skipTrmBackgroundSplit":null})",
       "invalid type: null, expected a boolean"},
      {R"({"files":["/a"],"metadata":{}})", "missing field `knownSpeakers`"},
      {R"({"metadata":{"knownSpeakers":[]}})", "missing field `files`"},
      {R"({"files":["/a"],"metadata":null})", "invalid type: null, expected struct CaseMetadata"},
      {R"([["/a"]])", "invalid length 1, expected struct AudioProcessingRequest with 4 elements"},
  };
  for (const auto& [text, expected] : failures)
    EXPECT_EQ(read_error<AudioProcessingRequest>(json::parse(text).value()), expected) << text;
}

TEST(IntakeRecords, AudioLocationAndRecipeRequest) {
  auto loc = json::from_value<AudioLocation>(json::parse(
      R"({"filePath":"/a.mp3","fileName":"a.mp3","fileSize":-1,"format":"x","createdAt":"t","duration":3,"metadata":{"k":1}})")
                                                 .value());
  ASSERT_TRUE(loc.ok()) << loc.error();
  EXPECT_EQ(loc->fileSize, -1);
  EXPECT_EQ(loc->duration, 3.0);
  // 2.0 is whole in value but spelled as a floating point number, and the spelling decides: an
  // integer field refuses it.
  EXPECT_EQ(read_error<AudioLocation>(json::parse(
                R"({"filePath":"/a","fileName":"a","fileSize":2.0,"format":"x","createdAt":"t"})")
                                          .value()),
            "invalid type: floating point `2.0`, expected i64");

  // A null input satisfies the required key, while leaving the key out, as below, is an error.
  auto req = json::from_value<RecipeExecutionRequest>(json::parse(R"({"recipeId":"r","input":null})").value());
  ASSERT_TRUE(req.ok()) << req.error();
  EXPECT_TRUE(req->input.is_null());
  EXPECT_FALSE(req->executionId.has_value());
  EXPECT_EQ(read_error<RecipeExecutionRequest>(json::parse(R"({"recipeId":"r"})").value()), "missing field `input`");
}

TEST(PredictionRecords, ReadsEitherTimeStampSpelling) {
  // Besides the snake_case stamps this body has "input" and "urls", which the record does not
  // keep; they must be skipped without an error.
  const char* snake =
      R"({"id":"p","status":"succeeded","output":{"b":1,"a":2},"metrics":{"predict_time":1.5},"created_at":"c",)"
      R"("started_at":"s","completed_at":"d","input":{"x":1},"urls":{"get":"g"}})";
  const char* camel = R"({"id":"p","status":"succeeded","output":{"b":1,"a":2},"metrics":{"predict_time":1.5},)"
                      R"("createdAt":"c","startedAt":"s","completedAt":"d"})";
  // The record's own keys come in declared order and absent fields are written as null. Inside
  // output the keys are sorted, so b, a in the source becomes a, b.
  const std::string expected =
      R"({"id":"p","status":"succeeded","output":{"a":2,"b":1},"error":null,"metrics":{"predict_time":1.5},)"
      R"("usage":null,"createdAt":"c","startedAt":"s","completedAt":"d","requestId":null})";
  for (const char* body : {snake, camel}) {
    auto p = replicate_prediction_from_json(body);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(json::to_json(*p), expected);
  }
  // Four of the ten elements are enough in the array form; the other six are filled with null.
  auto short_form = replicate_prediction_from_json(R"(["p1","starting",null,null])");
  ASSERT_TRUE(short_form.ok()) << short_form.error();
  EXPECT_EQ(json::to_json(*short_form),
            R"({"id":"p1","status":"starting","output":null,"error":null,"metrics":null,"usage":null,)"
            R"("createdAt":null,"startedAt":null,"completedAt":null,"requestId":null})");
  // "CreatedAt" is neither of the two accepted spellings, so it is passed over like an unknown key
  // and the stamp stays empty.
  auto skipped = replicate_prediction_from_json(R"({"id":"p","status":"x","CreatedAt":"c"})");
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped->createdAt.has_value());
}

TEST(PredictionRecords, ReadingFailures) {
  // The columns show where each fault is noticed. A missing field is found at the closing brace:
  // {"id":"p"} is 10 characters long, hence column 10. A duplicate is reported at the end of the
  // repeated key, column 31, and a wrong type at the opening brace of the value, column 32. Three
  // array elements are one too few, and the eleventh is refused where it starts, at column 58.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"p"})", "missing field `status` at line 1 column 10"},
      {R"({"output":1})", "missing field `id` at line 1 column 12"},
      {R"({"id":"p","status":"a","status":"b"})", "duplicate field `status` at line 1 column 31"},
      {R"({"id":"p","status":"a","error":{}})", "invalid type: map, expected a string at line 1 column 32"},
      {R"(["p1","starting",null])", "invalid length 3, expected struct ReplicatePrediction with 10 elements at line 1 column 22"},
      {R"(["p1","starting",null,null,null,null,null,null,null,null,"x"])", "trailing characters at line 1 column 58"},
  };
  for (const auto& [body, expected] : cases) {
    auto p = replicate_prediction_from_json(body);
    EXPECT_EQ(p.ok() ? "<ok>" : p.error(), expected) << body;
  }
  // The extra "id" is ignored; only urls is needed.
  auto urls = json::from_text<UrlsResp>(R"({"urls":{"get":"https://x/f"},"id":"f"})");
  ASSERT_TRUE(urls.ok()) << urls.error();
  EXPECT_EQ(urls->urls.get, "https://x/f");
  // Column 12 is the last letter of null: the value has been consumed by the time its type is
  // refused.
  auto null_urls = json::from_text<UrlsResp>(R"({"urls":null})");
  EXPECT_EQ(null_urls.ok() ? "<ok>" : null_urls.error(), "invalid type: null, expected struct Urls at line 1 column 12");
}

TEST(RecipeRecords, WordFormsAndEmptyResults) {
  TranscriptWord w{0.0, 0.5, "Hello", "SPK_0", 0.95, "", false, false, "whisperx"};
  EXPECT_EQ(json::to_json(w),
            R"({"start":0.0,"end":0.5,"word":"Hello","speaker":"SPK_0","confidence":0.95,"punctuation":"",)"
            R"("isFiller":false,"isCorrected":false,"tokenOrigin":"whisperx"})");
  // The same word written by way of a json::Value comes out with its keys sorted, unlike the
  // declared order that to_json keeps.
  EXPECT_EQ(json::write(transcript_word_to_value(w)),
            R"({"confidence":0.95,"end":0.5,"isCorrected":false,"isFiller":false,"punctuation":"","speaker":"SPK_0",)"
            R"("start":0.0,"tokenOrigin":"whisperx","word":"Hello"})");
  // Empty braces leave the optional members without a value, and each is written as null instead
  // of being dropped. The times 1 and 2 are stored as doubles and so print as 1.0 and 2.0.
  EXPECT_EQ(json::to_json(TranscriptWord{1, 2, "x", {}, {}, {}, {}, {}, {}}),
            R"({"start":1.0,"end":2.0,"word":"x","speaker":null,"confidence":null,"punctuation":null,)"
            R"("isFiller":null,"isCorrected":null,"tokenOrigin":null})");
  // Only executionId is set: unset optional parts are written as null, but empty lists as [].
  RecipeExecutionResult empty;
  empty.executionId = "e";
  EXPECT_EQ(json::to_json(empty),
            R"({"success":false,"data":null,"error":null,"executionId":"e","executionTime":0,"stepResults":[],"logs":[]})");
  LlmRunResult llm;
  llm.text = "t";
  llm.predictionId = "p";
  llm.model = "m";
  EXPECT_EQ(json::to_json(llm),
            R"({"text":"t","predictionId":"p","metrics":null,"usage":null,"predictionStatus":null,)"
            R"("predictionCreatedAt":null,"predictionStartedAt":null,"predictionCompletedAt":null,)"
            R"("predictionError":null,"requestId":null,"model":"m"})");
}

}  // namespace
}  // namespace zel
