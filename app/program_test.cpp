// The program as a script sees it: what a one-shot call loads, arguments on standard input, the
// program's own path at start-up, and the window module found beside the program.
#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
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

// The file of the loaded library that holds `function`.
fs::path library_file(void* function) {
  Dl_info info{};
  if (!::dladdr(function, &info) || !info.dli_fname) return {};
  return fs::canonical(info.dli_fname);
}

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

TEST(Program, OneShotCallsLoadNoGuiCodecHttpOrSecretLibrary) {
  test::TempDir home;
  ProgramRun r = run_program(home, build_dir() / "zel-ii", "--invoke take_pending_zel_open_paths", "LD_DEBUG=libs");
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  EXPECT_EQ(r.out, "[]\n");
  // The loader's trace names every library it maps: the C library is among them; the C++ runtime,
  // the logger, the formatter and the URL parser (built in) are not, nor the toolkit, the codecs,
  // the HTTP client (with its TLS stack), the key store's GLib, GIO and libsecret, and libcrypto.
  EXPECT_NE(r.err.find("libc.so.6"), std::string::npos);
  // The sanitizers' runtimes bring the shared C++ runtime with them.
  if (r.err.find("libasan") == std::string::npos)
    EXPECT_EQ(r.err.find("libstdc++"), std::string::npos) << "libstdc++ was loaded by a one-shot call";
  for (const char* lib : {"libspdlog", "libfmt", "libboost_url", "libgtk-3", "libgdk-3", "libwebkit2gtk",
                          "libjavascriptcoregtk", "zel-ii-gui", "libavcodec", "libavformat", "libswresample",
                          "zel-ii-decode", "libcurl", "libssl", "libnghttp2", "libsecret", "libgio-2.0",
                          "libgobject-2.0", "libglib-2.0", "libcrypto"})
    EXPECT_EQ(r.err.find(lib), std::string::npos) << lib << " was loaded by a one-shot call";
}

// libcurl, libsecret and libcrypto are opened by the first call that needs them: one that cannot
// be loaded (no library under that name, or another library under it) fails that call with the
// library's name, and a key store that cannot ask the Secret Service makes no key file of its own.
TEST(Program, ACallWhoseLibraryCannotBeLoadedFailsNamingIt) {
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zel-ii-test-bus ";
  struct Case {
    const char* soname;
    bool empty_file;  // otherwise another library under the name
    std::string call;
    const char* error;
  };
  const Case cases[] = {
      {"libcurl.so.4", true, "--invoke quarn_poll_link '{\"pollUrl\":\"http://127.0.0.1:9/poll\"}'",
       "Network error: cannot load libcurl.so.4 ("},
      {"libcurl.so.4", false, "--invoke quarn_poll_link '{\"pollUrl\":\"http://127.0.0.1:9/poll\"}'",
       "Network error: cannot load libcurl.so.4 (it has no curl_global_init)"},
      {"libsecret-1.so.0", true, "--invoke quarn_store_api_key '{\"key\":\"k-123\"}'",
       "No protection key: cannot load libsecret-1.so.0 ("},
      {"libcrypto.so.3", true, "--invoke quarn_store_api_key '{\"key\":\"k-123\"}'",
       "Failed to protect the service key: cannot load libcrypto.so.3 ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    test::TempDir home;
    const fs::path libs = home.path() / "libs";
    fs::create_directories(libs);
    if (c.empty_file) std::ofstream(libs / c.soname).flush();
    else fs::create_symlink(library_file(reinterpret_cast<void*>(&std::terminate)), libs / c.soname);
    const std::string env = bus + "LD_LIBRARY_PATH='" + libs.string() + "'";
    ProgramRun r = run_program(home, build_dir() / "zel-ii", c.call, env);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home.path() / "ZelII" / "keys" / "service-key"));
  }

  // With the real libraries the same key is stored: no Secret Service answers on that bus, so the
  // key file holds the protection key.
  test::TempDir home;
  ProgramRun stored = run_program(home, build_dir() / "zel-ii", "--invoke quarn_store_api_key '{\"key\":\"k-123\"}'", bus);
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_TRUE(fs::exists(home.path() / "ZelII" / "keys" / "service-key"));
  ProgramRun read = run_program(home, build_dir() / "zel-ii", "--invoke quarn_get_api_key", bus);
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "\"k-123\"\n");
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

  // The module keeps its own copy of the logger and writes through the program's: its records come
  // in the program's format where the program logs (ZEL_DEBUG), and never onto the reply's output.
  const std::string call = "--invoke compute_waveform_peaks_for_channel '{\"filePath\":\"" + wav.string() +
                           "\",\"channelIndex\":0,\"maxBins\":100}'";
  for (const char* env : {"", "ZEL_DEBUG=1"}) {
    ProgramRun logged = run_program(home, build_dir() / "zel-ii", call, env);
    ASSERT_EQ(logged.status, 0) << env << logged.err;
    EXPECT_TRUE(logged.out.starts_with("{\"bins\":100")) << env << logged.out.substr(0, 200);
    EXPECT_EQ(std::count(logged.out.begin(), logged.out.end(), '\n'), 1) << env;
    bool debug = *env != '\0';
    EXPECT_EQ(logged.err.find("[app_lib][INFO] [zel:waveform] channel_decode begin") != std::string::npos, debug)
        << env << logged.err;
  }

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
