// The saved recipe store: ids, time stamps, ordering, updates and lenient descriptions.
#include "db/saved_recipes.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

using testing::DbTest;

// Exercises the recipe store from outside: saves and lists go through helpers that turn a failed
// call into a test failure, and raw SQL plants column values the public calls would not write.
// `save` sends an empty list as row JSON, since no test depends on its content. `listed` reduces
// the list to names in the order received, which is how the tests observe sorting by update time.
class SavedRecipesTest : public DbTest {
 protected:
  SavedRecipe save(std::optional<std::string> id, std::string name, std::optional<std::string> description = {}) {
    auto r = save_saved_recipe(SaveSavedRecipeInput{std::move(id), std::move(name), std::move(description), "[]"});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.take() : SavedRecipe{};
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    auto list = list_saved_recipes();
    EXPECT_TRUE(list.ok());
    if (list.ok())
      for (const auto& s : *list) out.push_back(s.name);
    return out;
  }
};

TEST(Rfc3339Test, UsesTheFewestExactFractionDigitsAndANumericOffset) {
  EXPECT_EQ(rfc3339_utc(1741079727, 0), "2025-03-04T09:15:27+00:00");
  EXPECT_EQ(rfc3339_utc(1741079727, 123000000), "2025-03-04T09:15:27.123+00:00");
  EXPECT_EQ(rfc3339_utc(1741079727, 123456000), "2025-03-04T09:15:27.123456+00:00");
  // Seven digits would hold this value, but the widths go in steps of three, so it is padded to
  // nine.
  EXPECT_EQ(rfc3339_utc(1741079727, 123456700), "2025-03-04T09:15:27.123456700+00:00");
}

TEST_F(SavedRecipesTest, NewRecipesGetVersion4IdsAndStampsAndComeNewestFirst) {
  EXPECT_TRUE(list_saved_recipes()->empty());
  SavedRecipe a = save(std::nullopt, "A");
  // The fixed 4 is the UUID version, and [89ab] is the digit whose top two bits are the variant
  // 10.
  EXPECT_TRUE(std::regex_match(a.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(a.createdAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  EXPECT_EQ(a.createdAt, a.updatedAt);
  EXPECT_EQ(json::to_json(a), "{\"id\":\"" + a.id + "\",\"name\":\"A\",\"description\":null,\"rowsJson\":\"[]\","
                                  "\"createdAt\":\"" + a.createdAt + "\",\"updatedAt\":\"" + a.updatedAt + "\"}");

  SavedRecipe b = save(std::string(), "B");  // an empty id asks for a new one
  EXPECT_NE(b.id, a.id);
  EXPECT_EQ(listed(), (std::vector<std::string>{"B", "A"}));
  SavedRecipe a2 = save(a.id, "A2", "desc");
  // Updating A moves it ahead of B, which shows that the order follows updatedAt and not
  // createdAt.
  EXPECT_EQ(listed(), (std::vector<std::string>{"A2", "B"}));
  EXPECT_EQ(a2.createdAt, a.createdAt);
  // This compares text, the same way the list query sorts.
  EXPECT_GT(a2.updatedAt, a.updatedAt);
  EXPECT_EQ(a2.description, "desc");
  EXPECT_FALSE(save(a.id, "A3").description.has_value());  // an update without one clears it
}

TEST_F(SavedRecipesTest, ClientIdsReadsAndDeletes) {
  SavedRecipe c = save("my-id", "");
  EXPECT_EQ(c.id, "my-id");
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(get_saved_recipe("my-id").value()->id, "my-id");
  EXPECT_FALSE(get_saved_recipe("nope").value().has_value());
  ASSERT_TRUE(delete_saved_recipe("my-id").ok());
  // The second delete finds no row and must still succeed.
  ASSERT_TRUE(delete_saved_recipe("my-id").ok());
  EXPECT_FALSE(get_saved_recipe("my-id").value().has_value());
}

TEST_F(SavedRecipesTest, OnlyTheDescriptionIsReadLeniently) {
  save("r", "R");
  // A blob literal, because SQLite's TEXT columns turn numbers into text but store blobs
  // unchanged.
  exec("UPDATE saved_recipes SET description = x'00'");
  EXPECT_FALSE(get_saved_recipe("r").value()->description.has_value());
  EXPECT_TRUE(list_saved_recipes().ok());
  exec("UPDATE saved_recipes SET name = x'00'");
  // A bad name fails the single read, and it fails the whole list instead of dropping one entry.
  // The messages match because name is column 1 in both queries.
  EXPECT_EQ(get_saved_recipe("r").error(), "Invalid column type Blob at index: 1, name: name");
  EXPECT_EQ(list_saved_recipes().error(), "Invalid column type Blob at index: 1, name: name");
}

}  // namespace
}  // namespace zel::db
