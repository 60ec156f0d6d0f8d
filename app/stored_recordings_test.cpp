// Recordings stored outside the data folder, through the real intake, served over loopback and
// exported, after links and folders on their paths were pointed elsewhere.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "audio/channel_split.hpp"
#include "audio/server/file_server.hpp"
#include "audio/server/record_paths.hpp"
#include "db/recording_identities.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "intake/intake.hpp"
#include "intake/services.hpp"
#include "intake/test_audio.hpp"
#include "jobs/runtime.hpp"
#include "model/files.hpp"
#include "package/transcript_packages.hpp"
#include "package/zip.hpp"
#include "platform/folders.hpp"
#include "tests/fixtures/audio_fixtures.hpp"
#include "tests/fixtures/test_env.hpp"

namespace zel {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// Checks that a recording stored by its path is served and packed only while that path still leads
// to the file that was stored. The tests bring recordings in through the intake or write plain
// rows, then read them over loopback HTTP and export them as packages. Between those steps they
// switch links, folders or whole files on disk, and wait or start a new server so that no
// remembered path hides the change. The fixture holds the server and folders that all of them
// share, and the refusals are compared with cases that must go on working.
struct Answer {
  int status = 0;
  std::string body;
};

class StoredRecordingsTest : public intake::testing::JobsDbTest {
 protected:
  // The base class goes first, since the data folder and temp() are asked for only once it has
  // prepared them. The recordings get a folder of their own under temp(), so the tests deal with
  // paths that the data folder does not cover.
  void SetUp() override {
    JobsDbTest::SetUp();
    auto data = platform::app_data_dir();
    ASSERT_TRUE(data.ok());
    data_ = *data;
    fs::create_directories(data_);
    outside_ = temp() / "court";
    fs::create_directories(outside_);
    start_server();
  }
  void TearDown() override {
    // The server is destroyed first, so it does not outlive what the base class takes down.
    server_.reset();
    JobsDbTest::TearDown();
  }
  // A fresh listener: its threads hold no names or paths taken before.
  void start_server() {
    server_.reset();
    file_server::Config cfg;
    cfg.token = "tok";
    cfg.options.data_dir = data_;
    cfg.options.record_path_match = file_server::record_path_match_per_thread();
    // Port 0 lets the system pick a free port, which fetch then reads back through port().
    auto s = file_server::Server::listen(0, cfg);
    ASSERT_TRUE(s.ok()) << s.error();
    server_ = s.take();
  }
  // Sends one GET on a new connection and reads the whole answer. With an empty range no Range
  // header goes out, so a served file is expected as 200 rather than 206.
  Answer fetch(const std::string& path, const std::string& range = "") {
    boost::asio::io_context ioc;
    boost::beast::tcp_stream s(ioc);
    s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), server_->port()});
    std::string enc;
    // The bytes are taken as unsigned because isalnum must not be given a negative value, and a
    // negative char would print as more than two hex digits.
    for (unsigned char ch : path) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      // Anything but a letter or digit is percent-encoded, so a slash becomes %2F and cannot be
      // read as part of the query's own syntax.
      enc += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(buf);
    }
    http::request<http::empty_body> req{http::verb::get, "/files?path=" + enc + "&token=tok", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(server_->port()));
    if (!range.empty()) req.set(http::field::range, range);
    http::write(s, req);
    boost::beast::flat_buffer b;
    http::response_parser<http::string_body> parser;
    // 1 << 28 is 268,435,456 bytes; it replaces the parser's smaller default, which would end the
    // read of a larger recording with an error.
    parser.body_limit(1 << 28);
    http::read(s, b, parser);
    return {parser.get().result_int(), parser.get().body()};
  }
  // The recording brought in as the interface does: its path stored as given, no copy.
  std::string bring_in(const fs::path& path) {
    AudioProcessingRequest r;
    r.files = {path.string()};
    auto id = intake::process_audio_files(intake::default_intake_services(&*manager_, {}, {}), r);
    EXPECT_TRUE(id.ok()) << id.error();
    // ASSERT macros cannot be used in a function that returns a value, so a failed intake is
    // reported above and signalled by an empty id, which the callers assert on.
    if (!id) return "";
    intake::testing::finished_jobs(*manager_, *id);
    return *id;
  }
  // The package's path, or the export's error text.
  Result<fs::path> export_to(const std::string& id, const std::string& name) {
    const fs::path target = temp() / "packages" / (name + ".zel");
    fs::create_directories(target.parent_path());
    // The callback that chooses where to save ignores both of its arguments and answers with the
    // fixed target.
    auto out = package::export_transcript_to_zel_package(
        id, [&](const std::string&, const std::optional<std::string>&) { return std::optional(target.string()); });
    if (!out) return err(out.error());
    // An export that ends without a path gives an empty path here, not an error.
    return fs::path(out->value_or(""));
  }
  // The bytes of every audio entry of a package.
  std::vector<std::string> packed_audio(const fs::path& pkg) {
    // A package that cannot be opened is reported and gives an empty list, so a comparison with
    // the expected bytes fails as well.
    std::vector<std::string> out;
    auto input = package::FdInput::open(pkg.string());
    EXPECT_TRUE(input.ok());
    if (!input) return out;
    auto zip = package::ZipReader::open(input.take());
    EXPECT_TRUE(zip.ok());
    if (!zip) return out;
    for (const auto& e : zip->entries())
      if (e.name.starts_with("audio/")) out.push_back(zip->read_all(e).value());
    return out;
  }
  // Reads through the path as it stands now, so after a switch it gives the new file's bytes.
  static std::string bytes_of(const fs::path& p) { return read_file(p).value(); }
  // The server takes a path's canonical form again after a second.
  static void let_names_age() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

  // Each start_server may bring another port, so the port is asked of the server at every fetch
  // and not kept.
  std::unique_ptr<file_server::Server> server_;
  fs::path data_, outside_;
};

