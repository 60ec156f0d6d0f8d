// The kept identities of stored recording paths: every writer of a path keeps the file it names.
#include "db/recording_identities.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "db/chunks.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"

namespace zel::db {
namespace {

using testing::DbTest;
using testing::touch;
namespace fs = std::filesystem;

// Checks that storing a recording path leaves behind the identity of its file, by comparing the
// kept one with a fresh stat. SetUp makes the transcript row 't1' that the writers fill in. The
// files are really created, under rec/ in the test's temporary folder, because a path that names
// no regular file gives no identity. `kept` looks up one stored path; a failed lookup is recorded
// as a test failure and answered as nothing, so the test goes on to its own comparison.
class RecordingIdentitiesTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    auto c = raw();
    ASSERT_TRUE(ensure_simple_transcripts_schema(c).ok());
    exec("INSERT INTO simple_transcripts (id, filename, created_at) VALUES ('t1', 'a', '1')");
  }
  fs::path file(const std::string& name, const std::string& bytes = "audio") {
    fs::path p = temp() / "rec" / name;
    fs::create_directories(p.parent_path());
    touch(p, bytes);
    return p;
  }
  // stat follows links, so this is the identity of the file a path leads to, not of a link on it.
  static FileIdentity id_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return identity_of(st);
  }
  std::optional<FileIdentity> kept(const std::string& stored) {
    auto c = raw();
    auto k = recording_identity(c, stored);
    EXPECT_TRUE(k.ok()) << (k.ok() ? "" : k.error().text);
    return k.ok() ? *k : std::nullopt;
  }
};

TEST_F(RecordingIdentitiesTest, EveryWriterOfARecordingPathKeepsTheFileItNames) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // made under rec/, then stored by `store`
    std::function<Status(const std::vector<fs::path>&)> store;
  };
  // `store` receives the made paths in the order of `files`, so in the split case f[0] is the mix
  // and f[1] and f[2] are the channels. The closures that open `raw()` capture the fixture; the
  // others call functions that take no connection.
  const std::vector<Case> cases = {
      {"intake's source file",
       {"src.mp3"},
       [&](const std::vector<fs::path>& f) {
         auto c = raw();
         return to_status(set_transcript_source_file(c, "t1", f[0].string()));
       }},
      {"a playback address with its scheme",
       {"play.wav"},
       [](const std::vector<fs::path>& f) { return update_transcript_file_url("t1", "file://" + f[0].string()); }},
      {"the mix and channels of a split",
       {"mix.mp3", "ch0.mp3", "ch1.mp3"},
       [](const std::vector<fs::path>& f) {
         // One JSON text carries all three paths, so this case passes only if the writer takes the
         // document apart and keeps an identity for each path in it.
         return update_transcript_channel_files("t1", R"({"allMixPath":")" + f[0].string() + R"(","channelPaths":[")" +
                                                          f[1].string() + R"(",")" + f[2].string() + R"("]})");
       }},
      {"segment files",
       {"seg0.m4a", "seg1.m4a"},
       [](const std::vector<fs::path>& f) {
         return save_audio_chunks("t1", {AudioChunkInsert{0, 0, f[0].string(), 0, 1, 1, std::nullopt},
                                         AudioChunkInsert{0, 1, f[1].string(), 1, 2, 1, std::nullopt}});
       }},
      {"an import's channel files",
       {"imported-ch0.mp3"},
       [&](const std::vector<fs::path>& f) {
         auto c = raw();
         ImportedTranscriptColumns cols;
         cols.status = "COMPLETED";
         cols.channel_files = R"({"channelPaths":[")" + f[0].string() + R"("]})";
         return to_status(restore_imported_columns(c, "t1", cols));
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<fs::path> made;
    // The files must exist before `store` runs, since the identity is taken at the moment of
    // storing.
    for (const auto& n : k.files) made.push_back(file(n));
    ASSERT_TRUE(k.store(made).ok());
    for (const auto& p : made) {
      auto got = kept(p.string());
      ASSERT_TRUE(got) << p;
      EXPECT_EQ(*got, id_of(p)) << p;
    }
  }
  // The loop asked for the bare path, though this one was stored with its scheme; asking with the
  // scheme must reach the same row.
  EXPECT_EQ(kept("file://" + (temp() / "rec" / "play.wav").string()), id_of(temp() / "rec" / "play.wav"))
      << "a path is kept without its scheme";
}

TEST_F(RecordingIdentitiesTest, AStoreKeepsTheNewFileAFirstUseKeepsWhatWasThere) {
  const fs::path p = file("a.mp3", "first");
  ASSERT_TRUE(update_transcript_file_url("t1", p.string()).ok());
  const FileIdentity first = id_of(p);
  // Saved before the file is replaced, as the old identity can't be read from the path afterwards.
  ASSERT_EQ(kept(p.string()), first);

  // Another file put in its place (the first kept alive under another name, so that its inode
  // cannot be handed out again): a first use does not overwrite what a store kept ...
  fs::create_hard_link(p, temp() / "rec" / "first-kept.mp3");
  fs::remove(p);
  file("a.mp3", "second");
  // Guards the premise: with equal identities the checks below could not tell a kept row from an
  // overwritten one.
  ASSERT_NE(id_of(p), first);
  auto c = raw();
  // The path already has a row, so the new file's identity offered here is dropped.
  ASSERT_TRUE(keep_first_recording_identity(c, {p.string()}, id_of(p), p.string()).ok());
  EXPECT_EQ(kept(p.string()), first);
  // ... while the program storing the path again takes the file there now.
  ASSERT_TRUE(update_transcript_file_url("t1", p.string()).ok());
  EXPECT_EQ(kept(p.string()), id_of(p));

  // A stored path that names nothing now keeps what it had; an unknown one takes its first use.
  const FileIdentity now = id_of(p);
  // With the file gone the path resolves to nothing, so storing it again skips the row instead of
  // clearing it.
  fs::remove(p);
  ASSERT_TRUE(update_transcript_file_url("t1", p.string()).ok());
  EXPECT_EQ(kept(p.string()), now);
  const fs::path fresh = file("fresh.mp3");
  EXPECT_FALSE(kept(fresh.string()));
  // The blank second path goes along to show that it is skipped without stopping the call.
  ASSERT_TRUE(keep_first_recording_identity(c, {fresh.string(), "  "}, id_of(fresh), fresh.string()).ok());
  EXPECT_EQ(kept(fresh.string()), id_of(fresh));
  // The two are a.mp3 and fresh.mp3: repeated stores reused the first row and the blank path added
  // none.
  EXPECT_EQ(recording_identities(c)->size(), 2u);
}

TEST_F(RecordingIdentitiesTest, ADatabaseThatNeverKeptOneReadsAsNothingKept) {
  auto c = raw();
  // The list and the single lookup each prepare their own statement, so both are tried against the
  // absent table.
  auto all = recording_identities(c);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  EXPECT_FALSE(kept("/rec/x.mp3"));
}

}  // namespace
}  // namespace zel::db
