// Data folders and the usage trace log against real temporary folders.
#include "app/data_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/fixtures/private_tree.hpp"
#include "tests/temp_dir.hpp"

namespace zel::app {
namespace {
namespace fs = std::filesystem;

using test::slurp;

TEST(DataDirs, AppDataFolderRule) {
  test::TempDir tmp;
  {
    test::EnvGuard a("APPDATA", tmp.path().string());
    EXPECT_EQ(get_app_data_dir().value(), tmp.path() / "ZelII");
  }
  {
    test::EnvGuard a("APPDATA", std::nullopt), x("XDG_DATA_HOME", (tmp.path() / "xdg").string());
    EXPECT_EQ(get_app_data_dir().value(), tmp.path() / "xdg" / "ZelII");
  }
  {
    test::EnvGuard a("APPDATA", std::nullopt), x("XDG_DATA_HOME", std::nullopt), h("HOME", tmp.path().string());
    EXPECT_EQ(get_app_data_dir().value(), tmp.path() / ".local" / "share" / "ZelII");
  }
  {
    test::EnvGuard a("APPDATA", std::nullopt), x("XDG_DATA_HOME", std::nullopt), h("HOME", std::nullopt);
    EXPECT_EQ(get_app_data_dir().error(), "No APPDATA env");
  }
}

TEST(DataDirs, TranscriptFolderAndItsSubfolders) {
  test::TempDir tmp;
  test::EnvGuard a("APPDATA", tmp.path().string());
  auto first = get_transcript_dir("t-1");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), tmp.path() / "ZelII" / "t-1");
  for (const char* sub : {"converted", "channels", "chunks", "snippets", "data", "steps"})
    EXPECT_TRUE(fs::is_directory(first.value() / sub)) << sub;
  EXPECT_EQ(get_transcript_dir("t-1").value(), first.value());

  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:d"}) {
    EXPECT_FALSE(get_transcript_dir(bad).ok()) << bad;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "ZelII" / "a"));

  // A file where "steps" must go: the failure names the subfolder; the others exist.
  fs::create_directories(tmp.path() / "ZelII" / "t-2");
  std::ofstream(tmp.path() / "ZelII" / "t-2" / "steps") << "x";
  auto r = get_transcript_dir("t-2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to create steps: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_directory(tmp.path() / "ZelII" / "t-2" / "data"));
}

TEST(UsageTrace, AppendsToGlobalAndTranscriptLogs) {
  test::TempDir tmp;
  test::EnvGuard a("APPDATA", tmp.path().string());
  ASSERT_TRUE(append_usage_trace_log("first", std::nullopt).ok());
  ASSERT_TRUE(append_usage_trace_log("two\nlines", std::string("t9")).ok());
  ASSERT_TRUE(append_usage_trace_log("third", std::string("")).ok());

  std::string global = slurp(tmp.path() / "ZelII" / "logs" / "usage-trace.log");
  std::regex re(
      R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00\] first\n)"
      R"(\[[^\]]+\] two\nlines\n\[[^\]]+\] third\n$)");
  EXPECT_TRUE(std::regex_match(global, re)) << global;

  // The transcript's own log holds only its entry, with the same time stamp; its folders exist.
  std::string own = slurp(tmp.path() / "ZelII" / "t9" / "usage-trace.log");
  EXPECT_NE(global.find(own), std::string::npos) << own;
  EXPECT_TRUE(fs::is_directory(tmp.path() / "ZelII" / "t9" / "chunks"));
  EXPECT_FALSE(fs::exists(tmp.path() / "ZelII" / "usage-trace.log"));
}

TEST(UsageTrace, GlobalFailureIsReportedTranscriptFailureIgnored) {
  test::TempDir tmp;
  test::EnvGuard a("APPDATA", tmp.path().string());
  fs::create_directories(tmp.path() / "ZelII");
  std::ofstream(tmp.path() / "ZelII" / "logs") << "not a folder";
  auto s = append_usage_trace_log("x", std::nullopt);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
  fs::remove(tmp.path() / "ZelII" / "logs");
  // An id that cannot be a folder name: the global line is still written and the call succeeds.
  EXPECT_TRUE(append_usage_trace_log("y", std::string("../bad")).ok());
}

