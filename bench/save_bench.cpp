// Saving words: update_transcript_data of 10,000 and 100,000 words beside SQLite running the same
// UPDATE with json_valid on a connection of its own (runs interleaved, min and median of the
// ratio), then the resident memory before and after 40 saves of 100,000 words from four threads.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "db/database.hpp"
#include "db/transcripts.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Compares the time of the program's transcript save with a bare SQLite update of the same row,
// then checks how much memory many saves leave behind. main builds a throwaway project directory,
// enters it, creates the schema and inserts the single row "t0" that every save overwrites. The
// directory change must come before the database is opened, because the program's calls are given
// no path. words_json and plain_text make the inputs for both phases.
std::string words_json(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    // Word 3, for example, runs from 1.5 to 1.9, reads "word3" and belongs to SPEAKER_00. The
    // nested array and null make the JSON check handle more than flat strings.
    s += R"({"start":)" + std::to_string(i * 0.5) + R"(,"end":)" + std::to_string(i * 0.5 + 0.4) + R"(,"text":"word)" +
         std::to_string(i % 97) + R"(","speaker":"SPEAKER_0)" + std::to_string(i % 3) +
         R"(","confidence":0.93,"tags":[1,2,{"k":null}]})";
  }
  return s + "]";
}

std::string plain_text(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "word" + std::to_string(i % 97) + ' ';
  return s;
}

// The second field of statm counts resident pages; with 4,096-byte pages each one adds 4 KB. A
// file that cannot be opened or parsed gives 0.
long resident_kb() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The reference: the same statement with SQLite's own JSON check, a fresh connection per save.
bool reference_save(const std::string& file, const std::string& text, const std::string& words) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  // Waits up to five seconds for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  // Invalid JSON makes the WHERE clause match no row, so the update changes nothing and the row
  // count below turns that into a failure. ?3 fills both text columns.
  sqlite3_prepare_v2(db,
                     "UPDATE simple_transcripts SET completed_at = ?2, full_text = ?3, raw_json = ?4, rendered_text = "
                     "?3 WHERE id = ?1 AND json_valid(?4)",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, "t0", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, "2025-01-01T00:00:00Z", -1, SQLITE_STATIC);
  // SQLITE_STATIC makes SQLite use the caller's bytes without copying them, so they must outlive
  // the statement; both strings do.
  sqlite3_bind_text64(st, 3, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_text64(st, 4, words.data(), words.size(), SQLITE_STATIC, SQLITE_UTF8);
  bool ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db) == 1;
  // The statement has to be finalized first, or sqlite3_close would refuse with a busy error.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

template <class F>
double seconds(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes its own copy to sort, and needs at least one value. Seven runs give index 3, the true
// middle; an even count gives the upper of the two middle values.
void print_ratios(const char* name, std::vector<double> r) {
  std::sort(r.begin(), r.end());
  std::printf("  %s: min %.2f  median %.2f\n", name, r.front(), r[r.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  // An argument below 5 is raised to 5, so the median always rests on several pairs.
  int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
  fs::path root = fs::temp_directory_path() / ("zel-save-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "prisma");
  std::ofstream(root / "package.json") << "{}";
  std::ofstream(root / "pnpm-workspace.yaml") << "packages: []\n";
  fs::current_path(root);
  // Must be the file that open_database uses: reference_save opens it without the create flag and
  // would fail on a missing one.
  std::string file = (root / "prisma" / "zel.db").string();
  {
    // The block ends this connection's life before any timing starts.
    auto c = zel::db::open_database().take();
    (void)zel::db::ensure_simple_transcripts_schema(c);
    (void)c.execute("INSERT INTO simple_transcripts (id, filename, created_at) VALUES ('t0', 'a.wav', '2025')");
  }

  for (int n : {10000, 100000}) {
    std::string words = words_json(n), text = plain_text(n);
    std::vector<double> ratios;
    double best_program = 1e9, best_reference = 1e9;
    for (int i = 0; i < runs; ++i) {
      double p = seconds([&] {
        // A failed save aborts the run, so a quick failure is never counted as a quick save.
        if (!zel::db::update_transcript_data("t0", text, words, std::nullopt).ok()) std::abort();
      });
      double r = seconds([&] {
        if (!reference_save(file, text, words)) std::abort();
      });
      // Each ratio pairs two neighbouring runs, so a slow spell of the machine tends to hit both
      // sides: 30 ms against 25 ms gives 1.2.
      ratios.push_back(p / r);
      best_program = std::min(best_program, p);
      best_reference = std::min(best_reference, r);
    }
    std::printf("%d words (%.1f MB of words): program %.1f ms, sqlite3 with json_valid %.1f ms (best runs)\n", n,
                static_cast<double>(words.size()) / 1e6, best_program * 1e3, best_reference * 1e3);
    print_ratios("save time / sqlite3 (goal <= 1.3)", ratios);
  }

  // Memory: four workers, as the hosts run calls, saving 100,000 words ten times each.
  std::string words = words_json(100000), text = plain_text(100000);
  // Taken after the shared inputs exist, so their size is not part of the growth.
  long before = resident_kb();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        // Each call owns its arguments, as a decoded request does.
        std::string w = words, x = text;
        (void)zel::db::update_transcript_data("t0", x, w, std::nullopt);
      }
    });
  }
  // All threads must end before the second reading, when their copies of the arguments have been
  // released.
  for (auto& w : workers) w.join();
  long after = resident_kb();
  std::printf(
      "40 saves of 100,000 words on 4 threads: resident %ld MB before, %ld MB after, growth %ld MB "
      "(goal <= 100)\n",
      before >> 10, after >> 10, (after - before) >> 10);

  std::error_code ec;
  // Leaves the directory before deleting it. The error code keeps a failed cleanup from throwing.
  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(root, ec);
  return 0;
}
