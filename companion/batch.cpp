// Builders of the sync batch.
#include "companion/batch.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "companion/requests.hpp"
#include "model/hash.hpp"
#include "model/text.hpp"

namespace zel::companion {

namespace {

// Cuts after n characters and not after n bytes, so a multi-byte character is not split. For
// "héllo" and n = 2, i moves by 1 and then by 2, and the result is the three bytes of "hé".
std::string first_scalars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const Utf8Char c = decode_utf8(s, i);
    // An invalid byte counts as one character and moves one byte on, so the loop makes progress on
    // broken text too.
    i += c.valid ? c.len : 1;
    ++count;
  }
  return std::string(s.substr(0, i));
}

// A null column, a blank one and one that doesn't parse all give nullopt. A column holding the
// JSON text null is different: it gives a value that is null.
std::optional<json::Value> json_column(const std::optional<std::string>& col) {
  if (!col || is_blank(*col)) return std::nullopt;
  return parse_json_text(*col);
}

// JSON has no form for NaN or infinity.
json::Value number_or_null(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(nullptr); }

json::Value text_or_null(const std::optional<std::string>& s) {
  if (!s || is_blank(*s)) return nullptr;
  return *s;
}

// The file-name part of a path: trailing separators and "." components ignored, ".." none.
std::optional<std::string> file_name_of(std::string_view path) {
  std::string p(path);
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Cutting "/." can uncover another separator, so the loop starts over: "/a/b/./" becomes
    // "/a/b/.", then "/a/b", and the name is "b".
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) p.resize(p.size() - 2);
    else if (p == ".") return std::nullopt;
    else break;
  }
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // The root path "/" ends here with an empty name.
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

}  // namespace

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

std::optional<json::Value> parse_json_text(std::string_view text) {
  auto v = json::parse(trim_unicode(text));
  if (!v) return std::nullopt;
  return v.take();
}

uint64_t stable_hash(std::string_view text) { return stable_text_hash(text); }

// The prefix is not part of the hash, so ids of one text with different prefixes share the same
// number.
std::string stable_id(std::string_view prefix, std::string_view text) {
  return fmt::format("{}_{}", prefix, stable_hash(text));
}

// Case is ignored for ASCII letters, so "transcribed" gives HUMAN_EDITING and "error" gives
// FAILED. Any status not listed, the empty one included, becomes PROCESSING.
std::string map_sync_status(std::string_view status) {
  std::string up(status);
  for (auto& c : up)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (up == "ERROR" || up == "FAILED") return "FAILED";
  if (up == "PENDING" || up == "COMPLETED" || up == "CANCELLED" || up == "HUMAN_EDITING" || up == "EDIT_COMPLETED")
    return up;
  if (up == "TRANSCRIBED") return "HUMAN_EDITING";
  return "PROCESSING";
}

QuarnSyncSourceFile sync_source_file_for(const TranscriptRecord& row) {
  QuarnSyncSourceFile f;
  f.projectId = std::string(kSyncProjectId);
  f.createdAt = row.createdAt;
  // The choice depends on presence, not content: fileUrl is used only when sourceFilePath is null.
  const std::optional<std::string>& chosen = row.sourceFilePath ? row.sourceFilePath : row.fileUrl;
  if (chosen && !is_blank(*chosen)) {
    const std::string& path = *chosen;
    f.id = stable_id("sf", path);
    // Computed from the path text like the id; the file's content is not read.
    f.checksum = stable_id("ck", path);
    f.filePath = path;
    std::error_code ec;
    // The error_code form doesn't throw, so a file that is gone, or an address in place of a path,
    // gives size 0.
    auto size = std::filesystem::file_size(path, ec);
    f.fileSize = ec ? 0 : int64_t(size);
    auto name = file_name_of(path);
    f.filename = name ? *name : "unknown";
    f.format = "unknown";
    if (name) {
      size_t dot = name->rfind('.');
      // A leading dot is no extension: ".env" stays "unknown", while "talk.MP3" gives "mp3".
      if (dot != std::string::npos && dot != 0) {
        f.format = ascii_lower(name->substr(dot + 1));
      }
    }
  } else {
    // Without a path, the ids come from the row id, so they stay the same for a transcript from
    // one batch to the next.
    const std::string text = "tx:" + row.id;
    f.id = stable_id("sf", text);
    f.checksum = stable_id("ck", text);
    f.filePath = "(no local file) " + row.id;
    f.fileSize = 0;
    f.filename = row.filename;
    f.format = "unknown";
  }
  return f;
}

json::Value push_project_to_value(const QuarnSyncProject& p) {
  json::Value v = json::Value::object();
  v["createdAt"] = p.createdAt;
  v["description"] = p.description ? json::Value(*p.description) : json::Value(nullptr);
  v["id"] = p.id;
  v["name"] = p.name;
  v["updatedAt"] = p.updatedAt;
  return v;
}

json::Value push_audio_file_to_value(const QuarnSyncSourceFile& f) {
  json::Value v = json::Value::object();
  v["channels"] = f.channels ? json::Value(*f.channels) : json::Value(nullptr);
  v["checksum"] = f.checksum;
  v["createdAt"] = f.createdAt;
  // A missing duration and a non-finite one both end up as null; the key itself stays.
  v["duration"] = f.duration ? number_or_null(*f.duration) : json::Value(nullptr);
  v["filePath"] = f.filePath;
  v["fileSize"] = f.fileSize;
  v["filename"] = f.filename;
  v["format"] = f.format;
  v["id"] = f.id;
  v["projectId"] = f.projectId;
  v["sampleRate"] = f.sampleRate ? json::Value(*f.sampleRate) : json::Value(nullptr);
  return v;
}

