// Built-in recipe descriptors as the page receives them.
#include "intake/recipes.hpp"

#include <gtest/gtest.h>

namespace zel::intake {
namespace {

// Pins the descriptors to their exact JSON text, so a changed value, key name or order fails, and
// checks that lookup by id agrees with the list.
TEST(Recipes, ListIsTheTwoBuiltInsInTheirWrittenForm) {
  const std::string expected =
      R"([{"id":"default-transcription","name":"Default Transcription Pipeline",)"
      R"("description":"Convert audio files to MP3 and transcribe using WhisperX","inputType":"AudioLocationArray",)"
      R"("outputType":"WordJsonArray","costEstimate":0.01,"executionTimeout":300000},)"
      R"({"id":"standard-transcription","name":"Standard Transcription Pipeline",)"
      R"("description":"Full pipeline with 4-channel split, activity scanning, and multi-channel controls",)"
      R"("inputType":"AudioLocationArray","outputType":"WordJsonArray","costEstimate":0.015,)"
      R"("executionTimeout":360000}])";
  EXPECT_EQ(json::to_json(list_recipes()), expected);
  // A second call must give the same text, as listing leaves nothing behind.
  EXPECT_EQ(json::to_json(list_recipes()), expected);
}

TEST(Recipes, LookupIsExact) {
  auto standard = get_recipe("standard-transcription");
  ASSERT_TRUE(standard.has_value());
  EXPECT_EQ(*standard, list_recipes()[1]);
  EXPECT_EQ(get_recipe("default-transcription"), list_recipes()[0]);
  // Near misses: wrong case, a space before or after, an empty id and a part of a name must all
  // find nothing.
  for (const char* id : {"Default-transcription", " default-transcription", "standard-transcription ", "", "full"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(get_recipe(id), std::nullopt);
  }
  // A missing recipe is written as JSON null.
  EXPECT_EQ(json::to_json(get_recipe("nope")), "null");
}

}  // namespace
}  // namespace zel::intake
