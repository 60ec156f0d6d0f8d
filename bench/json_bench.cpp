// Reading and writing a list of 10,000 word records with the project's reader and writer, side by
// side with nlohmann-json's parse and dump of the same text.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "model/json/json.hpp"

namespace {

// Measures JSON reading and writing on one fixed list of word records, through the project's typed
// records, its generic value and nlohmann-json. The records are made once by words(), and text()
// holds them as written by the project's writer, so the readers all parse the same bytes. The
// write benchmarks start from the same records or from a value parsed out of that text. The record
// type needs its field table before the typed reader and writer can handle it.
struct BenchWord {
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> speaker;
  double confidence = 0;
  int32_t channel = 0;
  bool punctuated = false;
  std::optional<int64_t> paragraph;
};

}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, which is why that namespace
// closes above and opens again below. The table pairs a JSON key with the member that holds it.
template <>
struct zel::json::RecordInfo<BenchWord> {
  static constexpr std::string_view name = "BenchWord";
  static inline const auto fields =
      std::make_tuple(field("start", &BenchWord::start), field("end", &BenchWord::end), field("text", &BenchWord::text),
                      field("speaker", &BenchWord::speaker), field("confidence", &BenchWord::confidence),
                      field("channel", &BenchWord::channel), field("punctuated", &BenchWord::punctuated),
                      field("paragraph", &BenchWord::paragraph));
};

namespace {

namespace json = zel::json;

std::vector<BenchWord> make_words() {
  // Mixes plain words with non-ASCII UTF-8 and embedded quotes, so the string code also meets text
  // that needs escaping.
  static const char* const kTexts[] = {"the",    "witness",    "stated,",    "objection", "Your",
                                       "Honour", "sustained.", "überprüfen", "café",      "\"quoted\""};
  std::vector<BenchWord> words;
  words.reserve(10'000);
  double t = 0.0;
  for (int i = 0; i < 10'000; ++i) {
    BenchWord w;
    w.start = t;
    // Steps vary from 0.137 to 0.3236 and add up, which gives times with many digits rather than
    // short round numbers. A word starts exactly where the one before it ended.
    t += 0.137 + (i % 7) * 0.0311;
    w.end = t;
    w.text = kTexts[i % 10];
    // Every third word, from the first on, has no speaker, so the optional field is met both empty
    // and filled; word 4 gets "SPEAKER_00".
    if (i % 3 != 0) w.speaker = "SPEAKER_0" + std::to_string(i % 4);
    w.confidence = 0.5 + (i % 500) / 1000.0;
    w.channel = i % 4;
    w.punctuated = i % 5 == 0;
    // Integer division puts 40 indexes in a paragraph, and only even ones carry it: word 82 gets
    // paragraph 2, word 83 none.
    if (i % 2 == 0) w.paragraph = i / 40;
    words.push_back(std::move(w));
  }
  return words;
}

const std::vector<BenchWord>& words() {
  static const std::vector<BenchWord> w = make_words();
  return w;
}

const std::string& text() {
  static const std::string s = json::to_json(words());
  return s;
}

void BM_ReadRecords_Zel(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::from_text<std::vector<BenchWord>>(text());
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

// Builds a generic value instead of typed records, so it is the direct counterpart of the nlohmann
// parse below.
void BM_ParseValue_Zel(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::parse(text());
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_Parse_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_WriteRecords_Zel(benchmark::State& state) {
  for (auto _ : state) {
    std::string s = json::to_json(words());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_WriteValue_Zel(benchmark::State& state) {
  // Parsed before the loop, so only the writing is timed.
  const json::Value v = nlohmann::json::parse(text());
  for (auto _ : state) {
    std::string s = json::write(v);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_Dump_Nlohmann(benchmark::State& state) {
  const nlohmann::json v = nlohmann::json::parse(text());
  for (auto _ : state) {
    std::string s = v.dump();
    benchmark::DoNotOptimize(s);
  }
  // Counts the size of the shared text, not of this dump, so the byte rates of all six benchmarks
  // use the same divisor and can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

BENCHMARK(BM_ReadRecords_Zel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseValue_Zel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecords_Zel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteValue_Zel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dump_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

// glibc hands large freed blocks back to the system and maps the next ones afresh, so a loop that
// builds and drops a 1 MB vector pays page faults on every pass. A long-running program keeps its
// heap warm; the benchmark does the same for every contender (ZEL_BENCH_COLD_HEAP=1 keeps the
// allocator's defaults to show the other case).
int main(int argc, char** argv) {
  // Only the presence of the variable is tested, so any value keeps the defaults, even 0. The
  // limits are set before the benchmarks allocate their data.
  if (std::getenv("ZEL_BENCH_COLD_HEAP") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so whatever is left is a mistyped
  // option and ends the run before anything is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