// Whichever command writes first into a fresh profile, and whatever the umask, the data folder
// and everything the program puts in it stay private.
TEST(DataDirs, EveryFirstCommandLeavesAPrivateDataFolder) {
  struct Case {
    const char* name;
    std::function<bool()> run;
  };
  const std::vector<Case> cases = {
      {"usage trace", [] { return append_usage_trace_log("first", std::nullopt).ok(); }},
      {"usage trace of a transcript", [] { return append_usage_trace_log("first", std::string("t1")).ok(); }},
      {"transcript folder", [] { return get_transcript_dir("t2").ok(); }},
  };
  for (mode_t mask : {mode_t{022}, mode_t{0}}) {
    zel::testing::UmaskGuard umask(mask);
    for (const auto& c : cases) {
      test::TempDir tmp;
      test::EnvGuard a("APPDATA", tmp.path().string());
      ASSERT_TRUE(c.run()) << c.name;
      ASSERT_TRUE(append_usage_trace_log("then", std::string("t3")).ok()) << c.name;
      EXPECT_EQ(zel::testing::loose_entries(tmp.path() / "ZelII"), std::vector<std::string>{})
          << c.name << ", umask " << mask;
    }
  }
  // A data folder made loose by an older version is tightened when the program next writes.
  test::TempDir tmp;
  test::EnvGuard a("APPDATA", tmp.path().string());
  fs::create_directories(tmp.path() / "ZelII" / "logs");
  fs::permissions(tmp.path() / "ZelII", fs::perms(0755));
  fs::permissions(tmp.path() / "ZelII" / "logs", fs::perms(0755));
  std::ofstream(tmp.path() / "ZelII" / "logs" / "usage-trace.log") << "old\n";
  fs::permissions(tmp.path() / "ZelII" / "logs" / "usage-trace.log", fs::perms(0644));
  ASSERT_TRUE(append_usage_trace_log("next", std::nullopt).ok());
  EXPECT_EQ(zel::testing::loose_entries(tmp.path() / "ZelII"), std::vector<std::string>{});
  EXPECT_EQ(slurp(tmp.path() / "ZelII" / "logs" / "usage-trace.log").rfind("old\n[", 0), 0u);
}

// Each host is a process of its own: a child takes the data folder's lock, says whether its start-up
// pass ran with one byte and then holds the lock until it is ended.
struct Host {
  pid_t pid = -1;
  int say = -1;
};

Host start_host(bool pass) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  Host h;
  h.pid = ::fork();
  if (h.pid == 0) {
    ::close(out[0]);
    bool ran = false;
    DataFolderShare share = hold_data_folder(pass ? std::function<void()>([&] { ran = true; }) : nullptr);
    char c = share == DataFolderShare::Alone ? (ran ? 'A' : '?') : share == DataFolderShare::Shared ? (ran ? '!' : 'S') : 'U';
    (void)!::write(out[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(out[1]);
  h.say = out[0];
  return h;
}

char answer(Host& h) {
  char c = 0;
  EXPECT_EQ(::read(h.say, &c, 1), 1);
  return c;
}

void stop_host(Host& h, int signal = SIGTERM) {
  ::kill(h.pid, signal);
  int status = 0;
  EXPECT_EQ(::waitpid(h.pid, &status, 0), h.pid);
  ::close(h.say);
}

TEST(DataDirs, OnlyAHostAloneOnTheDataFolderRunsItsStartUpPass) {
  test::TempDir tmp;
  test::EnvGuard a("APPDATA", tmp.path().string());
  Host first = start_host(true);
  EXPECT_EQ(answer(first), 'A');
  // A one-shot call beside it, then a second window: neither runs the pass while the first lives.
  Host call = start_host(false);
  EXPECT_EQ(answer(call), 'S');
  Host second = start_host(true);
  EXPECT_EQ(answer(second), 'S');
  stop_host(first);
  stop_host(second);
  // The one-shot call still holds the folder: a later window does not run the pass either.
  Host third = start_host(true);
  EXPECT_EQ(answer(third), 'S');
  stop_host(third);
  stop_host(call);
  // Nobody left: the next start runs it, killed or not the ones before.
  Host killed = start_host(true);
  EXPECT_EQ(answer(killed), 'A');
  stop_host(killed, SIGKILL);
  Host next = start_host(true);
  EXPECT_EQ(answer(next), 'A');
  stop_host(next);
  EXPECT_TRUE(fs::exists(tmp.path() / "ZelII" / ".host.lock"));
}

}  // namespace
}  // namespace zel::app
