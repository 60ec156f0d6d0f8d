// The program as a script sees it: what a one-shot call loads, arguments on standard input, the
// program's own path at start-up, and the window module found beside the program.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "audio/peaks/decoder.hpp"
#include "audio/peaks/test_media.hpp"
#include "hosts/gui.hpp"
#include "tests/temp_dir.hpp"

namespace zel::app {
namespace {
namespace fs = std::filesystem;

// The folder of the program and its modules (the build's top folder).
fs::path build_dir() { return fs::path(ZEL_PROGRAM_DIR); }

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs `program` with `args` in a fresh profile and working folder; `env` goes in front.
ProgramRun run_program(const test::TempDir& home, const fs::path& program, const std::string& args,
                       const std::string& env = "", const std::string& stdin_file = "/dev/null") {
  fs::path out = home.path() / "out", err = home.path() / "err";
  std::string cmd = "cd '" + home.path().string() + "' && env HOME='" + home.path().string() + "' APPDATA='" +
                    home.path().string() + "' XDG_DATA_HOME='" + home.path().string() + "/share' " + env + " '" +
                    program.string() + "' " + args + " <'" + stdin_file + "' >'" + out.string() + "' 2>'" +
                    err.string() + "'";
  int rc = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = test::slurp(out);
  r.err = test::slurp(err);
  return r;
}

TEST(Program, OneShotCallsLoadNoGuiOrCodecLibrary) {
  test::TempDir home;
  ProgramRun r = run_program(home, build_dir() / "zel-ii", "--invoke take_pending_zel_open_paths", "LD_DEBUG=libs");
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  EXPECT_EQ(r.out, "[]\n");
  // The loader's trace names every library it maps: the database is among them, the toolkit and
  // the codecs not.
  EXPECT_NE(r.err.find("libsqlite3"), std::string::npos);
  for (const char* lib : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "zel-ii-gui", "libavcodec",
                          "libavformat", "libswresample", "zel-ii-decode"})
    EXPECT_EQ(r.err.find(lib), std::string::npos) << lib << " was loaded by a one-shot call";
}

TEST(Program, TheDecoderModuleIsLoadedBesideTheProgramForTheFirstDecode) {
  test::TempDir home;
  const fs::path wav = home.path() / "tone.wav";
  ASSERT_TRUE(peaks::testing::make_audio("sine=frequency=440:sample_rate=8000:duration=1", {}, wav.string()));
  ProgramRun r = run_program(home, build_dir() / "zel-ii",
                             "--invoke compute_waveform_peaks_for_channel '{\"filePath\":\"" + wav.string() +
                                 "\",\"channelIndex\":0,\"maxBins\":100}'",
                             "LD_DEBUG=libs");
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  EXPECT_NE(r.out.find("\"bins\":100"), std::string::npos) << r.out.substr(0, 200);
  EXPECT_NE(r.err.find("zel-ii-decode.so"), std::string::npos);

  auto d = peaks::load_decoder_from(build_dir() / peaks::kDecodeModuleFile);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)->abi, peaks::kDecodeAbi);
  auto missing = peaks::load_decoder_from(build_dir() / "no-such-module.so");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot load the audio decoder: ")) << missing.error();
}

TEST(Program, OneShotArgumentsFromStandardInput) {
  test::TempDir home;
  std::string value(1 << 20, 'w');
  value[0] = '\xC3';  // a two-byte character at the start and plain text after it
  value[1] = '\xA9';
  fs::path args = home.path() / "args.json";
  std::ofstream(args) << "{\"key\":\"big\",\"value\":\"" << value << "\"}";
  ProgramRun save = run_program(home, build_dir() / "zel-ii", "--invoke save_setting -", "", args.string());
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.out, "null\n");
  ProgramRun get = run_program(home, build_dir() / "zel-ii", "--invoke get_setting '{\"key\":\"big\"}'");
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "\"" + value + "\"\n");

  std::ofstream(args, std::ios::trunc) << "{\"key\":";
  ProgramRun bad = run_program(home, build_dir() / "zel-ii", "--invoke get_setting -", "", args.string());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("invalid ARGS-JSON: "), std::string::npos) << bad.err;
}

TEST(Program, ItsOwnPathIsNeverAPendingPackage) {
  test::TempDir home;
  fs::path link = home.path() / "Court Day.zel";
  fs::create_symlink(build_dir() / "zel-ii", link);
  ProgramRun r = run_program(home, link, "--invoke take_pending_zel_open_paths");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

TEST(Program, TheWindowModuleLoadsFromBesideTheProgram) {
  auto m = gui::load_from(build_dir() / gui::kModuleFile);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ((*m)->abi, gui::kAbi);
  auto missing = gui::load_from(build_dir() / "no-such-module.so");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot load the window module: ")) << missing.error();
}

// Without a display a dialog cannot be shown: the lazily loaded dialogs answer "nothing" (in a
// child process, because the toolkit starts once per process).
TEST(ProgramDeathTest, LazyDialogsWithoutADisplayAnswerNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        auto m = gui::load_from(build_dir() / gui::kModuleFile);
        if (!m) std::_Exit(4);
        auto d = (*m)->make_dialogs();
        bool nothing =
            d->open_files({{{"Audio Files", {"mp3"}}}, std::nullopt}).empty() && !d->save_file({{}, "x.zel"});
        std::_Exit(nothing ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zel::app
