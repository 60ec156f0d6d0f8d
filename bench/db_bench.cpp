// Database benchmarks: the full transcript list against the sqlite3 shell printing the same rows
// as JSON from the same file, and updates of a 1 MB JSON column.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "db/database.hpp"
#include "db/transcripts.hpp"
#include "model/json/json.hpp"

// Times three ways of reading the program's transcript list, the sqlite3 shell as their yardstick,
// and the update of one large JSON column. They share one database, which library() fills on its
// first call, outside the timed loops, and which is deleted when the process ends. The update
// benchmark rewrites row t0, so it is registered after the list benchmarks, which then read the
// rows as inserted. Filling the database also changes the current folder of the process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zel;

constexpr int kTranscripts = 100;
constexpr int kWords = 10000;

std::string words_json(int n, int seed) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += R"({"start":)" + std::to_string(i * 0.5 + seed) + R"(,"end":)" + std::to_string(i * 0.5 + 0.4) +
         R"(,"text":"word)" + std::to_string(i % 97) + R"(","speaker":"SPEAKER_0)" + std::to_string(i % 3) +
         R"(","confidence":0.93})";
  }
  return s + "]";
}

// One paragraph per 50 words, by word index: n = 10000 gives 200 paragraphs, the last with start
// 9950 and end 9999. A count that is not a multiple of 50 still gets a paragraph for its
// remainder.
std::string paragraphs_json(int n) {
  std::string s = "[";
  for (int p = 0; p * 50 < n; ++p) {
    if (p) s += ',';
    s += R"({"speaker":"SPEAKER_0)" + std::to_string(p % 3) + R"(","start":)" + std::to_string(p * 50) + R"(,"end":)" +
         std::to_string(p * 50 + 49) + "}";
  }
  return s + "]";
}

// A project folder with a database of 100 large transcripts, made once per run.
struct Library {
  fs::path root;
  Library() {
    root = fs::temp_directory_path() / ("zel-db-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "prisma");
    // open_database() takes no path, and the sqlite3 benchmark looks for prisma/zel.db under this
    // root, so the folders, the two marker files and the change of current folder all come before
    // the database is opened.
    std::ofstream(root / "package.json") << "{}";
    std::ofstream(root / "pnpm-workspace.yaml") << "";
    fs::current_path(root);
    auto c = db::open_database().take();
    (void)db::ensure_simple_transcripts_schema(c);
    (void)c.execute("BEGIN");
    // All rows go in under one transaction, so the fill pays for one commit instead of a hundred.
    for (int i = 0; i < kTranscripts; ++i) {
      std::string id = "t" + std::to_string(i), words = words_json(kWords, i), paragraphs = paragraphs_json(kWords);
      // Seconds run from 10 to 59, so they stay two digits without padding; rows 0 and 50 share
      // the same time.
      std::string created = "2025-01-01T00:00:" + std::to_string(10 + i % 50) + "Z";
      (void)c.execute(
          "INSERT INTO simple_transcripts (id, filename, status, created_at, raw_json, paragraphs_json, step_results) "
          "VALUES (?1, ?2, 'COMPLETED', ?3, ?4, ?5, ?6)",
          {std::string_view(id), std::string_view("a.wav"), std::string_view(created), std::string_view(words),
           std::string_view(paragraphs), std::string_view(words)});
    }
    (void)c.execute("COMMIT");
  }
  ~Library() {
    std::error_code ec;
    // Steps out of the folder before deleting it. The error_code overloads keep a failed clean-up
    // from throwing out of a destructor.
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(root, ec);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

void BM_GetAllTranscripts(benchmark::State& state) {
  library();
  for (auto _ : state) {
    auto list = db::get_all_transcripts();
    std::string reply = json::to_json(list.value());
    benchmark::DoNotOptimize(reply.data());
  }
}
BENCHMARK(BM_GetAllTranscripts)->Unit(benchmark::kMillisecond);

// The command's form: rows written straight into the reply, then handed to the dispatcher's writer.
void BM_GetAllTranscriptsJson(benchmark::State& state) {
  library();
  for (auto _ : state) {
    auto raw = db::get_all_transcripts_json();
    std::string reply = json::to_json(raw.value());
    benchmark::DoNotOptimize(reply.data());
  }
}
BENCHMARK(BM_GetAllTranscriptsJson)->Unit(benchmark::kMillisecond);

// The read alone, without writing the reply.
void BM_GetAllTranscriptsReadOnly(benchmark::State& state) {
  library();
  for (auto _ : state) {
    auto list = db::get_all_transcripts();
    benchmark::DoNotOptimize(list.value().data());
  }
}
BENCHMARK(BM_GetAllTranscriptsReadOnly)->Unit(benchmark::kMillisecond);

// The reference: the sqlite3 shell writing the same selection as JSON to /dev/null.
void BM_Sqlite3ShellJson(benchmark::State& state) {
  Library& lib = library();
  std::string file = (lib.root / "prisma" / "zel.db").string();
  std::string sql = db::transcript_list_sql();
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The shell still formats the full JSON, but no terminal or pipe slows its output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"sqlite3", "-json", file.c_str(), sql.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("sqlite3 is not installed");
      break;
    }
    int status = 0;
    // The wait is inside the timed loop, so start-up and the whole query count. The shell's CPU
    // time is spent in another process, so compare this benchmark by wall time.
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
  }
}
BENCHMARK(BM_Sqlite3ShellJson)->Unit(benchmark::kMillisecond);

void BM_UpdateOneMegabyteJsonColumn(benchmark::State& state) {
  library();
  std::string words = words_json(11000, 1);  // about 1 MB
  state.SetLabel(std::to_string(words.size()) + " bytes");
  for (auto _ : state) {
    // Argument 1 writes the Paragraphs column and 0 the StepResults column. Text and row are the
    // same in both, so the difference between the two results comes from the column.
    auto s = state.range(0) ? db::update_transcript_text(db::TextColumn::Paragraphs, "t0", words)
                            : db::update_transcript_text(db::TextColumn::StepResults, "t0", words);
    if (!s.ok()) state.SkipWithError(s.error().c_str());
  }
}
BENCHMARK(BM_UpdateOneMegabyteJsonColumn)->Arg(0)->Arg(1)->ArgName("checked")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
