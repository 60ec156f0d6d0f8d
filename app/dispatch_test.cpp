// Argument decoding and replies of the dispatcher: every kind, every failure text, patch states.
#include "app/dispatch.hpp"
#include "jobs/runtime.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

namespace zel::app {
namespace {

// Sends JSON arguments through the dispatcher and compares the whole reply text. The test table's
// bodies mostly echo what they received, so a wrongly decoded value or a swapped argument shows in
// the reply. The call() helper hides the difference between synchronous and asynchronous commands
// by waiting on a future. The fixture owns the state that the dispatcher refers to, and waits for
// the task pool before that state is destroyed. This record stands in for a structured argument
// and is described to the JSON layer just below.
struct Echo {
  std::string name;
  int32_t count = 0;
};

}  // namespace
}  // namespace zel::app

// A specialization has to be declared in a namespace that encloses the template, so the test's
// namespaces are closed around it. It must also come before the first use of Echo as a record
// argument.
template <>
struct zel::json::RecordInfo<zel::app::Echo> {
  // This name shows up in failure texts, as in "expected struct Echo".
  static constexpr std::string_view name = "Echo";
  // The order of the fields matters: the array form ["n",2] is matched by position, and replies
  // write name before count.
  static inline const auto fields =
      std::make_tuple(field("name", &zel::app::Echo::name), field("count", &zel::app::Echo::count));
};

