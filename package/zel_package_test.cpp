// Packages on real files: export, the archive as other tools see it, extraction, hostile archives.
#include "package/zel_package.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/io_error.hpp"
#include "package/zip.hpp"
#include "tests/temp_dir.hpp"

namespace zel::package {
namespace {

namespace fs = std::filesystem;

// The same seed gives the same bytes, and different seeds tell the fixture's files apart. Bytes
// this random hardly compress, so archive sizes stay close to `n`.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng() & 0xFF);
  return s;
}

// Creates missing parent folders first. The stream is a temporary, so it is flushed and closed
// when the statement ends and the file can be read on the next line.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

using test::slurp;

// Records of unfinished work go to a data folder of the test run's own, never the user's.
class PrivateDataFolder : public ::testing::Environment {
 public:
  void SetUp() override { guard_.emplace("APPDATA", (dir_.path() / "appdata").string()); }
  void TearDown() override { guard_.reset(); }

 private:
  test::TempDir dir_;
  // Optional so that the variable is set in SetUp, not when the object is built during static
  // initialisation, and let go in TearDown while dir_ still exists.
  std::optional<test::EnvGuard> guard_;
};
// Registers the environment during static initialisation, before any test runs. GoogleTest takes
// ownership of the object, so nothing here may delete it.
[[maybe_unused]] auto* const kPrivateDataFolder = ::testing::AddGlobalTestEnvironment(new PrivateDataFolder);

// The shell's `command -v` exits with 0 only when it finds the name. Tests use this to leave out
// checks by a tool that is not installed.
bool tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// Subfolders are listed by name and not entered.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A transcript with words, paragraphs, review state, a channel split, chunks and peaks.
struct Fixture {
  // Must stay the first member: the paths below are initialised from it, and it is destroyed after
  // them.
  test::TempDir dir;
  fs::path src = dir.path() / "rec" / "day1.trm";
  // The two channel files share the name ch0.mp3 in different folders, which forces the export and
  // the extraction to keep equal names apart.
  fs::path ch0a = dir.path() / "split" / "a" / "ch0.mp3";
  fs::path ch0b = dir.path() / "split" / "b" / "ch0.mp3";
  fs::path chunk = dir.path() / "chunks" / "chunk_000.mp3";
  PackageSourceRow row;
  std::vector<AudioChunkInsert> chunks;
  // Both lists have as many items as `bins` says, which import checks. The values are exact in
  // binary, so the round trip can be compared with plain equality.
  WaveformPeaksDto peaks{3, 1.5, {-0.5f, 0.0f, -0.25f}, {0.5f, 0.0f, 0.25f}};

