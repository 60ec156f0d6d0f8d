// The user's settings record and the saved-recipe records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "model/json/json.hpp"

namespace zel {

// The single local user's preferences and service tokens. Every key may be left out on reading:
// a text or segmentSeconds is then absent, a flag false.
struct UserSettings {
  // An absent text and an empty one are different values, and the comparison below keeps them
  // apart.
  std::optional<std::string> email;
  std::optional<std::string> replicateToken;
  std::optional<std::string> hfToken;
  std::optional<std::string> defaultPromptId;
  // A plain bool has no absent state: a missing key gives false, but an explicit null is rejected
  // on reading.
  bool debugConsole = false;
  std::optional<std::string> exportTemplate;
  std::optional<std::string> exportTemplateWord;
  bool exportBlankLineBetweenParagraphs = false;
  bool splitTrmChannels = false;
  bool enableChunking = false;
  bool prioritizeFirst20m = false;
  // Whole numbers are read without a range check, so -5 is accepted while 600.0 is refused as
  // floating point. Limits are up to whoever uses the value.
  std::optional<int64_t> segmentSeconds;
  std::optional<std::string> defaultRecipeId;
  bool enableSummariesGlossary = false;
  bool guessSpeakerNames = false;
  // Held as text and not parsed by this record, so reading the settings says nothing about whether
  // the content is valid JSON.
  std::optional<std::string> regexRecipesJson;
  // Covers every member, so a new one takes part in the comparison without further work.
  bool operator==(const UserSettings&) const = default;
};

// The argument of a recipe save: an empty or absent id asks for a new one.
struct SaveSavedRecipeInput {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> description;
  // The rows travel as one JSON text inside a string, so their quotes are escaped when the record
  // is written.
  std::string rowsJson;
};

// The stored form: unlike in the save argument, the id is not optional, and both time stamps are
// part of the record.
struct SavedRecipe {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string rowsJson;
  std::string createdAt;
  std::string updatedAt;
};

// Leaves out the rows and the creation time, so a list of recipes need not carry their content.
struct SavedRecipeSummary {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string updatedAt;
};

}  // namespace zel

template <>
struct zel::json::RecordInfo<zel::UserSettings> {
  using S = zel::UserSettings;
  static constexpr std::string_view name = "UserSettings";
  // Every key may be missing, and a short array form leaves the trailing fields at their defaults.
  static constexpr bool all_defaults = true;
  // The order is the array form's layout: three elements fill email, replicateToken and hfToken,
  // and the other thirteen keep their defaults. Insert a field in the middle and later positions
  // change meaning; a seventeenth element is refused.
  static inline const auto fields = std::make_tuple(
      field("email", &S::email), field("replicateToken", &S::replicateToken), field("hfToken", &S::hfToken),
      field("defaultPromptId", &S::defaultPromptId), field("debugConsole", &S::debugConsole),
      field("exportTemplate", &S::exportTemplate), field("exportTemplateWord", &S::exportTemplateWord),
      field("exportBlankLineBetweenParagraphs", &S::exportBlankLineBetweenParagraphs),
      field("splitTrmChannels", &S::splitTrmChannels),
      field("enableChunking", &S::enableChunking),
      field("prioritizeFirst20m", &S::prioritizeFirst20m), field("segmentSeconds", &S::segmentSeconds),
      field("defaultRecipeId", &S::defaultRecipeId),
      field("enableSummariesGlossary", &S::enableSummariesGlossary),
      field("guessSpeakerNames", &S::guessSpeakerNames), field("regexRecipesJson", &S::regexRecipesJson));
};

// Without all_defaults, name and rowsJson must be present. An object may omit id and description,
// but an array needs all four positions, with null for an absent one.
template <>
struct zel::json::RecordInfo<zel::SaveSavedRecipeInput> {
  using S = zel::SaveSavedRecipeInput;
  static constexpr std::string_view name = "SaveSavedRecipeInput";
  static inline const auto fields = std::make_tuple(field("id", &S::id), field("name", &S::name),
                                                    field("description", &S::description),
                                                    field("rowsJson", &S::rowsJson));
};

template <>
struct zel::json::RecordInfo<zel::SavedRecipe> {
  using S = zel::SavedRecipe;
  static constexpr std::string_view name = "SavedRecipe";
  static inline const auto fields =
      std::make_tuple(field("id", &S::id), field("name", &S::name), field("description", &S::description),
                      field("rowsJson", &S::rowsJson), field("createdAt", &S::createdAt),
                      field("updatedAt", &S::updatedAt));
};

// An absent description is written as null; its key is not dropped.
template <>
struct zel::json::RecordInfo<zel::SavedRecipeSummary> {
  using S = zel::SavedRecipeSummary;
  static constexpr std::string_view name = "SavedRecipeSummary";
  static inline const auto fields = std::make_tuple(field("id", &S::id), field("name", &S::name),
                                                    field("description", &S::description),
                                                    field("updatedAt", &S::updatedAt));
};