namespace zel::app {
namespace {

// Text is put in quotes, so a present value "none" cannot be mistaken for an absent one.
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "none";
  if constexpr (std::is_same_v<T, std::string>) return "\"" + *v + "\"";
  else return std::to_string(*v);
}
// The state is settled before the value is read, since only a set patch carries a meaningful one.
// Doubles print with six decimals, so 12 appears as "set:12.000000".
template <class T>
std::string show(const Patch<T>& p) {
  if (p.is_keep()) return "keep";
  if (p.is_clear()) return "clear";
  if constexpr (std::is_same_v<T, std::string>) return "set:" + p.value;
  else return "set:" + std::to_string(p.value);
}

// A table whose bodies describe what they received, under names of the real table.
std::shared_ptr<CommandTable> test_table() {
  auto t = std::make_shared<CommandTable>();
  t->sync("get_transcript", [](std::string id) -> Result<std::string> { return "id=" + id; }, arg::Text{"id"});
  t->sync(
      "append_usage_trace_log",
      [](std::string line, std::optional<std::string> id) -> Result<std::string> { return line + "|" + show(id); },
      arg::Text{"line"}, arg::OptText{"transcriptId"});
  // The two integers are printed in the order they arrive, so "t:3,4" also proves that arguments
  // reach the body in table order.
  t->sync(
      "update_transcript_word_counts",
      [](std::string id, int64_t a, int64_t b) -> Result<std::string> {
        return id + ":" + std::to_string(a) + "," + std::to_string(b);
      },
      arg::Text{"id"}, arg::Integer{"initial"}, arg::Integer{"finalCount"});
  // A Status body has no value to write; its success reply would be "null".
  t->sync(
      "update_transcript_error", [](std::string id, std::string e) -> Status { return {}; }, arg::Text{"id"},
      arg::Text{"errorMessage"});
  // Adding the channel to the gain checks both in one number: channel 1 and the integer gain 2
  // give 3.0.
  t->sync(
      "export_channel_with_gain",
      [](std::string p, int32_t ch, double gain) -> Result<double> { return gain + ch; }, arg::Text{"filePath"},
      arg::SmallInt{"channelIndex"}, arg::Number{"gain"});
  t->sync(
      "segment_audio_file",
      [](std::string p, std::optional<uint32_t> s, std::optional<std::string> id) -> Result<std::string> {
        return show(s);
      },
      arg::Text{"filePath"}, arg::OptCount{"segmentSeconds"}, arg::OptText{"transcriptId"});
  t->sync(
      "remix_with_channel_boosts",
      [](std::string p, std::vector<double> b) -> Result<std::vector<double>> { return b; }, arg::Text{"filePath"},
      arg::NumberList{"boosts"});
  t->sync(
      "compute_and_save_all_channel_peaks",
      [](std::string id, std::vector<std::string> paths, std::optional<int64_t> bins) -> Result<std::string> {
        return std::to_string(paths.size()) + "/" + show(bins);
      },
      arg::Text{"transcriptId"}, arg::TextList{"channelPaths"}, arg::OptInteger{"maxBinsPerChannel"});
  // Both patches are shown side by side, so one reply can hold two different states, such as
  // "clear|set:12.000000".
  t->sync(
      "update_transcript_review_metadata",
      [](std::string id, Patch<std::string> title, Patch<double> pct) -> Result<std::string> {
        return show(title) + "|" + show(pct);
      },
      arg::Text{"id"}, arg::PatchText{"caseTitle"}, arg::PatchNumber{"progressPercent"});
  // The whole record is one argument under the key "input", and returning it also tests how it is
  // written.
  t->sync(
      "save_saved_recipe", [](Echo e) -> Result<Echo> { return e; }, arg::Record<Echo>{"input"});
  t->sync(
      "save_audio_chunks",
      [](std::string id, std::vector<Echo> list) -> Result<size_t> { return list.size(); }, arg::Text{"transcriptId"},
      arg::RecordList<Echo>{"chunks"});
  t->sync("get_all_transcripts", []() -> Result<std::vector<std::string>> { return std::vector<std::string>{}; });
  // State is supplied from the application state, so this command needs no key in the payload.
  t->sync(
      "take_pending_zel_open_paths",
      [](PendingOpenZelPaths* p) -> Result<std::vector<std::string>> { return p->take(); }, arg::State{});
  // An error returned by a body becomes the reply text as it is, without the "invalid args"
  // wrapping.
  t->sync("clear_local_database", []() -> Status { return err("boom"); });
  // The one asynchronous command in the table; the tests use it to reach the task path.
  t->async("get_recipe", [](std::string id) -> Result<std::string> { return "r:" + id; }, arg::Text{"recipeId"});
  return t;
}

// Waits for the reply, so results of both modes can be compared alike. The arguments must be valid
// JSON unless bytes is set, in which case the text is ignored.
Reply call(Dispatcher& d, const std::string& name, const std::string& args_json, bool bytes = false) {
  Request r;
  r.name = name;
  r.payload.bytes = bytes;
  if (!bytes) r.payload.args = json::parse(args_json).value();
  std::promise<Reply> p;
  auto f = p.get_future();
  bool handled = d.invoke(std::move(r), [&p](Reply rep) { p.set_value(std::move(rep)); });
  // An unknown command never calls the reply function, so waiting on the future here would block
  // for good.
  if (!handled) return Reply{false, not_found_text(name)};
  return f.get();
}

struct Fixture : ::testing::Test {
  // Tasks may still be unwinding after their reply; let them end before the state goes away.
  ~Fixture() override { runtime::wait_idle(); }
  // Declaration order matters: the state takes the address of the pending list and the dispatcher
  // refers to the state, so each must be built before its user and destroyed after it.
  PendingOpenZelPaths pending{{"a.zel"}};
  AppState state{nullptr, nullptr, &pending};
  Dispatcher d{test_table(), state};
};

TEST_F(Fixture, RepliesAndFailureTexts) {
  // A successful body is JSON, so a string reply includes its quotes, while a failure body is
  // plain text.
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* body;
  } cases[] = {
      {"get_transcript", R"({"id":"t1"})", true, R"("id=t1")"},
      {"get_transcript", R"({})", false,
       "invalid args `id` for command `get_transcript`: command get_transcript missing required key id"},
      {"get_transcript", R"([1])", false,
       "invalid args `id` for command `get_transcript`: command get_transcript missing required key id"},
      {"get_transcript", R"({"id":5})", false,
       "invalid args `id` for command `get_transcript`: invalid type: integer `5`, expected a string"},
      {"get_transcript", R"({"id":null})", false,
       "invalid args `id` for command `get_transcript`: invalid type: null, expected a string"},
      {"get_transcript", R"({"id":"t1","extra":[1,2]})", true, R"("id=t1")"},
      {"append_usage_trace_log", R"({"line":"x"})", true, R"("x|none")"},
      {"append_usage_trace_log", R"({"line":"x","transcriptId":null})", true, R"("x|none")"},
      {"append_usage_trace_log", R"({"line":"x","transcriptId":7})", false,
       "invalid args `transcriptId` for command `append_usage_trace_log`: invalid type: integer `7`, expected a "
       "string"},
      {"update_transcript_word_counts", R"({"id":"t","initial":3,"finalCount":4})", true, R"("t:3,4")"},
      {"update_transcript_word_counts", R"({"id":"t","initial":3.0,"finalCount":4})", false,
       "invalid args `initial` for command `update_transcript_word_counts`: invalid type: floating point `3.0`, "
       "expected i64"},
      {"update_transcript_word_counts", R"({"id":"t","initial":9223372036854775808,"finalCount":4})", false,
       "invalid args `initial` for command `update_transcript_word_counts`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"update_transcript_error", R"({})", false,
       "invalid args `id` for command `update_transcript_error`: command update_transcript_error missing required "
       "key id"},
      {"export_channel_with_gain", R"({"filePath":"f","channelIndex":1,"gain":2})", true, "3.0"},
      {"export_channel_with_gain", R"({"filePath":"f","channelIndex":2147483648,"gain":2})", false,
       "invalid args `channelIndex` for command `export_channel_with_gain`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"segment_audio_file", R"({"filePath":"f","segmentSeconds":-5})", false,
       "invalid args `segmentSeconds` for command `segment_audio_file`: invalid value: integer `-5`, expected u32"},
      {"segment_audio_file", R"({"filePath":"f","segmentSeconds":4294967295})", true, R"("4294967295")"},
      {"segment_audio_file", R"({"filePath":"f"})", true, R"("none")"},
      {"remix_with_channel_boosts", R"({"filePath":"f","boosts":[1,2.5]})", true, "[1.0,2.5]"},
      {"remix_with_channel_boosts", R"({"filePath":"f","boosts":[1,"2"]})", false,
       "invalid args `boosts` for command `remix_with_channel_boosts`: invalid type: string \"2\", expected f64"},
      {"remix_with_channel_boosts", R"({"filePath":"f","boosts":{}})", false,
       "invalid args `boosts` for command `remix_with_channel_boosts`: invalid type: map, expected a sequence"},
      {"compute_and_save_all_channel_peaks", R"({"transcriptId":"t","channelPaths":["a","b"]})", true,
       R"("2/none")"},
      {"compute_and_save_all_channel_peaks", R"({"transcriptId":"t","channelPaths":["a",1]})", false,
       "invalid args `channelPaths` for command `compute_and_save_all_channel_peaks`: invalid type: integer `1`, "
       "expected a string"},
      {"update_transcript_review_metadata", R"({"id":"t"})", true, R"("keep|keep")"},
      {"update_transcript_review_metadata", R"({"id":"t","caseTitle":null,"progressPercent":12})", true,
       R"("clear|set:12.000000")"},
      {"update_transcript_review_metadata", R"({"id":"t","caseTitle":"Case A"})", true, R"("set:Case A|keep")"},
      {"save_saved_recipe", R"({"input":{"name":"n","count":2}})", true, R"({"name":"n","count":2})"},
      {"save_saved_recipe", R"({"input":["n",2]})", true, R"({"name":"n","count":2})"},
      {"save_saved_recipe", R"({"input":{"count":2}})", false,
       "invalid args `input` for command `save_saved_recipe`: missing field `name`"},
      {"save_saved_recipe", R"({"input":null})", false,
       "invalid args `input` for command `save_saved_recipe`: invalid type: null, expected struct Echo"},
      {"save_saved_recipe", R"({"input":["n"]})", false,
       "invalid args `input` for command `save_saved_recipe`: invalid length 1, expected struct Echo with 2 elements"},
      {"save_audio_chunks", R"({"transcriptId":"t","chunks":[{"name":"a","count":1}]})", true, "1"},
      {"get_all_transcripts", R"(null)", true, "[]"},
      {"clear_local_database", R"({})", false, "boom"},
      {"get_recipe", R"({"recipeId":"x"})", true, R"("r:x")"},
      {"get_recipe", R"({})", false,
       "invalid args `recipeId` for command `get_recipe`: command get_recipe missing required key recipeId"},
  };
  // All cases share one dispatcher; none of them takes the pending paths, so their order does not
  // matter.
  for (const auto& c : cases) {
    Reply r = call(d, c.name, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.args << " -> " << r.body;
    // The full text is compared, since the page sees these messages word for word.
    EXPECT_EQ(r.body, c.body) << c.name << " " << c.args;
  }
}

TEST_F(Fixture, NamesMatchExactly) {
  // Names are not trimmed, case-folded or matched by prefix: a trailing space or one extra letter
  // makes a name unknown.
  for (const char* name : {"Get_transcript", "get_transcript ", "get_transcripts", "plugin:fs|read_file", ""}) {
    Request r{name, {}};
    bool called = false;
    EXPECT_FALSE(d.invoke(r, [&](Reply) { called = true; })) << name;
    // When invoke() returns false it must not have replied as well, or the caller would answer
    // twice.
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(not_found_text("get_adhoc_steps"), "Command get_adhoc_steps not found");
}

TEST_F(Fixture, BytesPayload) {
  EXPECT_EQ(call(d, "get_transcript", "", true).body,
            "invalid args `id` for command `get_transcript`: command get_transcript expected a value for key id but the "
            "IPC call used a bytes payload");
  // Decoding stops at the first argument, so the error names line and the optional transcriptId is
  // never reached.
  EXPECT_EQ(call(d, "append_usage_trace_log", "", true).body,
            "invalid args `line` for command `append_usage_trace_log`: command append_usage_trace_log expected a value "
            "for key line but the IPC call used a bytes payload");
  // Commands without arguments run whatever the payload holds.
  EXPECT_TRUE(call(d, "get_all_transcripts", "", true).ok);
  // The state parameter reads no JSON, so it does not hit the bytes check either.
  EXPECT_TRUE(call(d, "take_pending_zel_open_paths", "", true).ok);
}

TEST_F(Fixture, SyncRepliesBeforeReturnAsyncLater) {
  bool replied = false;
  Request sync{"get_transcript", {}};
  sync.payload.args = json::parse(R"({"id":"a"})").value();
  EXPECT_TRUE(d.invoke(sync, [&](Reply) { replied = true; }));
  // The flag is read straight after invoke() with no waiting, which holds only because the command
  // ran on this thread.
  EXPECT_TRUE(replied);

  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::promise<Reply> p;
  Request async{"get_recipe", {}};  // bad arguments: the rejection still comes from the task
  {
    // The lock is held across invoke(). A reply made on this thread would try to lock the same
    // mutex and never return, so getting past the call shows that the reply comes from elsewhere.
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_TRUE(d.invoke(async, [&](Reply r) {
      std::unique_lock<std::mutex> lk2(mu);
      // The predicate covers both orders: if release is already set when the task gets here, it
      // does not wait at all, and a spurious wake-up goes back to waiting.
      cv.wait(lk2, [&] { return release; });
      p.set_value(std::move(r));
    }));
    // Set while the mutex is held, so the task cannot miss the change between testing the flag and
    // going to sleep.
    release = true;
  }
  cv.notify_all();
  // Blocks until the task has replied; the values it captured by reference live until the end of
  // the test.
  Reply r = p.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.rfind("invalid args `recipeId`", 0), 0u);
}

// Both calls use the same state: the first takes the list and leaves it empty, so the second gets
// "[]".
TEST_F(Fixture, PendingPathsTakenOnceThroughTheTable) {
  EXPECT_EQ(call(d, "take_pending_zel_open_paths", "{}").body, R"(["a.zel"])");
  EXPECT_EQ(call(d, "take_pending_zel_open_paths", "{}").body, "[]");
}

TEST(DispatcherState, UnmanagedStateFailsItsParameter) {
  // A default state has no pending list. Decoding fails on that null pointer, so the body, which
  // dereferences its argument, is not run. The text lacks the "invalid args" prefix because no
  // payload key is at fault.
  AppState empty;
  Dispatcher d{test_table(), empty};
  EXPECT_EQ(call(d, "take_pending_zel_open_paths", "{}").body,
            "state not managed for field `state` on command `take_pending_zel_open_paths`. You must call `.manage()` "
            "before using this command");
}

}  // namespace
}  // namespace zel::app