  Fixture() {
    put(src, random_bytes(400'000, 1));
    put(ch0a, random_bytes(90'000, 2));
    put(ch0b, random_bytes(80'000, 3));
    put(chunk, random_bytes(10'000, 4));
    row.filename = "day1.trm";
    row.status = "COMPLETED";
    row.duration = 12.5;
    // The keys come in differing orders and the last item has no "word", so the test sees both the
    // sorted output and an item that adds nothing to the full text.
    row.raw_json = R"([{"word":"Hello","start":0.0,"end":0.5},{"start":0.6,"word":"world","end":1.0},{"end":2}])";
    row.paragraphs_json = R"([{"speaker":"A","words":[0,1]}])";
    row.case_metadata = R"({"judge":"J","caseType":"T"})";
    row.scheduled_start_at = "2026-01-01T09:00:00+00:00";
    row.selection_history_json = "[1,2]";
    row.checkpoints_json = R"([{"id":"c1","time":3.5,"note":"n"}])";
    row.step_results = R"([{"stepId":"s","success":true}])";
    row.reviewer_status = "in_review";
    row.progress_percent = 40.0;
    // Mixes two files that exist, two that do not and a number, to show which are shipped and what
    // becomes of the others on import.
    row.channel_files = R"({"allMixPath":"/gone/mix.mp3","channelPaths":[")" + ch0a.string() + R"(",")" +
                        ch0b.string() + R"(","/gone/ch2.mp3",7]})";
    row.activity_analysis = R"({"regions":[]})";
    row.channel_peaks_json = R"({"0":{"bins":1,"duration":1.0,"min":[0.0],"max":[0.0]}})";
    // The same file stands in both columns, yet it must be collected as one asset.
    row.source_file_path = src.string();
    row.file_url = src.string();
    chunks.push_back(AudioChunkInsert{0, 0, chunk.string(), 0.0, 10.0, 10.0, src.string()});
    // A chunk whose file does not exist: it is not packed, and the import must drop its record.
    chunks.push_back(AudioChunkInsert{1, 0, "/gone/chunk.mp3", 0.0, 10.0, 10.0, std::nullopt});
  }

  // Takes the row through the whole export: collect the assets, choose the main audio among them,
  // build the payload, write the package. The checks are EXPECT because ASSERT returns without a
  // value and cannot be used in a function that returns a path.
  fs::path export_to(const std::string& name) {
    auto assets = collect_package_asset_paths(row, chunks);
    auto audio = choose_source_audio_path(row, assets);
    EXPECT_TRUE(audio.ok());
    auto payload = build_package_payload(row, chunks, peaks, *audio);
    fs::path target = dir.path() / "out" / name;
    // The writer does not create the target's folder, so it must exist before the export.
    fs::create_directories(target.parent_path());
    auto s = write_package_file(target.string(), assets, *audio, payload);
    EXPECT_TRUE(s.ok()) << s.error();
    return target;
  }
};

TEST(Package, ExportAndImportRoundTripEveryField) {
  Fixture f;
  auto assets = collect_package_asset_paths(f.row, f.chunks);
  // The order is source recording, channels, chunks. The /gone paths and the 7 are left out, and
  // the source appears once though three fields name it.
  EXPECT_EQ(assets, (std::vector<std::string>{f.src.string(), f.ch0a.string(), f.ch0b.string(), f.chunk.string()}));
  fs::path pkg = f.export_to("day1.zel");

  // The archive as a reader sees it: the audio entries in order, then the two documents.
  auto zip = ZipReader::open(FdInput::open(pkg.string()).take());
  ASSERT_TRUE(zip.ok()) << zip.error();
  std::vector<std::string> names;
  for (const auto& e : zip->entries()) {
    names.push_back(e.name);
    // Method 8 is Deflate in the ZIP format.
    EXPECT_EQ(e.method, 8);
  }
  // The running number in front keeps the two ch0.mp3 entries apart inside the archive.
  EXPECT_EQ(names, (std::vector<std::string>{"audio/000_day1.trm", "audio/001_ch0.mp3", "audio/002_ch0.mp3",
                                             "audio/003_chunk_000.mp3", "manifest.json", "transcript.json"}));
  // `unzip -t` unpacks every entry in memory and compares its checksum, so a second implementation
  // confirms the archive.
  if (tool("unzip")) {
    EXPECT_EQ(std::system(("unzip -tq '" + pkg.string() + "' >/dev/null").c_str()), 0);
  }
  if (tool("bsdtar")) {
    EXPECT_EQ(std::system(("bsdtar -tf '" + pkg.string() + "' >/dev/null").c_str()), 0);
  }

  auto ex = extract_package(pkg.string());
  ASSERT_TRUE(ex.ok()) << ex.error();
  const fs::path folder = pkg.parent_path() / ".day1_zel_assets";
  EXPECT_EQ(ex->folder, folder.string());
  // Extracted recordings are confidential: their folder is the user's alone, whatever the umask.
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask 07777 also keeps the set-user, set-group and sticky bits, so a stray one of those
  // would fail the check too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The second ch0.mp3 is given the suffix _1 on extraction. It sorts after ch0.mp3 because '.'
  // comes before '_'.
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"ch0.mp3", "ch0_1.mp3", "chunk_000.mp3", "day1.trm"}));
  EXPECT_EQ(slurp(folder / "day1.trm"), slurp(f.src));
  EXPECT_EQ(slurp(folder / "ch0.mp3"), slurp(f.ch0a));
  EXPECT_EQ(slurp(folder / "ch0_1.mp3"), slurp(f.ch0b));
  EXPECT_EQ(ex->audio_path, (folder / "day1.trm").string());

  const auto& m = ex->manifest;
  EXPECT_EQ(m.kind, "zel-package");
  EXPECT_EQ(m.version, 1);
  EXPECT_EQ(m.primaryAudioOriginalPath, f.src.string());
  ASSERT_EQ(m.assets.size(), 4u);
  // The manifest keeps the original name for both channels; the _1 exists only on disk.
  EXPECT_EQ(m.assets[1].fileName, "ch0.mp3");
  EXPECT_EQ(m.assets[2].fileName, "ch0.mp3");
  EXPECT_NE(m.createdAt.find("+00:00"), std::string::npos);

  const auto& p = ex->payload;
  EXPECT_EQ(p.version, 2);
  // The payload still holds the exporter's path here, while `audio_path` of the result, checked
  // above, holds the extracted file.
  EXPECT_EQ(p.audioPath, f.src.string());
  ASSERT_EQ(p.words.size(), 3u);
  // Objects are written with their keys sorted, so this and the texts below differ from the
  // fixture's in order but not in content.
  EXPECT_EQ(json::write(p.words[1]), R"({"end":1.0,"start":0.6,"word":"world"})");
  EXPECT_EQ(json::write(json::Value(p.paragraphs)), R"([{"speaker":"A","words":[0,1]}])");
  EXPECT_EQ(json::write(*p.caseMetadata), R"({"caseType":"T","judge":"J"})");
  EXPECT_EQ(p.scheduledStartAt, f.row.scheduled_start_at);
  EXPECT_EQ(p.duration, 12.5);
  EXPECT_EQ(json::write(json::Value(*p.selectionHistory)), "[1,2]");
  EXPECT_EQ(json::write(json::Value(*p.checkpoints)), R"([{"id":"c1","note":"n","time":3.5}])");
  EXPECT_EQ(json::write(json::Value(*p.stepResults)), R"([{"stepId":"s","success":true}])");
  EXPECT_EQ(p.status, "COMPLETED");
  EXPECT_EQ(p.reviewerStatus, "in_review");
  EXPECT_EQ(p.progressPercent, 40.0);
  // Paths the package did not ship are dropped, never kept to point at the importing machine's files.
  EXPECT_EQ(json::write(*p.channelFiles), R"({"allMixPath":null,"channelPaths":[")" + (folder / "ch0.mp3").string() +
                                              R"(",")" + (folder / "ch0_1.mp3").string() + R"(",null,7]})");
  EXPECT_EQ(json::write(*p.activityAnalysis), R"({"regions":[]})");
  ASSERT_TRUE(p.audioChunks);
  ASSERT_EQ(p.audioChunks->size(), 1u);  // the chunk of /gone/chunk.mp3 is dropped with its file
  EXPECT_EQ((*p.audioChunks)[0].filePath, (folder / "chunk_000.mp3").string());
  // The chunk's source recording was shipped as well, so this second path is also turned into the
  // extracted one.
  EXPECT_EQ((*p.audioChunks)[0].sourceFile, (folder / "day1.trm").string());
  ASSERT_TRUE(p.waveformPeaks);
  EXPECT_EQ(p.waveformPeaks->bins, 3);
  EXPECT_EQ(p.waveformPeaks->min, f.peaks.min);
  EXPECT_EQ(p.waveformPeaks->max, f.peaks.max);
  EXPECT_EQ(json::write(*p.channelPeaks), R"({"0":{"bins":1,"duration":1.0,"max":[0.0],"min":[0.0]}})");

  auto cols = import_column_values(p);
  // The third item has no "word": it adds neither text nor a trailing space.
  EXPECT_EQ(cols.full_text, "Hello world");
  EXPECT_EQ(cols.raw_json, json::write(json::Value(p.words)));
  EXPECT_EQ(cols.status, "COMPLETED");
  EXPECT_EQ(cols.paragraphs_json, R"([{"speaker":"A","words":[0,1]}])");
  EXPECT_EQ(cols.case_metadata, R"({"caseType":"T","judge":"J"})");
  EXPECT_EQ(cols.checkpoints_json, R"([{"id":"c1","note":"n","time":3.5}])");

  // Importing again rewrites the same files and leaves no temporary files.
  ASSERT_TRUE(extract_package(pkg.string()).ok());
  // Still four files: the second import takes the same names again and does not go on to a further
  // suffix such as ch0_2.mp3.
  EXPECT_EQ(listing(folder).size(), 4u);
}