// All cases are stored first, then all are re-pointed, and only then are they checked, so one wait
// serves them all. Case i works in its own folder, outside_/i, which keeps equal names such as
// hearing.mp3 apart.
TEST_F(StoredRecordingsTest, AStoredPathRePointedLaterIsNeitherServedNorPacked) {
  struct Case {
    const char* what;
    std::string stored;                  // below outside_
    std::function<void(const fs::path&)> make;     // the recording, as it is when brought in
    std::function<void(const fs::path&)> repoint;  // empty: left as it was
  };
  // The two pitches, 440 and 880, give recordings of one length but with different bytes, so an
  // answer from the wrong file shows up in a comparison.
  auto tone = [](const fs::path& p, int freq) {
    fs::create_directories(p.parent_path());
    zel::testing::make_mp3_tone(p, 0.5, freq);
  };
  const std::vector<Case> cases = {
      {"a link to the recording, pointed at another file",
       "link/hearing.mp3",
       [&](const fs::path& root) {
         tone(root / "real" / "hearing.mp3", 440);
         tone(root / "other" / "private.mp3", 880);
         fs::create_directories(root / "link");
         // The stored path names the link; the recording behind it stays untouched when the link
         // is changed.
         fs::create_symlink(root / "real" / "hearing.mp3", root / "link" / "hearing.mp3");
       },
       [](const fs::path& root) {
         fs::remove(root / "link" / "hearing.mp3");
         fs::create_symlink(root / "other" / "private.mp3", root / "link" / "hearing.mp3");
       }},
      {"a linked folder on the path, pointed at another folder",
       "day/hearing.mp3",
       [&](const fs::path& root) {
         // Both folders hold a file of the same name, so the path still resolves after the switch
         // and only the file behind it differs.
         tone(root / "monday" / "hearing.mp3", 440);
         tone(root / "tuesday" / "hearing.mp3", 880);
         fs::create_directory_symlink(root / "monday", root / "day");
       },
       [](const fs::path& root) {
         // Removing a symbolic link takes away the link alone; the monday folder and its recording
         // stay.
         fs::remove(root / "day");
         fs::create_directory_symlink(root / "tuesday", root / "day");
       }},
      {"the folder itself moved aside and another put in its place",
       "room/hearing.mp3",
       [&](const fs::path& root) {
         tone(root / "room" / "hearing.mp3", 440);
         tone(root / "spare" / "hearing.mp3", 880);
       },
       [](const fs::path& root) {
         // The first rename frees the name for the second. No link is involved here: the path
         // keeps its text and its shape, and a different file stands at its end.
         fs::rename(root / "room", root / "room.old");
         fs::rename(root / "spare", root / "room");
       }},
      {"a recording left as it was", "kept/hearing.mp3", [&](const fs::path& root) {
         // The control case, marked by its empty repoint. It shows that the refusals elsewhere
         // come from the switch and not from the wait or the repeated requests.
         tone(root / "kept" / "hearing.mp3", 440);
       }, {}},
  };
  struct Stored {
    std::string id;
    fs::path path;
    std::string original;
  };
  std::vector<Stored> stored;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path root = outside_ / std::to_string(i);
    cases[i].make(root);
    const fs::path path = root / cases[i].stored;
    const std::string id = bring_in(path);
    ASSERT_FALSE(id.empty()) << cases[i].what;
    // The bytes are read while the path still leads to the stored file, as the checks after the
    // switch can no longer get them through it.
    stored.push_back({id, path, bytes_of(path)});
    // A byte range includes both ends, so 0-99 asks for 100 bytes, answered with 206.
    Answer a = fetch(path.string(), "bytes=0-99");
    EXPECT_EQ(a.status, 206) << cases[i].what;
    EXPECT_EQ(a.body, stored.back().original.substr(0, 100)) << cases[i].what;
  }
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].repoint) cases[i].repoint(outside_ / std::to_string(i));
  let_names_age();

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Stored& s = stored[i];
    const std::string now = bytes_of(s.path);
    // Whole and ranged requests are both tried, so that neither form can get round the check on
    // the file.
    Answer whole = fetch(s.path.string());
    Answer range = fetch(s.path.string(), "bytes=0-99");
    auto pkg = export_to(s.id, "case" + std::to_string(i));
    if (!cases[i].repoint) {
      EXPECT_EQ(whole.status, 200);
      EXPECT_EQ(whole.body, s.original);
      EXPECT_EQ(range.status, 206);
      EXPECT_EQ(range.body, s.original.substr(0, 100));
      ASSERT_TRUE(pkg.ok()) << pkg.error();
      EXPECT_EQ(packed_audio(*pkg), std::vector<std::string>{s.original});
      continue;
    }
    // Guards the test itself: if the path still gave the same bytes, the refusals below would
    // prove nothing.
    ASSERT_NE(now, s.original);
    // The HTTP answer says no more than "Not found", while the export's error names the path and
    // the reason.
    EXPECT_EQ(whole.status, 404);
    EXPECT_EQ(whole.body, "Not found");
    EXPECT_EQ(range.status, 404);
    ASSERT_FALSE(pkg.ok());
    EXPECT_EQ(pkg.error(), "Failed to read asset " + s.path.string() +
                               ": it is no longer the file that was stored for the transcript (a link or folder on "
                               "its path now leads elsewhere)");
    // A refused export must not leave a package behind at the target either.
    EXPECT_FALSE(fs::exists(temp() / "packages" / ("case" + std::to_string(i) + ".zel")));
  }

  // Pointed back at what was stored, the path serves again: it is the file that counts.
  fs::remove(outside_ / "0" / "link" / "hearing.mp3");
  fs::create_symlink(outside_ / "0" / "real" / "hearing.mp3", outside_ / "0" / "link" / "hearing.mp3");
  start_server();
  // The earlier refusals did not use up or change what was kept for the row, so the original file
  // is accepted again.
  EXPECT_EQ(fetch(stored[0].path.string(), "bytes=0-9").status, 206);
}

