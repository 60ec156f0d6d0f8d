// The transcript table's writes on a real database file: the word save.
#include "db/transcripts.hpp"

#include <gtest/gtest.h>

#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

class TranscriptTextTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
    exec("INSERT INTO simple_transcripts (id, filename, status, created_at, completed_at, full_text, raw_json, "
         "rendered_text) VALUES ('t1', 'a.mp3', 'COMPLETED', '2026-01-01T00:00:00+00:00', 'old', 'old', '[1]', 'old')");
  }
  struct Row {
    std::optional<std::string> completed_at, full_text, raw_json, rendered_text, status;
  };
  Row row(const std::string& id) {
    auto c = raw();
    auto st = c.prepare("SELECT completed_at, full_text, raw_json, rendered_text, status FROM simple_transcripts WHERE id = ?1");
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->bind_all({std::string_view(id)}).ok());
    EXPECT_TRUE(st->step().value());
    return Row{st->opt_text(0).take(), st->opt_text(1).take(), st->opt_text(2).take(), st->opt_text(3).take(),
               st->opt_text(4).take()};
  }
};

TEST_F(TranscriptTextTest, StoresTheTextsAsGivenWithANewCompletionTime) {
  struct Case {
    const char* name;
    std::string full_text;
    std::string raw_json;
    std::optional<std::string> rendered;
    std::string expected_rendered;
  };
  const Case cases[] = {
      {"rendered text given", "Hello world", R"([ {"word":"Hello"} ,{"word":"world"}])", std::string("Hello, world."),
       "Hello, world."},
      {"rendered text defaults to the full text", "Hello world", "[]", std::nullopt, "Hello world"},
      {"empty full text stays a text", "", "null", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(update_transcript_data("t1", c.full_text, c.raw_json, c.rendered).ok());
    Row r = row("t1");
    EXPECT_EQ(r.full_text, c.full_text);
    EXPECT_EQ(r.raw_json, c.raw_json);  // exactly as passed, not rewritten
    EXPECT_EQ(r.rendered_text, c.expected_rendered);
    EXPECT_EQ(r.status, "COMPLETED");
    ASSERT_TRUE(r.completed_at.has_value());
    EXPECT_NE(*r.completed_at, "old");
    EXPECT_EQ(r.completed_at->substr(r.completed_at->size() - 6), "+00:00");
  }
}

TEST_F(TranscriptTextTest, RefusesTextThatIsNotJsonAndIgnoresUnknownIds) {
  auto bad = update_transcript_data("t1", "x", "", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid raw_json: EOF while parsing a value at line 1 column 0");
  auto trailing = update_transcript_data("t1", "x", "[1] 2", std::nullopt);
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error().rfind("Invalid raw_json: ", 0), 0u);
  EXPECT_EQ(row("t1").full_text, "old");

  EXPECT_TRUE(update_transcript_data("nobody", "x", "[]", std::nullopt).ok());
  EXPECT_EQ(row("t1").full_text, "old");
}

}  // namespace
}  // namespace zel::intake