// Each broken column costs only its own field: the payload is still built, without an error.
TEST(Package, PayloadDefaultsWhenColumnsAreMissingOrBroken) {
  PackageSourceRow row;
  row.filename = "x.mp3";
  row.status = "ERROR";
  row.raw_json = "not json";
  // Valid JSON of the wrong kind, an object where a list belongs, counts as broken too. The
  // selection history below is the same case.
  row.paragraphs_json = "{\"an\":\"object\"}";
  row.case_metadata = "Judge: plain text lines";
  row.selection_history_json = "{}";
  row.channel_files = "{broken";
  // An object without channels is treated as no peaks at all.
  row.channel_peaks_json = "{}";
  auto p = build_package_payload(row, {}, std::nullopt, "/a.mp3");
  EXPECT_TRUE(p.words.empty());
  EXPECT_TRUE(p.paragraphs.empty());
  EXPECT_FALSE(p.caseMetadata);
  EXPECT_FALSE(p.selectionHistory);
  EXPECT_FALSE(p.channelFiles);
  EXPECT_FALSE(p.channelPeaks);
  EXPECT_FALSE(p.waveformPeaks);
  // The chunk list is present but empty, unlike the optional fields above, which are absent.
  ASSERT_TRUE(p.audioChunks);
  EXPECT_TRUE(p.audioChunks->empty());
  EXPECT_TRUE(collect_package_asset_paths(row, {}).empty());
  auto none = choose_source_audio_path(row, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No source audio path found on transcript");
  row.source_file_path = "";
  // A source path that is set wins even when it is empty; the first asset is not used in its
  // place.
  EXPECT_EQ(*choose_source_audio_path(row, {"/first"}), "");
}

TEST(Package, NamesOfPackagesEntriesAndFolders) {
  EXPECT_EQ(asset_entry_name(0, "take.mp3"), "audio/000_take.mp3");
  // The number is padded to three digits and simply grows beyond 999. Both kinds of slash become
  // underscores, so the name adds no folder level under audio/; the colon stays.
  EXPECT_EQ(asset_entry_name(1000, "C:\\a\\b/c.mp3"), "audio/1000_C:_a_b_c.mp3");
  EXPECT_EQ(default_package_file_name("day1.trm"), "day1.zel");
  EXPECT_EQ(default_package_file_name(""), "transcript.zel");
  // Another extension is replaced and a missing one added, while .zel in any case is left as the
  // user typed it.
  EXPECT_EQ(normalise_package_path("/x/notes.txt"), "/x/notes.zel");
  EXPECT_EQ(normalise_package_path("/x/hearing"), "/x/hearing.zel");
  EXPECT_EQ(normalise_package_path("/x/HEARING.ZEL"), "/x/HEARING.ZEL");
  EXPECT_EQ(*extraction_folder_for("/Cases/day1.zel"), "/Cases/.day1_zel_assets");
  EXPECT_EQ(*extraction_folder_for("day1.zel"), ".day1_zel_assets");
  // The root has no file name from which a folder name could be made.
  EXPECT_EQ(extraction_folder_for("/").error(), "Invalid .zel path");
  // The last part of the path counts, whether it is split by slashes or backslashes. When that
  // part is empty or "..", the name audio.bin stands in.
  const std::pair<const char*, const char*> safe[] = {
      {"..\\..\\take1.mp3", "take1.mp3"},
      {"C:\\Other\\take2.mp3", "take2.mp3"},
      {"..", "audio.bin"},
      {"../../etc/passwd", "passwd"},
      {"a/", "audio.bin"},
      {"plain.wav", "plain.wav"},
  };
  for (auto [in, out] : safe) EXPECT_EQ(safe_asset_file_name(in), out) << in;
}

TEST(Package, ExportFailureLeavesTheOldPackageWhole) {
  Fixture f;
  fs::path target = f.dir.path() / "out" / "day1.zel";
  put(target, "OLD PACKAGE");
  // A folder passed as an asset exists but cannot be read as a file. It comes second, so the
  // export fails after it has accepted a good asset.
  fs::create_directories(f.dir.path() / "a-folder");
  std::vector<std::string> assets = {f.src.string(), (f.dir.path() / "a-folder").string()};
  auto payload = build_package_payload(f.row, {}, std::nullopt, f.src.string());
  auto s = write_package_file(target.string(), assets, f.src.string(), payload);
  ASSERT_FALSE(s.ok());
  // rfind with position 0 matches only at the start, so this checks the beginning of the text and
  // leaves the system's own wording open.
  EXPECT_EQ(s.error().rfind("Failed to read asset " + (f.dir.path() / "a-folder").string() + ": ", 0), 0u) << s.error();
  EXPECT_EQ(slurp(target), "OLD PACKAGE");
  // The old package is the only file in the folder, so the failed export left no partial file
  // beside it.
  EXPECT_EQ(listing(target.parent_path()), std::vector<std::string>{"day1.zel"});

  // The target's folder does not exist; the export reports that and does not create it.
  auto missing_dir = write_package_file((f.dir.path() / "nowhere" / "x.zel").string(), {}, "", payload);
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().rfind("Failed to create package: ", 0), 0u);
}