// Rows stored before identities were kept play as they did; the file first served for them is
// theirs from then on, on the server and in packages alike.
TEST_F(StoredRecordingsTest, ARowFromBeforeKeepsTheFileItFirstPlays) {
  // One file is reached first by the server and the other first by an export, so each route is
  // seen to keep the identity by itself.
  const fs::path played = outside_ / "old" / "hearing.mp3", packed = outside_ / "older" / "hearing.mp3";
  for (const auto& p : {played, packed}) {
    fs::create_directories(p.parent_path());
    zel::testing::make_mp3_tone(p, 0.5, 440);
  }
  exec(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, file_url, source_file_path) VALUES "
      "('old', 'hearing.mp3', 'AUDIO_ONLY', '2025-01-01T00:00:00+00:00', '" +
      played.string() + "', '" + played.string() +
      "'), ('older', 'hearing.mp3', 'AUDIO_ONLY', '2025-01-01T00:00:00+00:00', 'file://" + packed.string() + "', '" +
      packed.string() + "')");
  // Calls raw() each time, so it sees what the server or an export has written in the meantime.
  auto kept = [&](const fs::path& p) {
    auto c = raw();
    return db::recording_identity(c, p.string()).value();
  };
  ASSERT_FALSE(kept(played));
  const std::string original = bytes_of(played);
  Answer first = fetch(played.string(), "bytes=0-99");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, original.substr(0, 100));
  EXPECT_TRUE(kept(played)) << "the file first served is kept";
  auto pkg = export_to("older", "older");
  ASSERT_TRUE(pkg.ok()) << pkg.error();
  EXPECT_TRUE(kept(packed)) << "the file first packed is kept";

  // The old folder is moved aside and another recording is made under the same path, so the rows
  // stay true as text while the file is a new one.
  for (const auto& p : {played, packed}) {
    fs::rename(p.parent_path(), p.parent_path().string() + ".moved");
    fs::create_directories(p.parent_path());
    zel::testing::make_mp3_tone(p, 0.5, 880);
  }
  start_server();
  EXPECT_EQ(fetch(played.string()).status, 404);
  // The identity of this file was kept by the server, yet the export is refused too: both routes
  // go by the same record.
  EXPECT_FALSE(export_to("old", "old").ok());
  EXPECT_FALSE(export_to("older", "older-again").ok());
}

