// The program's command table held against the list of every command with its mode and arguments.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"

namespace zel::app {
namespace {

// Holds the program's command table against a hand-written list, in both directions. One test
// walks the table and looks each entry up in the list by name, another walks the list and asks the
// table for each name, so neither side can gain or lose a command alone. A third checks the list's
// own names, and the last compares the JSON manifest with the table's entries. The tests that need
// a table build a new one, and the list they share is constant, so they can run in any order.
struct Listed {
  const char* name;
  Mode mode;
  // Order counts, because arguments are compared by position. Entries the program supplies itself
  // are listed too: a command registered with arg::App{} has the key "app" and the kind "`app`",
  // although the registration names no key.
  std::vector<ArgSpec> args;
};

// The expected side of the comparison, written out by hand rather than taken from the
// registrations, so a change of mode, key or kind has to be made in both places. For example,
// arg::OptSmallInt{"channelIndex"} on extract_audio_segment stands here as {"channelIndex",
// "optional small integer"}. Lookups go by name, so the order of the rows does not affect the
// tests.
const std::vector<Listed>& listed() {
  // Built once, on the first call, and kept until the program ends. The lookup map in the first
  // test stores pointers to these rows and relies on them staying in place.
  static const std::vector<Listed> rows = {
    {"append_transcript_timing_event", Mode::Sync, {{"id", "text"}, {"eventJson", "text"}}},
    {"append_usage_trace_log", Mode::Sync, {{"line", "text"}, {"transcriptId", "optional text"}}},
    {"clear_local_database", Mode::Sync, {}},
    {"compute_and_save_all_channel_peaks", Mode::Async, {{"transcriptId", "text"}, {"channelPaths", "text list"}, {"maxBinsPerChannel", "optional integer"}}},
    {"compute_and_save_waveform_peaks", Mode::Async, {{"app", "`app`"}, {"transcriptId", "text"}, {"filePath", "text"}, {"maxBins", "optional integer"}}},
    {"compute_stitched_waveform_peaks_for_mix_chunks", Mode::Async, {{"chunkFilePaths", "text list"}, {"channelIndex", "small integer"}, {"binsPerChunk", "optional integer"}}},
    {"compute_waveform_peaks_for_channel", Mode::Async, {{"filePath", "text"}, {"channelIndex", "small integer"}, {"maxBins", "optional integer"}}},
    {"concatenate_audio_files", Mode::Async, {{"filePaths", "text list"}}},
    {"convert_m4a_to_mp3", Mode::Async, {{"filePath", "text"}, {"transcriptId", "optional text"}}},
    {"convert_trm_to_mp3", Mode::Async, {{"filePath", "text"}, {"transcriptId", "optional text"}}},
    {"copy_file_to_uploads", Mode::Async, {{"sourcePath", "text"}}},
    {"create_replicate_prediction", Mode::Async, {{"audioUrl", "text"}, {"webhookUrl", "optional text"}, {"modelVersion", "text"}, {"apiToken", "text"}, {"hfToken", "text"}, {"prompt", "text"}, {"caseMetadata", "optional text"}}},
    {"delete_file", Mode::Sync, {{"path", "text"}}},
    {"delete_saved_recipe", Mode::Sync, {{"id", "text"}}},
    {"delete_transcript", Mode::Sync, {{"id", "text"}}},
    {"enqueue_waveform_peaks_for_transcript", Mode::Async, {{"app", "`app`"}, {"transcriptId", "text"}, {"filePath", "optional text"}}},
    {"ensure_trm_playback_assets", Mode::Async, {{"app", "`app`"}, {"transcriptId", "text"}}},
    {"execute_recipe", Mode::Async, {{"request", "record"}}},
    {"export_channel_with_gain", Mode::Async, {{"filePath", "text"}, {"channelIndex", "small integer"}, {"gain", "number"}}},
    {"export_transcript_to_zel_package", Mode::Async, {{"transcriptId", "text"}}},
    {"extract_audio_segment", Mode::Async, {{"filePath", "text"}, {"startSec", "number"}, {"endSec", "number"}, {"channelIndex", "optional small integer"}}},
    {"ffprobe_audio", Mode::Async, {{"filePath", "text"}}},
    {"get_all_transcripts", Mode::Sync, {}},
    {"get_audio_chunks", Mode::Sync, {{"transcriptId", "text"}}},
    {"get_audio_prep_job", Mode::Sync, {{"manager", "`manager`"}, {"jobId", "text"}}},
    {"get_file_size", Mode::Sync, {{"filePath", "text"}}},
    {"get_recipe", Mode::Async, {{"recipeId", "text"}}},
    {"get_replicate_prediction", Mode::Async, {{"predictionId", "text"}}},
    {"get_saved_recipe", Mode::Sync, {{"id", "text"}}},
    {"get_setting", Mode::Sync, {{"key", "text"}}},
    {"get_transcript", Mode::Sync, {{"id", "text"}}},
    {"get_transcript_list", Mode::Sync, {}},
    {"get_user_settings", Mode::Sync, {}},
    {"get_waveform_peaks", Mode::Sync, {{"transcriptId", "text"}}},
    {"get_zel_data_path_for_audio", Mode::Sync, {{"audioPath", "text"}}},
    {"jobs_cancel", Mode::Sync, {{"manager", "`manager`"}, {"jobId", "text"}}},
    {"jobs_status", Mode::Sync, {{"manager", "`manager`"}, {"transcriptId", "text"}}},
    {"list_recipes", Mode::Async, {}},
    {"list_saved_recipes", Mode::Sync, {}},
    {"list_trm_files_in_directory", Mode::Sync, {{"dirPath", "text"}}},
    {"open_path_in_default_app", Mode::Async, {{"path", "text"}}},
    {"open_transcript_from_zel_package", Mode::Async, {{"app", "`app`"}, {"zelPath", "text"}}},
    {"parse_fls_metadata", Mode::Async, {{"flsPath", "text"}}},
    {"plugin:event|listen", Mode::Sync, {}},
    {"plugin:event|unlisten", Mode::Sync, {}},
    {"plugin:fs|exists", Mode::Sync, {{"path", "text"}}},
    {"plugin:fs|mkdir", Mode::Sync, {{"path", "text"}, {"options", "optional mkdir options"}}},
    {"plugin:fs|read_dir", Mode::Sync, {{"path", "text"}}},
    {"plugin:fs|read_file", Mode::Sync, {{"path", "text"}}},
    {"plugin:fs|read_text_file", Mode::Sync, {{"path", "text"}}},
    {"probe_adjacent_zel_data", Mode::Sync, {{"paths", "text list"}}},
    {"process_audio_files", Mode::Async, {{"app", "`app`"}, {"request", "record"}}},
    {"quarn_clear_api_key", Mode::Sync, {}},
    {"quarn_get_api_key", Mode::Sync, {}},
    {"quarn_get_base_url", Mode::Sync, {}},
    {"quarn_get_status", Mode::Async, {}},
    {"quarn_get_sync_diagnostics", Mode::Sync, {}},
    {"quarn_link_device", Mode::Async, {{"deviceName", "optional text"}}},
    {"quarn_open_browser", Mode::Sync, {{"url", "text"}}},
    {"quarn_poll_link", Mode::Async, {{"pollUrl", "text"}}},
    {"quarn_push_local_transcripts", Mode::Async, {}},
    {"quarn_run_initial_sync", Mode::Async, {}},
    {"quarn_set_base_url", Mode::Sync, {{"url", "text"}}},
    {"quarn_store_api_key", Mode::Sync, {{"key", "text"}}},
    {"read_text_file", Mode::Sync, {{"filePath", "text"}}},
    {"read_zel_data_file", Mode::Sync, {{"audioPath", "text"}}},
    {"remix_with_channel_boosts", Mode::Async, {{"filePath", "text"}, {"boosts", "number list"}}},
    {"run_replicate_llm", Mode::Async, {{"systemPrompt", "text"}, {"userText", "text"}, {"modelVersion", "optional text"}}},
    {"save_audio_chunks", Mode::Sync, {{"transcriptId", "text"}, {"chunks", "record list"}}},
    {"save_docx_file_with_dialog", Mode::Async, {{"content", "text"}, {"defaultFileName", "text"}}},
    {"save_saved_recipe", Mode::Sync, {{"input", "record"}}},
    {"save_setting", Mode::Sync, {{"key", "text"}, {"value", "text"}}},
    {"save_text_file_with_dialog", Mode::Async, {{"content", "text"}, {"defaultFileName", "text"}, {"fileExtension", "optional text"}}},
    {"save_waveform_peaks", Mode::Sync, {{"transcriptId", "text"}, {"bins", "integer"}, {"duration", "number"}, {"peaksMin", "text"}, {"peaksMax", "text"}}},
    {"segment_audio_file", Mode::Async, {{"filePath", "text"}, {"segmentSeconds", "optional count"}, {"transcriptId", "optional text"}}},
    {"select_directory", Mode::Async, {}},
    {"select_files", Mode::Async, {}},
    {"split_audio_channels", Mode::Async, {{"app", "`app`"}, {"filePath", "text"}, {"transcriptId", "optional text"}}},
    {"start_audio_prep_job", Mode::Async, {{"app", "`app`"}, {"filePaths", "text list"}, {"transcriptId", "optional text"}}},
    {"take_pending_zel_open_paths", Mode::Sync, {{"state", "`state`"}}},
    {"update_transcript_activity_analysis", Mode::Sync, {{"id", "text"}, {"activityAnalysis", "text"}}},
    {"update_transcript_audio_analysis", Mode::Sync, {{"id", "text"}, {"audioAnalysis", "text"}}},
    {"update_transcript_case_metadata", Mode::Sync, {{"id", "text"}, {"caseMetadata", "text"}}},
    {"update_transcript_channel_config", Mode::Sync, {{"id", "text"}, {"channelConfig", "text"}}},
    {"update_transcript_channel_files", Mode::Sync, {{"id", "text"}, {"channelFiles", "text"}}},
    {"update_transcript_channel_peaks", Mode::Sync, {{"id", "text"}, {"channelPeaksJson", "text"}}},
    {"update_transcript_channel_volume_data", Mode::Sync, {{"id", "text"}, {"channelVolumeData", "text"}}},
    {"update_transcript_chunk_progress", Mode::Sync, {{"id", "text"}, {"chunkProgress", "text"}}},
    {"update_transcript_compare_text", Mode::Sync, {{"id", "text"}, {"compareText", "text"}}},
    {"update_transcript_data", Mode::Async, {{"id", "text"}, {"fullText", "text"}, {"rawJson", "text"}, {"renderedText", "optional text"}}},
    {"update_transcript_error", Mode::Sync, {{"id", "text"}, {"errorMessage", "text"}}},
    {"update_transcript_file_url", Mode::Sync, {{"id", "text"}, {"fileUrl", "text"}}},
    {"update_transcript_match_percent", Mode::Sync, {{"id", "text"}, {"matchPercent", "text"}}},
    {"update_transcript_overtalk_regions", Mode::Sync, {{"id", "text"}, {"overtalkRegions", "text"}}},
    {"update_transcript_paragraphs", Mode::Sync, {{"id", "text"}, {"paragraphsJson", "text"}}},
    {"update_transcript_review_metadata", Mode::Sync, {{"id", "text"}, {"caseTitle", "patch text"}, {"scheduledStartAt", "patch text"}, {"reviewerStatus", "patch text"}, {"progressPercent", "patch number"}, {"notesJson", "patch text"}, {"selectionHistoryJson", "patch text"}, {"checkpointsJson", "patch text"}}},
    {"update_transcript_status", Mode::Sync, {{"id", "text"}, {"status", "text"}}},
    {"update_transcript_step_results", Mode::Sync, {{"id", "text"}, {"stepResults", "text"}}},
    {"update_transcript_usage_ledger", Mode::Sync, {{"id", "text"}, {"usageEvents", "text"}, {"totalAiCostUsd", "optional number"}, {"totalInputTokens", "optional small integer"}, {"totalOutputTokens", "optional small integer"}, {"lastAiUsageAt", "optional text"}, {"totalAsrCostUsd", "optional number"}, {"totalLlmCostUsd", "optional number"}, {"costByStageJson", "optional text"}}},
    {"update_transcript_word_counts", Mode::Sync, {{"id", "text"}, {"initial", "integer"}, {"finalCount", "integer"}}},
    {"update_user_settings", Mode::Sync, {{"settings", "record"}}},
    {"upload_file_to_replicate", Mode::Async, {{"filePath", "text"}}},
    {"write_zel_data_file", Mode::Sync, {{"audioPath", "text"}, {"jsonContent", "text"}}},  };
  return rows;
}

// Checks in the direction from table to list: an entry the list lacks fails here, while a listed
// command missing from the table goes unnoticed and is left to HoldsEveryCommand. The ASSERT
// checks end the whole test, so entries after the first unknown name or wrong argument count are
// not looked at in that run. The EXPECT checks report and go on.
TEST(CommandTable, EveryEntryHasItsListedModeAndArguments) {
  auto table = build_command_table();
  std::map<std::string, const Listed*> by_name;
  // A name listed twice would leave the later row in the map without a complaint.
  // NamesAreUniqueAndOfTheirLengths is what catches that.
  for (const auto& l : listed()) by_name[l.name] = &l;
  for (const Entry* e : table->entries()) {
    auto it = by_name.find(e->name);
    // Has to stop the test rather than just report, since the next lines dereference the iterator.
    ASSERT_NE(it, by_name.end()) << "not a command of the program: " << e->name;
    EXPECT_EQ(e->mode, it->second->mode) << e->name;
    // Guards the loop below, which indexes both lists with the same counter and would read past
    // the shorter one if the sizes differed.
    ASSERT_EQ(e->args.size(), it->second->args.size()) << e->name;
    for (size_t i = 0; i < e->args.size(); ++i) {
      EXPECT_EQ(e->args[i].key, it->second->args[i].key) << e->name;
      EXPECT_EQ(e->args[i].kind, it->second->args[i].kind) << e->name << " " << e->args[i].key;
    }
  }
}

// Looks at the list alone and builds no table. Since the other tests tie the table to the list,
// the rules on names reach the registered commands through them.
TEST(CommandTable, NamesAreUniqueAndOfTheirLengths) {
  std::set<std::string> seen;
  for (const auto& l : listed()) {
    std::string n = l.name;
    // insert reports false in its second member when the name is already in the set, so the second
    // copy of a name is the one that fails.
    EXPECT_TRUE(seen.insert(n).second) << n;
    // The lower bound is met exactly by get_recipe, with 10 characters.
    EXPECT_GE(n.size(), 10u) << n;
    // The upper bound is met exactly by compute_stitched_waveform_peaks_for_mix_chunks, with 46
    // characters.
    EXPECT_LE(n.size(), 46u) << n;
    // Cuts gaps into the range of 10 to 46: with the two bounds above, the lengths left are 10 to
    // 35, 37 and 46. So update_transcript_activity_analysis passes with 35 and
    // enqueue_waveform_peaks_for_transcript with 37, while a new name of 36 or 40 characters
    // fails.
    EXPECT_TRUE(n.size() != 36 && (n.size() < 38 || n.size() > 45)) << n;
  }
}

// Commands whose bodies have not landed yet. The list may only shrink: a command that lands must
// leave it, and every other command must be in the table.
const std::set<std::string>& not_yet_landed() {
  // With no names in the set, pending is false for each command in HoldsEveryCommand, and a listed
  // command without a registration fails there.
  static const std::set<std::string> names = {
  };
  return names;
}

// Checks in the direction from list to table. The two expectations together demand that exactly
// one of present and pending holds: neither means a command was lost, both means the pending list
// is out of date. Mode and arguments are not compared here.
TEST(CommandTable, HoldsEveryCommand) {
  auto table = build_command_table();
  for (const auto& l : listed()) {
    bool present = table->find(l.name) != nullptr;
    bool pending = not_yet_landed().count(l.name) > 0;
    EXPECT_TRUE(present || pending) << "no body for " << l.name;
    EXPECT_FALSE(present && pending) << l.name << " has landed: take it off the pending list";
  }
}

// The manifest the page's tests check their service functions against says what the table says.
TEST(CommandTable, ManifestListsEveryEntryWithItsModeAndArguments) {
  // Stays in scope for the whole test, because entries() gives pointers to entries and not copies
  // of them.
  auto table = build_command_table();
  std::string text = command_manifest(*table);
  // Malformed text makes parse throw, which the test framework reports as a failure of this test.
  auto manifest = nlohmann::json::parse(text);
  ASSERT_TRUE(manifest.is_array());
  auto entries = table->entries();
  // Must hold before the loop, which uses one index for both sides. It also means that the
  // manifest may neither leave out an entry nor add one.
  ASSERT_EQ(manifest.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Pairs by position, so the manifest has to follow the order of entries(), not just hold the
    // same commands.
    const auto& m = manifest[i];
    const Entry& e = *entries[i];
    // at() throws when the key is missing, so an absent field fails the test instead of passing as
    // an empty value.
    EXPECT_EQ(m.at("name"), e.name);
    EXPECT_EQ(m.at("mode"), e.mode == Mode::Sync ? "sync" : "async") << e.name;
    // Besides the count, this proves that "args" exists. The loop below reads it with [] on a
    // constant object, which is valid for existing keys only.
    ASSERT_EQ(m.at("args").size(), e.args.size()) << e.name;
    for (size_t a = 0; a < e.args.size(); ++a) {
      EXPECT_EQ(m["args"][a].at("key"), e.args[a].key) << e.name;
      EXPECT_EQ(m["args"][a].at("kind"), e.args[a].kind) << e.name;
    }
  }
  // Compares raw text because parsing loses what is pinned here: the order of the fields (name,
  // mode, args) and the absence of spaces. It also fixes which command comes first. The database
  // area registers get_transcript before append_transcript_timing_event, so the manifest's order
  // is not that of registration. The closing comma requires a second entry.
  const std::string head =
      R"([{"name":"append_transcript_timing_event","mode":"sync","args":[{"key":"id","kind":"text"},{"key":"eventJson","kind":"text"}]},)";
  // substr cuts at the end of the text, so a manifest shorter than the head gives a failed
  // comparison and not an exception.
  EXPECT_EQ(text.substr(0, head.size()), head);
}

}  // namespace
}  // namespace zel::app