// A disk that fills while an asset's blocks are being deflated side by side: the export fails
// with the system's text, the old package stays, and no temporary file is left beside it.
TEST(Package, ExportThatRunsOutOfRoomMidAssetLeavesTheOldPackageWhole) {
  Fixture f;
  const fs::path big = f.dir.path() / "rec" / "long.mp3";
  // 6 MiB of random bytes stay near 6 MiB after Deflate, well beyond the 2 MiB cap set below. The
  // file is written before the cap applies.
  put(big, random_bytes(6 << 20, 12));
  fs::path target = f.dir.path() / "out" / "day1.zel";
  put(target, "OLD PACKAGE");
  auto payload = build_package_payload(f.row, {}, std::nullopt, big.string());
  // Files of this process may not grow beyond 2 MiB for the length of the export.
  struct FileSizeCap {
    rlimit old{};
    void (*old_handler)(int);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG and the export can report it.
    FileSizeCap() : old_handler(std::signal(SIGXFSZ, SIG_IGN)) {
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit cap = old;
      // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
      // one again without privileges.
      cap.rlim_cur = 2 << 20;
      ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap() {
      ::setrlimit(RLIMIT_FSIZE, &old);
      // The handler is restored after the limit. In the other order, a write in between could
      // still end the process.
      std::signal(SIGXFSZ, old_handler);
    }
  };
  // Declared outside the block so that the result outlives the cap: the checks, and whatever the
  // test run prints, happen under the old limit.
  Status s;
  {
    FileSizeCap cap;
    s = write_package_file(target.string(), {big.string()}, big.string(), payload);
  }
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to write package bytes: " + os_error_text(EFBIG));
  EXPECT_EQ(slurp(target), "OLD PACKAGE");
  EXPECT_EQ(listing(target.parent_path()), std::vector<std::string>{"day1.zel"});
}

// Builds a package from explicit entries; `patch` may damage the bytes before they are written.
struct Entry {
  // The name goes into the archive as given, so a test can use one that an ordinary export would
  // not produce.
  std::string name, bytes;
};
// One method applies to all entries. The path is returned so that a call can stand directly in a
// `return` or an initialiser.
fs::path write_zip(const fs::path& path, const std::vector<Entry>& entries, ZipMethod method = ZipMethod::Deflate,
                   const std::function<void(std::string&)>& patch = {}) {
  MemoryOutput out;
  ZipWriterOptions opt;
  opt.method = method;
  ZipWriter w(out, opt);
  for (const auto& e : entries) {
    EXPECT_TRUE(w.start_entry(e.name).ok());
    EXPECT_TRUE(w.write(e.bytes).ok());
  }
  EXPECT_TRUE(w.finish().ok());
  // The archive is finished by now, so the patch sees its central directory and nothing rewrites
  // the damaged bytes afterwards.
  if (patch) patch(out.bytes());
  put(path, out.bytes());
  return path;
}

// Kind, version and time are fixed and valid, so a test varies only the assets and, if it needs
// to, the primary audio path.
std::string manifest_with(const std::vector<ZelPackageAsset>& assets, std::optional<std::string> primary = {}) {
  ZelPackageManifest m{"zel-package", 1, "2026-01-01T00:00:00+00:00", std::move(primary), assets};
  return json::to_json_pretty(m);
}

TEST(Package, ImportReadsBzip2AndZstdEntries) {
  // The program's own export writes Deflate; these are the other methods the import must read.
  // Each runs in its own folder, so no extracted file carries over.
  for (ZipMethod m : {ZipMethod::Bzip2, ZipMethod::Zstd, ZipMethod::Stored}) {
    test::TempDir dir;
    const std::string audio = random_bytes(120'000, 7);
    auto pkg = write_zip(dir.path() / "p.zel",
                         {{"audio/000_a.mp3", audio},
                          {"manifest.json", manifest_with({{"/orig/a.mp3", "audio/000_a.mp3", "a.mp3"}})},
                          {"transcript.json", R"({"words":[{"word":"x"}],"status":"ERROR"})"}},
                         m);
    auto ex = extract_package(pkg.string());
    ASSERT_TRUE(ex.ok()) << ex.error();
    // The manifest names no primary audio, so the only asset becomes the audio path.
    EXPECT_EQ(ex->audio_path, (dir.path() / ".p_zel_assets" / "a.mp3").string());
    EXPECT_EQ(slurp(ex->audio_path), audio);
    EXPECT_EQ(import_column_values(ex->payload).status, "ERROR");
  }
}

// Lists are stored as the compact text of their parsed values, whatever layout the package used:
// the same package stores the same bytes as when its lists were parsed into values first.
TEST(Package, ImportStoresListsAsTheirParsedValuesWrite) {
  test::TempDir dir;
  // Packs the differences between a text and its parsed value into a few items: a repeated key,
  // numbers written as 0.50, 1E0 and -0, an escaped letter, and items that are not objects.
  const std::string words =
      R"([ {"word":"Good", "start":0, "end":0.50, "speaker":"A", "word":"Morning"},)"
      R"( {"end":1E0,"start":5e-1,"word":"court\u00e9","extra":{"z":[1,-0],"a":null}}, 7, "loose", {"word":3},)"
      R"( {"word":"  spaced  "} ])";
  const std::string paragraphs = R"([{"words":[0, 1],"speaker":"A"}, {"speaker":"B","words":[]}])";
  const std::string history = R"([ 2, 1.0, {"b":true,"a":false} ])";
  const std::string checkpoints = R"([{"time":3.50,"id":"c1","note":"n\/"}])";
  // The repeated "stepId" must come out once, with the later value "t".
  const std::string steps = R"([{"success":true,"stepId":"s","stepId":"t"}])";
  const std::string doc = "{\n  \"words\": " + words + ",\n  \"paragraphs\": " + paragraphs +
                          ",\n  \"selectionHistory\": " + history + ",\n  \"checkpoints\": " + checkpoints +
                          ",\n  \"stepResults\": " + steps + "\n}";
  auto pkg =
      write_zip(dir.path() / "p.zel", {{"audio/000_a.mp3", "A"},
                                       {"manifest.json", manifest_with({{"/o/a.mp3", "audio/000_a.mp3", "a.mp3"}})},
                                       {"transcript.json", doc}});
  auto ex = extract_package(pkg.string());
  ASSERT_TRUE(ex.ok()) << ex.error();
  // The reference: parse the text into a value, then write that value compactly.
  auto written = [](const std::string& text) { return json::write(*json::parse(text)); };
  const ImportColumns cols = import_column_values(ex->payload);
  EXPECT_EQ(cols.raw_json, written(words));
  // The literal pins the result independently of the parser used in the reference. The later
  // "word" wins, 1E0 becomes 1.0, 5e-1 becomes 0.5 and -0 becomes -0.0.
  EXPECT_EQ(cols.raw_json,
            R"([{"end":0.5,"speaker":"A","start":0,"word":"Morning"},)"
            R"({"end":1.0,"extra":{"a":null,"z":[1,-0.0]},"start":0.5,"word":"courté"},7,"loose",{"word":3},)"
            R"({"word":"  spaced  "}])");
  // Three items have a text "word". There are three spaces before "spaced": one joins the texts
  // and two belong to the word itself, which is not trimmed.
  EXPECT_EQ(cols.full_text, "Morning courté   spaced  ");
  EXPECT_EQ(cols.paragraphs_json, written(paragraphs));
  EXPECT_EQ(cols.selection_history_json, written(history));
  EXPECT_EQ(cols.checkpoints_json, written(checkpoints));
  EXPECT_EQ(cols.step_results, written(steps));
  // The same lists go out again in an export's pretty layout as values would.
  const std::string out = json::to_json_pretty(ex->payload);
  EXPECT_NE(out.find("\"words\": [\n    {\n      \"end\": 0.5,\n      \"speaker\": \"A\",\n"), std::string::npos);
  // Parses the pretty export back, so its list is compared by content and not by layout.
  EXPECT_EQ(json::write((*json::parse(out))["words"]), written(words));
}

// The words' texts are read from each item's compact text without building it; they must be
// what reading the built item gives, whatever the item holds around and inside its "word".
TEST(Package, WordTextsAreThoseOfTheParsedItems) {
  // The traps for a reader that scans text: "word" in a nested object, inside a string, or as part
  // of a longer key; escapes and a surrogate pair; brackets inside strings; values that are not
  // strings; and a repeated key.
  const std::string words =
      R"([{"word":"plain"}, {"a":{"word":"inner","b":[1,{"word":"x"}]},"word":"outer"},)"
      R"( {"note":"\"word\":\"fake\"","word":"real"}, {"words":"no","sword":"no"},)"
      R"( {"word":"q\"uote\\back\/slash\nline\u0001\u00e9\ud83d\ude00"}, {"list":["]","}",","],"word":"after"},)"
      R"( {"word":null}, {"word":5}, {"word":{"word":"deeper"}}, {"word":["a"]}, {}, [], "word", 3, null,)"
      R"( {"end":1.5,"start":0.25,"word":""}, {"word":"first","word":"last"}, {"z":true,"word":"  spaced  "}])";
  auto list = json::from_text<json::ValueList>(words);
  ASSERT_TRUE(list.ok()) << list.error();
  const auto tree = json::parse(words);
  ASSERT_TRUE(tree.ok()) << tree.error();
  std::vector<std::string> from_trees;
  for (const auto& item : *tree) {
    // `find` is called on objects only; other items get `end()` and so give no text.
    auto it = item.is_object() ? item.find("word") : item.end();
    if (item.is_object() && it != item.end() && it->is_string()) from_trees.push_back(it->get<std::string>());
  }
  EXPECT_EQ(collect_word_texts(*list), from_trees);
  // Repeats the comparison against literals, so a mistake that both ways of reading share would
  // still show. The empty word is kept as a text, and of a repeated key the last one counts.
  EXPECT_EQ(collect_word_texts(*list),
            (std::vector<std::string>{"plain", "outer", "real", "q\"uote\\back/slash\nline\x01\xc3\xa9\xf0\x9f\x98\x80",
                                      "after", "", "last", "  spaced  "}));
  // The row's full text joins those same texts by single spaces, an empty one included.
  ZelPackageTranscriptPayload payload;
  payload.words = *list;
  std::string joined;
  // Each text but the first gets a space in front, so an empty text still leaves its separator:
  // "after", "", "last" joins as "after", two spaces, "last".
  for (size_t i = 0; i < from_trees.size(); ++i) joined += (i ? " " : "") + from_trees[i];
  EXPECT_EQ(import_column_values(payload).full_text, joined);
}