// Files the program replaces itself (a recorder file split again, swapped in whole) keep playing
// and packing, as does the recorder file stored outside the data folder.
TEST_F(StoredRecordingsTest, FilesTheProgramReplacesItselfStillServe) {
  const fs::path trm = zel::testing::make_recorder_file(outside_ / "court.trm", 1.0);
  ASSERT_TRUE(fs::exists(trm));
  const std::string id = bring_in(trm);
  ASSERT_FALSE(id.empty());
  auto row = [&] { return db::get_transcript(id).value().value(); };
  ASSERT_TRUE(row().channelFiles);
  const std::string mix = *row().fileUrl;
  // The row's URL names the mix made by the split, not the recorder file, so the two are fetched
  // separately below.
  ASSERT_NE(mix, trm.string());
  struct stat before {};
  ASSERT_EQ(::stat(mix.c_str(), &before), 0);
  // Fetching before the second split lets the server meet the first mix, so the later fetch faces
  // a real change of file.
  EXPECT_EQ(fetch(mix, "bytes=0-9").status, 206);

  auto again = audio::split_audio_channels(&*manager_, {}, trm.string(), id);
  ASSERT_TRUE(again.ok()) << again.error();
  intake::testing::finished_jobs(*manager_, id);
  struct stat after {};
  // A new inode under the old name is also what the refused replacements look like; here the
  // program made the change itself, so serving must go on.
  ASSERT_EQ(::stat(mix.c_str(), &after), 0);
  ASSERT_NE(after.st_ino, before.st_ino) << "the split is swapped in as new files";
  ASSERT_EQ(*row().fileUrl, mix);
  let_names_age();
  EXPECT_EQ(fetch(mix, "bytes=0-9").status, 206);
  EXPECT_EQ(fetch(trm.string(), "bytes=0-9").status, 206);
  auto pkg = export_to(id, "court");
  ASSERT_TRUE(pkg.ok()) << pkg.error();

  // Its package opened again: the extracted files, beside the package, are kept as they are.
  auto opened = package::open_transcript_from_zel_package(
      pkg->string(), [&](const std::string& audio, const ZelPackageTranscriptPayload&) {
        return intake::process_single_audio_file(intake::default_intake_services(&*manager_, {}, {}), audio);
      });
  ASSERT_TRUE(opened.ok()) << opened.error();
  intake::testing::finished_jobs(*manager_, *opened);
  const std::string extracted = *db::get_transcript(*opened).value()->sourceFilePath;
  // The folder takes its name from the package: court.zel gives .court_zel_assets beside it.
  EXPECT_EQ(fs::path(extracted).parent_path().filename(), ".court_zel_assets");
  auto c = raw();
  EXPECT_TRUE(db::recording_identity(c, extracted).value());
  EXPECT_EQ(fetch(extracted, "bytes=0-9").status, 206);
}

}  // namespace
}  // namespace zel