json::Value build_sync_transcript_entry(const TranscriptRecord& r, const std::string& source_file_id) {
  json::Value v = json::Value::object();
  // The helpers ending in _if leave the key out when the column has nothing usable, whereas
  // text_or_null keeps the key with a null. The two are not interchangeable, since the receiver
  // sees different objects.
  auto text_if = [&](const char* key, const std::optional<std::string>& col) {
    if (col && !is_blank(*col)) v[key] = *col;
  };
  auto json_if = [&](const char* key, const std::optional<std::string>& col) {
    if (auto parsed = json_column(col)) v[key] = std::move(*parsed);
  };
  auto real_if = [&](const char* key, const std::optional<double>& col) {
    // A NaN column is present, so its key is written with null.
    if (col) v[key] = number_or_null(*col);
  };
  auto int_if = [&](const char* key, const std::optional<int32_t>& col) {
    if (col) v[key] = *col;
  };
  text_if("caseTitle", r.caseTitle);
  json_if("channelConfig", r.channelConfig);
  json_if("channelFiles", r.channelFiles);
  json_if("costByStageJson", r.costByStageJson);
  v["createdAt"] = r.createdAt;
  json_if("currentWordsJson", r.rawJson);
  v["id"] = r.id;
  text_if("lastAiUsageAt", r.lastAiUsageAt);
  v["llmScrubbed"] = text_or_null(r.llmScrubbed);
  v["llmText"] = text_or_null(r.llmText);

  // Metadata: the case metadata object (or an empty one) with the duration and a text preview.
  json::Value meta = json::Value::object();
  // Turned off when the stored metadata is JSON but not an object, because keys can't be added to
  // a list or a number. Such a value is passed on as it is.
  bool extend = true;
  if (auto parsed = json_column(r.caseMetadata)) {
    if (parsed->is_object()) meta = std::move(*parsed);
    else {
      meta = std::move(*parsed);
      extend = false;
    }
  }
  if (extend) {
    // These two keys replace stored ones of the same name.
    if (r.duration) meta["durationSec"] = number_or_null(*r.duration);
    if (r.fullText && !is_blank(*r.fullText)) meta["fullTextPreview"] = first_scalars(*r.fullText, 500);
  }
  // Null and {} are left out, but an empty list is still sent.
  if (!meta.is_null() && !(meta.is_object() && meta.empty())) v["metadata"] = std::move(meta);

  // The title is trimmed here, though caseTitle above carries it as stored.
  v["name"] = r.caseTitle && !is_blank(*r.caseTitle) ? std::string(trim_unicode(*r.caseTitle)) : r.filename;
  json_if("notesJson", r.paragraphsJson);
  real_if("progressPercent", r.progressPercent);
  v["projectId"] = std::string(kSyncProjectId);
  v["renderedText"] = text_or_null(r.renderedText);
  text_if("reviewerStatus", r.reviewerStatus);
  text_if("scheduledStartAt", r.scheduledStartAt);
  v["sourceFileId"] = source_file_id;
  v["status"] = map_sync_status(r.status);
  real_if("totalAiCostUsd", r.totalAiCostUsd);
  real_if("totalAsrCostUsd", r.totalAsrCostUsd);
  int_if("totalInputTokens", r.totalInputTokens);
  real_if("totalLlmCostUsd", r.totalLlmCostUsd);
  int_if("totalOutputTokens", r.totalOutputTokens);
  // A row that is not completed reports its creation time as its last update.
  v["updatedAt"] = r.completedAt && !is_blank(*r.completedAt) ? *r.completedAt : r.createdAt;
  v["version"] = 1;
  int_if("wordCountFinal", r.wordCountFinal);
  int_if("wordCountInitial", r.wordCountInitial);
  return v;
}

bool remember_usage_event_id(const json::Value* id, std::set<std::string>& seen) {
  // Events without a text id can't be compared, so each of them is sent and nothing is remembered.
  if (!id || !id->is_string()) return true;
  // insert reports whether the id was new: the first "e1" gives true, a second one false.
  return seen.insert(id->get<std::string>()).second;
}

json::Value sync_user_settings_value(std::optional<int64_t> debug_console, const std::optional<std::string>& prompt) {
  json::Value v = json::Value::object();
  // An absent setting counts as off, just like 0.
  v["debugConsole"] = debug_console.has_value() && *debug_console != 0;
  if (prompt && !is_blank(*prompt)) v["defaultPromptId"] = std::string(trim_unicode(*prompt));
  return v;
}

const std::vector<std::string>& usage_event_columns() {
  // Built once on the first call; callers share the list by reference.
  static const std::vector<std::string> cols = {
      "id", "clientEventId", "createdAt", "transcriptId", "executionId", "stepResultId", "recipeIdSnapshot",
      "stepIdSnapshot", "stepOrder", "kind", "provider", "model", "inputTokens", "outputTokens", "totalTokens",
      "audioSecondsBilled", "costUsd", "externalRequestId", "providerStatus", "providerCreatedAt",
      "providerStartedAt", "providerCompletedAt", "metadata", "idempotencyKey", "sourceDevice", "usageStage"};
  return cols;
}

}  // namespace zel::companion
