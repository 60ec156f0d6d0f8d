// The settings, saved-recipe and audio chunk records: their keys, defaults and required fields.
#include "model/settings.hpp"

#include <gtest/gtest.h>

#include "model/chunks.hpp"

namespace zel {
namespace {

// Pins how records are read from and written to JSON: which keys may be missing, the exact error
// texts and the rules of the array form. read_error parses a text, reads it as T and returns
// either a success mark or the error, so one comparison covers a case. Tests that look at values
// keep the record instead. UserSettings may end its array early, while the other records read here
// need every position.
template <class T>
std::string read_error(const std::string& text) {
  // The text has to be well-formed JSON, because the parse result is unwrapped before the record
  // is read.
  auto r = json::from_value<T>(json::parse(text).value());
  return r.ok() ? "<ok>" : r.error();
}

TEST(UserSettingsRecordTest, EveryKeyIsOptionalAndTheOutputReadsBack) {
  auto empty = json::from_value<UserSettings>(json::parse("{}").value());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, UserSettings{});

  auto three = json::from_value<UserSettings>(json::parse(R"(["e", "r", "h"])").value());
  ASSERT_TRUE(three.ok()) << three.error();
  EXPECT_EQ(three->email, "e");
  EXPECT_EQ(three->hfToken, "h");
  EXPECT_FALSE(three->enableChunking);

  // The unknown key is ignored, and the negative number passes since only the type is checked.
  auto extra = json::from_value<UserSettings>(json::parse(R"({"quarnApiKey":"k","segmentSeconds":-5})").value());
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->segmentSeconds, -5);

  UserSettings full;
  full.email = "a";
  full.debugConsole = true;
  full.segmentSeconds = 600;
  full.regexRecipesJson = "[]";
  // Goes through the written text, so the fields left absent in full must also come back absent.
  auto back = json::from_value<UserSettings>(json::parse(json::to_json(full)).value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, full);
}

TEST(UserSettingsRecordTest, RejectsWhatTheRecordCannotHold) {
  // A flag may be missing but not null.
  EXPECT_EQ(read_error<UserSettings>(R"({"debugConsole":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_error<UserSettings>(R"({"segmentSeconds":600.0})"), "invalid type: floating point `600.0`, expected i64");
  EXPECT_EQ(read_error<UserSettings>(R"({"email":5})"), "invalid type: integer `5`, expected a string");
  // Sixteen positions at most.
  EXPECT_NE(read_error<UserSettings>(
                R"(["e",null,null,null,false,null,null,false,false,false,false,null,null,false,false,null,1])"),
            "<ok>");
}

TEST(SavedRecipeRecordTest, NameAndRowsAreRequired) {
  EXPECT_EQ(read_error<SaveSavedRecipeInput>(R"({"name":"n","rowsJson":"[]"})"), "<ok>");
  EXPECT_EQ(read_error<SaveSavedRecipeInput>(R"({"name":"n"})"), "missing field `rowsJson`");
  // Both required keys are missing here, and the error names the one that comes first in the field
  // list.
  EXPECT_EQ(read_error<SaveSavedRecipeInput>("{}"), "missing field `name`");
  EXPECT_EQ(read_error<SaveSavedRecipeInput>(R"({"name":null,"rowsJson":"[]"})"), "invalid type: null, expected a string");
  // Positions follow the field list, so null stands for the absent id and description.
  EXPECT_EQ(read_error<SaveSavedRecipeInput>(R"([null,"n",null,"[]"])"), "<ok>");
  EXPECT_EQ(read_error<SaveSavedRecipeInput>(R"(["a","b"])"), "invalid length 2, expected struct SaveSavedRecipeInput with 4 elements");
  EXPECT_EQ(json::to_json(SavedRecipeSummary{"i", "n", std::nullopt, "u"}),
            R"({"id":"i","name":"n","description":null,"updatedAt":"u"})");
}

TEST(AudioChunkRecordTest, RequiredFieldsTimesAndTheArrayForm) {
  auto c = json::from_value<AudioChunkInsert>(
      json::parse(R"({"channelIndex":0,"chunkIndex":1,"filePath":"p","globalStartSec":0,"globalEndSec":900,"durationSec":900})")
          .value());
  ASSERT_TRUE(c.ok()) << c.error();
  // Whole numbers are accepted for a floating-point field; the last check below shows that the
  // reverse is refused.
  EXPECT_EQ(c->globalEndSec, 900.0);
  EXPECT_FALSE(c->sourceFile.has_value());
  EXPECT_EQ(read_error<AudioChunkInsert>(R"({"chunkIndex":1,"filePath":"p","globalStartSec":0,"globalEndSec":9})"),
            "missing field `channelIndex`");
  // Six elements are too few even though the seventh field is optional; the next check passes by
  // giving it as null.
  EXPECT_EQ(read_error<AudioChunkInsert>(R"([0,1,"p",0,1,1])"),
            "invalid length 6, expected struct AudioChunkInsert with 7 elements");
  EXPECT_EQ(read_error<AudioChunkInsert>(R"([0,1,"p",0,1,1,null])"), "<ok>");
  EXPECT_EQ(read_error<AudioChunkInsert>(R"([1.0,1,"p",0,1,1,null])"), "invalid type: floating point `1.0`, expected i32");
}

}  // namespace
}  // namespace zel