TEST(Package, HostilePackagesFailWithoutWritingOutsideTheFolder) {
  const std::string good_transcript = "{}";
  struct Case {
    const char* what;
    // Runs inside the case's own temporary folder and may plant links there before the import; it
    // returns the package to import.
    std::function<fs::path(const fs::path& dir)> make;  // builds the package (and any plant)
    std::string error_start;                            // "" = the import succeeds
  };
  // One asset whose entry name and file name the case chooses: the first is looked up in the
  // archive, the second names the file on disk.
  auto asset = [](std::string entry, std::string file) {
    return std::vector<ZelPackageAsset>{{"/orig/x.mp3", std::move(entry), std::move(file)}};
  };
  const Case cases[] = {
      {"parent entry name",
       [&](const fs::path& d) {
         // The archive really holds an entry of this name, so the refusal comes from the name and
         // not from a failed lookup.
         return write_zip(d / "p.zel", {{"../evil.mp3", "E"},
                                        {"manifest.json", manifest_with(asset("../evil.mp3", "e.mp3"))},
                                        {"transcript.json", good_transcript}});
       },
       "Package asset missing (../evil.mp3): unsafe entry name"},
      {"absolute entry name",
       [&](const fs::path& d) {
         // The temporary folder differs from run to run, so the expected text stops after the
         // leading slash.
         std::string abs = (d / "outside" / "abs.mp3").string();
         return write_zip(d / "p.zel", {{abs, "E"},
                                        {"manifest.json", manifest_with(asset(abs, "abs.mp3"))},
                                        {"transcript.json", good_transcript}});
       },
       "Package asset missing (/"},
      {"file name climbing out",
       [&](const fs::path& d) {
         // A climbing file name is no error: it is cut down to its last part, and the asset lands
         // in the folder as x.mp3.
         return write_zip(d / "p.zel", {{"audio/000_x", "OK"},
                                        {"manifest.json", manifest_with(asset("audio/000_x", "../../outside/x.mp3"))},
                                        {"transcript.json", good_transcript}});
       },
       ""},
      {"folder planted as a link",
       [&](const fs::path& d) {
         // The extraction folder itself is a link to `outside`. Following it would put the asset
         // there, so the import must fail.
         fs::create_symlink(d / "outside", d / ".p_zel_assets");
         return write_zip(d / "p.zel", {{"audio/000_x", "OK"},
                                        {"manifest.json", manifest_with(asset("audio/000_x", "x.mp3"))},
                                        {"transcript.json", good_transcript}});
       },
       "Failed to create assets folder: "},
      {"file planted as a link",
       [&](const fs::path& d) {
         fs::create_directories(d / ".p_zel_assets");
         // Here the link stands where the asset goes. The import succeeds by putting a regular
         // file in its place; writing through the link would change victim.txt.
         fs::create_symlink(d / "outside" / "victim.txt", d / ".p_zel_assets" / "x.mp3");
         return write_zip(d / "p.zel", {{"audio/000_x", "OK"},
                                        {"manifest.json", manifest_with(asset("audio/000_x", "x.mp3"))},
                                        {"transcript.json", good_transcript}});
       },
       ""},
      {"entry larger than declared",
       [&](const fs::path& d) {
         return write_zip(d / "p.zel",
                          {{"audio/000_x", std::string(200'000, 'z')},
                           {"manifest.json", manifest_with(asset("audio/000_x", "x.mp3"))},
                           {"transcript.json", good_transcript}},
                          ZipMethod::Deflate, [](std::string& b) {
                            // PK\x01\x02 opens a record of the central directory, and the first
                            // one belongs to the first entry, audio/000_x. Its uncompressed size
                            // is the four bytes from offset 24, lowest first, so 10 00 00 00
                            // declares 16 bytes where 200,000 follow.
                            size_t cd = b.find(std::string("PK\x01\x02", 4));
                            b[cd + 24] = char(0x10);  // declared size 16 bytes
                            b[cd + 25] = b[cd + 26] = b[cd + 27] = 0;
                          });
       },
       "Failed to read package asset: entry \"audio/000_x\" is larger than its declared size of 16 bytes"},
      {"truncated archive",
       [&](const fs::path& d) {
         auto p = write_zip(d / "p.zel", {{"manifest.json", manifest_with({})}, {"transcript.json", good_transcript}});
         // A ZIP reader starts from the record at the very end of the archive, so cutting 30 bytes
         // off the tail takes away its starting point.
         fs::resize_file(p, fs::file_size(p) - 30);
         return p;
       },
       "Invalid .zel package: "},
      {"not an archive",
       [&](const fs::path& d) {
         put(d / "p.zel", "plain text");
         return d / "p.zel";
       },
       "Invalid .zel package: not a ZIP archive"},
      {"no transcript",
       [&](const fs::path& d) {
         return write_zip(d / "p.zel", {{"manifest.json", manifest_with({})}});
       },
       "transcript.json missing in package: no entry \"transcript.json\" in the archive"},
      {"no audio",
       [&](const fs::path& d) {
         return write_zip(d / "p.zel", {{"manifest.json", manifest_with({})}, {"transcript.json", good_transcript}});
       },
       "No extracted audio found in package"},
      {"missing asset entry",
       [&](const fs::path& d) {
         // The manifest promises an entry that the archive lacks. This must fail and not import
         // without the asset.
         return write_zip(d / "p.zel", {{"manifest.json", manifest_with(asset("audio/000_x", "x.mp3"))},
                                        {"transcript.json", good_transcript}});
       },
       "Package asset missing (audio/000_x): no entry \"audio/000_x\" in the archive"},
      {"peaks of the wrong length",
       [&](const fs::path& d) {
         return write_zip(d / "p.zel", {{"audio/000_x", "OK"},
                                        {"manifest.json", manifest_with(asset("audio/000_x", "x.mp3"))},
                                        {"transcript.json",
                                         R"({"waveformPeaks":{"bins":4,"duration":1,"min":[0,0],"max":[0,0,0,0]}})"}});
       },
       "Peaks length mismatch: bins 4 min 2 max 4"},
      {"bad manifest",
       [&](const fs::path& d) {
         return write_zip(d / "p.zel", {{"manifest.json", R"({"kind":"k","version":1,"createdAt":"c"})"},
                                        {"transcript.json", good_transcript}});
       },
       "Invalid manifest.json: missing field `assets`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so a link or file planted by one cannot affect the next.
    test::TempDir dir;
    fs::create_directories(dir.path() / "outside");
    put(dir.path() / "outside" / "victim.txt", "untouched");
    fs::path pkg = c.make(dir.path());
    auto ex = extract_package(pkg.string());
    if (c.error_start.empty()) {
      ASSERT_TRUE(ex.ok()) << ex.error();
      fs::path extracted = dir.path() / ".p_zel_assets" / "x.mp3";
      EXPECT_EQ(ex->audio_path, extracted.string());
      // is_symlink looks at the path itself and does not follow it, so it tells a replaced link
      // from one that was written through.
      EXPECT_FALSE(fs::is_symlink(extracted));
      EXPECT_EQ(slurp(extracted), "OK");
    } else {
      ASSERT_FALSE(ex.ok());
      // The expected text is compared as a prefix, since some errors go on with details such as a
      // path.
      EXPECT_EQ(ex.error().rfind(c.error_start, 0), 0u) << ex.error();
    }
    // Nothing outside the extraction folder changed or appeared.
    EXPECT_EQ(listing(dir.path() / "outside"), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(slurp(dir.path() / "outside" / "victim.txt"), "untouched");
    for (auto& e : fs::directory_iterator(dir.path())) {
      std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "outside" || n == "p.zel" || n == ".p_zel_assets") << n;
    }
    // is_directory follows links, so the planted folder link is ruled out separately; otherwise
    // the loop would list `outside`.
    if (fs::is_directory(dir.path() / ".p_zel_assets") && !fs::is_symlink(dir.path() / ".p_zel_assets")) {
      for (auto& e : fs::directory_iterator(dir.path() / ".p_zel_assets")) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        EXPECT_EQ(e.path().filename().string().find(".zel-partial"), std::string::npos) << e.path();
      }
    }
  }
}

// Each bomb is refused with its own text before the extraction folder exists; an entry that many
// assets name is written once.
TEST(Package, BombsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& dir)> make;
    std::string error_start;  // "" = the import succeeds
  };
  // One asset with a fixed file name; only the entry it points to varies.
  auto one = [](std::string entry) { return std::vector<ZelPackageAsset>{{"/orig/x.mp3", entry, "x.mp3"}}; };
  // Returns a patch for write_zip that overwrites the size declared by the first central directory
  // record, lowest byte first: 0xC0000000 is stored as 00 00 00 C0. The entry to be altered must
  // therefore be written first.
  auto declare_size = [](uint32_t size) {
    return [size](std::string& b) {
      size_t cd = b.find(std::string("PK\x01\x02", 4));
      for (int i = 0; i < 4; ++i) b[cd + 24 + i] = char((size >> (8 * i)) & 0xFF);
    };
  };
  const Case cases[] = {
      {"one huge document entry",
       [&](const fs::path& d) {
         // Valid JSON a little over the cap: white space compresses to almost nothing.
         std::string doc = "{" + std::string(kMaxPackageDocumentBytes, ' ') + "}";
         // The two braces around the white space make the document 2 bytes larger than the cap,
         // the figure the expected text gives.
         return write_zip(
             d / "p.zel",
             {{"manifest.json", manifest_with(one("audio/000_x"))}, {"transcript.json", doc}, {"audio/000_x", "OK"}});
       },
       fmt::format("Failed to read transcript.json: the entry holds {} bytes", kMaxPackageDocumentBytes + 2)},
      {"a document of many tiny values where they would become a tree",
       [&](const fs::path& d) {
         std::string values;
         // As many empty objects as the limit allows values. The list and the objects around them
         // count as well and take the document over it.
         for (size_t i = 0; i < kMaxPackageDocumentValues; ++i) values += i ? ",{}" : "{}";
         return write_zip(d / "p.zel", {{"manifest.json", manifest_with(one("audio/000_x"))},
                                        {"transcript.json", R"({"caseMetadata":{"a":[)" + values + "]}}"},
                                        {"audio/000_x", "OK"}});
       },
       fmt::format("Failed to read transcript.json: the document holds more than the {} values",
                   kMaxPackageDocumentValues)},
      {"a word list of more items than a document may hold values",
       [&](const fs::path& d) {
         std::string words;
         // The items of this list are kept as text and what they contain is not counted, but the
         // items themselves are, so a long list is still refused.
         for (size_t i = 0; i < kMaxPackageDocumentValues; ++i) words += i ? ",{}" : "{}";
         return write_zip(d / "p.zel", {{"manifest.json", manifest_with(one("audio/000_x"))},
                                        {"transcript.json", R"({"words":[)" + words + "]}"},
                                        {"audio/000_x", "OK"}});
       },
       fmt::format("Failed to read transcript.json: the document holds more than the {} values",
                   kMaxPackageDocumentValues)},
      {"one huge asset",
       [&](const fs::path& d) {
         // The entry really holds 1000 bytes and merely declares 3 GiB. The refusal must come from
         // the declared size, before anything is unpacked.
         return write_zip(d / "p.zel",
                          {{"audio/000_x", std::string(1000, 'z')},
                           {"manifest.json", manifest_with(one("audio/000_x"))},
                           {"transcript.json", "{}"}},
                          ZipMethod::Deflate, declare_size(0xC0000000u));
       },
       "Package asset audio/000_x expands too far: 3221225472 bytes from "},
      {"100,000 entries",
       [&](const fs::path& d) {
         ZelPackageManifest m{"zel-package", 1, "2026-01-01T00:00:00+00:00", std::nullopt, {}};
         // All the assets point to one small entry, so it is their number that is refused and not
         // the bytes they hold.
         for (int i = 0; i < 100'000; ++i) m.assets.push_back({fmt::format("/o/{}", i), "audio/000_x", "x"});
         return write_zip(d / "p.zel",
                          {{"audio/000_x", "OK"}, {"manifest.json", json::to_json(m)}, {"transcript.json", "{}"}});
       },
       "Package lists too many assets: 100000 (at most 10000)"},
      {"many assets repeating one entry",
       [&](const fs::path& d) {
         std::vector<ZelPackageAsset> assets;
         // Written once per asset, the entry would take 5,000 times 100,000 bytes, or 500 MB.
         // Written once for all of them, it takes 100,000.
         for (int i = 0; i < 5'000; ++i) assets.push_back({fmt::format("/orig/x{}.mp3", i), "audio/000_x", "x.mp3"});
         return write_zip(d / "p.zel", {{"audio/000_x", random_bytes(100'000, 9)},
                                        {"manifest.json", manifest_with(assets, "/orig/x0.mp3")},
                                        {"transcript.json", "{}"}});
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    // Declared after `dir`, so the variable is released before the folder it points to is deleted.
    test::EnvGuard appdata("APPDATA", (dir.path() / "appdata").string());
    fs::path pkg = c.make(dir.path());
    auto ex = extract_package(pkg.string());
    const fs::path folder = dir.path() / ".p_zel_assets";
    if (c.error_start.empty()) {
      ASSERT_TRUE(ex.ok()) << ex.error();
      EXPECT_EQ(listing(folder), std::vector<std::string>{"x.mp3"});
      // Sharing a file loses no asset: each of the 5,000 original paths has its own key, and the
      // last one leads to the same x.mp3.
      EXPECT_EQ(ex->path_map.size(), 5'000u);
      EXPECT_EQ(ex->path_map.at("/orig/x4999.mp3"), (folder / "x.mp3").string());
    } else {
      ASSERT_FALSE(ex.ok());
      EXPECT_EQ(ex.error().rfind(c.error_start, 0), 0u) << ex.error();
      // The folder does not even exist, so the refusal came before the first step that touches the
      // disk beside the package.
      EXPECT_FALSE(fs::exists(folder));
    }
  }
}

TEST(Package, JsonValuesAreCountedOutsideStringsOnly) {
  // Containers count along with what they hold: {"a":1} is the object and the number, so 2.
  // Commas, colons and brackets inside a string add nothing, and an escaped quote does not end it.
  // In the last text the backslash is itself escaped, so the string does end and the 1 after it
  // counts.
  const std::pair<const char*, size_t> cases[] = {
      {"{}", 1},
      {R"({"a":1})", 2},
      {R"([1,[2,3],{"b":[]}])", 8},  // an empty list counts as one: the count bounds, it need not be exact
      {R"({"w":"a,b:[c\",d"})", 2},
      {R"(["\\",1])", 3},
  };
  for (auto [text, n] : cases) EXPECT_EQ(count_json_values(text, 100), n) << text;
  // The full count would be 7. The result 4 is enough to tell the caller that the limit of 3 is
  // passed, without reading the rest.
  EXPECT_EQ(count_json_values("[1,2,3,4,5,6]", 3), 4u);  // stops just past the limit

  // In a top-level list kept as text only its items count; the same list anywhere else counts whole.
  const std::string_view kept[] = {"words"};
  // In the first text the object, the list, its two items and the 1 make 5; the values inside the
  // items are not counted.
  const std::pair<const char*, size_t> text_lists[] = {
      {R"({"words":[{"a":1,"b":[1,2]},{"a":2}],"n":1})", 5},
      {R"({ "words" : [ {"a":1}, {"a":[1,2]} ] })", 4},
      {R"({"words":[],"x":{"words":[{"a":1}]}})", 7},           // only at the top level
      {R"({"other":[{"a":1}],"words":{"a":[1,2]}})", 8},        // a member that is no list counts whole
      {R"({"w\u006frds":[{"a":1}],"words":[[1,[2]],3]})", 7},  // escaped names are not matched
  };
  for (auto [text, n] : text_lists) EXPECT_EQ(count_json_values(text, 100, kept), n) << text;
}

// The program's own export of a long hearing imports again whole.
TEST(Package, ALongHearingsPackageImportsAgain) {
  Fixture f;
  // At 0.4 seconds a word the last one starts at 39999.6 seconds, about 11 hours in.
  constexpr int kWords = 100'000;
  std::string words = "[";
  for (int i = 0; i < kWords; ++i) {
    if (i) words += ',';
    words += fmt::format(
        R"({{"word":"testimony{}","start":{:.3f},"end":{:.3f},"speaker":"SPEAKER_0{}","confidence":0.87,)"
        R"("channel":{},"tokenOrigin":"whisperx","confirmed":false}})",
        i % 97, i * 0.4, i * 0.4 + 0.3, (i / 60) % 3, i % 4);
  }
  words += ']';
  std::string paragraphs = "[";
  for (int i = 0; i < kWords / 60; ++i) paragraphs += fmt::format(R"({}{{"speaker":"SPEAKER_0{}","start":{}}})", i ? "," : "", i % 3, i * 60);
  paragraphs += ']';
  f.row.raw_json = words;
  f.row.paragraphs_json = paragraphs;
  // Ensures that the list is really large, over 15 million characters, so the test keeps its point
  // if the word format is shortened.
  ASSERT_GT(words.size(), kWords * 150u);

  auto ex = extract_package(f.export_to("long.zel").string());
  ASSERT_TRUE(ex.ok()) << ex.error();
  ASSERT_EQ(ex->payload.words.size(), size_t(kWords));
  auto cols = import_column_values(ex->payload);
  // The fixture's text passes through export and import and must equal its own compact form, so no
  // word is lost or altered on the way.
  EXPECT_EQ(cols.raw_json, json::compact(words).take());
  EXPECT_EQ(cols.paragraphs_json, json::compact(paragraphs).take());
}

TEST(Package, ExtractionBudgetWeighsRatioAndFreeSpace) {
  constexpr uint64_t MiB = 1 << 20;
  using E = ExtractionBudget::Entry;
  // A budget lists the entries with their unpacked and stored sizes, then the size of the package
  // and the free space on the disk.
  struct Case {
    const char* what;
    ExtractionBudget budget;
    std::string error_start;
  };
  // The ratio is checked for each entry and for the package as a whole: two entries of 200 MiB
  // pass singly, but together claim 400 MiB from a 1 MiB file. For free space a reserve of 256 MiB
  // is added: 900 + 256 = 1156 MiB, which 1000 MiB cannot hold and exactly 1156 MiB can.
  const Case cases[] = {
      {"a recording that barely compresses", {{E{"a", 900 * MiB, 800 * MiB}}, 801 * MiB, 4096 * MiB}, ""},
      {"small entries compress as far as they like", {{E{"a", 200 * MiB, 1}}, 1000, 4096 * MiB}, ""},
      {"one entry beyond the ratio", {{E{"a", 300 * MiB, MiB}}, 2 * MiB, 4096 * MiB}, "Package asset a expands"},
      {"entries sharing their stored bytes",
       {{E{"a", 200 * MiB, 2 * MiB}, E{"b", 200 * MiB, 2 * MiB}}, MiB, 4096 * MiB},
       "Package expands too far: 419430400 bytes from a 1048576-byte package"},
      {"more than the disk holds",
       {{E{"a", 900 * MiB, 800 * MiB}}, 801 * MiB, 1000 * MiB},
       "Not enough free space to extract the package: 1212153856 bytes needed, 1048576000 available"},
      {"exactly the reserve left", {{E{"a", 900 * MiB, 800 * MiB}}, 801 * MiB, 1156 * MiB}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The check works on numbers alone, so sizes of many hundred MiB are tested without making
    // such files.
    auto s = check_extraction_budget(c.budget);
    if (c.error_start.empty()) {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().rfind(c.error_start, 0), 0u) << s.error();
    }
  }
}

// Channel, mix and chunk paths that the package never shipped are not kept: an export of the
// imported transcript would otherwise pack whatever local files they name.
TEST(Package, PathsThePackageDidNotShipAreDropped) {
  test::TempDir dir;
  test::EnvGuard appdata("APPDATA", (dir.path() / "appdata").string());
  const std::string outside = (dir.path() / "other-case" / "secret.wav").string();
  // The file really exists, so its path must be dropped because the package did not ship it and
  // not because nothing is there.
  put(outside, "SECRET");
  // The unshipped path fills every {0}, next to the shipped /orig/ch0.mp3, in single fields, in
  // lists and deep inside a step's metadata. Doubled braces are fmt's way of writing one brace.
  const std::string payload = fmt::format(
      R"({{"channelFiles":{{"allMixPath":"{0}","all":"{0}","channelPaths":["/orig/ch0.mp3","{0}"],)"
      R"("channelWavPaths":["{0}"],"channelCount":2}},"audioChunks":[)"
      R"({{"channelIndex":0,"chunkIndex":0,"filePath":"/orig/ch0.mp3","globalStartSec":0,"globalEndSec":1,"durationSec":1,"sourceFile":"{0}"}},)"
      R"({{"channelIndex":1,"chunkIndex":0,"filePath":"{0}","globalStartSec":0,"globalEndSec":1,"durationSec":1,"sourceFile":null}}],)"
      R"("stepResults":[{{"stepId":"split","metadata":{{"mix":{{"path":"{0}"}},"channels":[{{"path":"/orig/ch0.mp3"}}],)"
      R"("channel_paths":["{0}"],"sourceFiles":["{0}"],"profile":"fast","note":"/orig/ch0.mp3","fileName":"x.mp3"}}}}]}})",
      outside);
  auto pkg = write_zip(dir.path() / "p.zel",
                       {{"audio/000_ch0.mp3", "CH0"},
                        {"manifest.json", manifest_with({{"/orig/ch0.mp3", "audio/000_ch0.mp3", "ch0.mp3"}})},
                        {"transcript.json", payload}});
  auto ex = extract_package(pkg.string());
  ASSERT_TRUE(ex.ok()) << ex.error();
  const std::string ch0 = (dir.path() / ".p_zel_assets" / "ch0.mp3").string();
  const json::Value& cf = *ex->payload.channelFiles;
  EXPECT_TRUE(cf["allMixPath"].is_null());
  EXPECT_TRUE(cf["all"].is_null());
  // The shipped path becomes the extracted file, and the other leaves a null that keeps its place
  // in the list.
  EXPECT_EQ(cf["channelPaths"], json::Value({ch0, nullptr}));
  EXPECT_EQ(cf["channelWavPaths"], json::Value({nullptr}));
  EXPECT_EQ(cf["channelCount"], 2);
  // A chunk without its own audio file is dropped whole. The chunk that stays loses only its
  // unshipped source file.
  ASSERT_EQ(ex->payload.audioChunks->size(), 1u);
  EXPECT_EQ(ex->payload.audioChunks->at(0).filePath, ch0);
  EXPECT_EQ(ex->payload.audioChunks->at(0).sourceFile, std::nullopt);
  // Searches the whole stored text, so the path would be found under any key, including those not
  // checked one by one above.
  EXPECT_EQ(import_column_values(ex->payload).channel_files->find(outside), std::string::npos);
  ASSERT_TRUE(ex->payload.stepResults);
  // Under the path keys an unshipped path becomes null. A string equal to a shipped path is
  // rewritten under any key, as "note" shows, while "fast" and "x.mp3" stay as they are.
  EXPECT_EQ(json::write((*ex->payload.stepResults)[0]["metadata"]),
            json::write(json::Value{{"mix", {{"path", nullptr}}},
                                    {"channels", json::Value::array({{{"path", ch0}}})},
                                    {"channel_paths", json::Value::array({nullptr})},
                                    {"sourceFiles", json::Value::array({nullptr})},
                                    {"profile", "fast"},
                                    {"note", ch0},
                                    {"fileName", "x.mp3"}}));
  EXPECT_EQ(import_column_values(ex->payload).step_results->find(outside), std::string::npos);
  // The extracted recording is the user's alone, as its folder is.
  struct stat st {};
  ASSERT_EQ(::stat(ch0.c_str(), &st), 0);
  // Owner may read and write, and no one else has any access.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A FIFO or device where a package or an asset is expected fails at once instead of waiting.
TEST(Package, FifosAndDevicesAreRefusedWithoutWaiting) {
  test::TempDir dir;
  test::EnvGuard appdata("APPDATA", (dir.path() / "appdata").string());
  const fs::path fifo = dir.path() / "day1.zel";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening the write end and closing it again releases a reader stuck on the FIFO, which then
  // sees the end of the file. O_NONBLOCK makes the open fail at once when there is no reader, so
  // this helper cannot block either.
  auto unblock = [&] {
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  };
  // launch::async forces a separate thread. A deferred call would not start until get(), and the
  // wait below could not time it.
  auto imported = std::async(std::launch::async, [&] { return extract_package(fifo.string()); });
  if (imported.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // The stuck call must be released before get(), which would otherwise wait for it without end
    // and hang the test run in place of a failure.
    unblock();
    ADD_FAILURE() << "the import blocked on a FIFO";
  }
  auto ex = imported.get();
  ASSERT_FALSE(ex.ok());
  EXPECT_EQ(ex.error(), "Failed to open .zel package: not a regular file");

  ZelPackageTranscriptPayload payload;
  // Two ways to wait for ever: opening a FIFO blocks until a writer comes, while /dev/zero opens
  // at once but its data never ends.
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    auto exported = std::async(std::launch::async, [&] {
      return write_package_file((dir.path() / "out.zel").string(), {path}, path, payload);
    });
    if (exported.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      unblock();
      ADD_FAILURE() << "the export blocked or read without end";
    }
    auto s = exported.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), fmt::format("Failed to read asset {}: not a regular file", path));
    // Neither out.zel nor a temporary file is left; day1.zel is the FIFO itself and appdata the
    // test's own data folder.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"appdata", "day1.zel"}));
  }
}

}  // namespace
}  // namespace zel::package
