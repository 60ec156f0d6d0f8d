// The audio chunk store: whole-list saves, ordered reads, missing segment files, racing saves.
#include "db/chunks.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

using testing::DbTest;
using testing::touch;
namespace fs = std::filesystem;

// Runs the chunk store against a database and segment files under the fixture's root folder. The
// chunk helper builds an insert record and creates its file when absent, because a read answers
// with an empty list as soon as one file is missing. names reduces rows to file names for
// comparing order, and row_count looks at the table directly, past that file test. The tests cover
// order, replacement, rollback, missing files, wrongly typed values and a reader racing a writer.
class ChunksTest : public DbTest {
 protected:
  AudioChunkInsert chunk(int channel, int index, const std::string& name) {
    fs::path p = root() / name;
    if (!fs::exists(p)) touch(p, "audio");
    // Chunks are ten seconds long and lie end to end: index 2 runs from 20 to 30.
    return AudioChunkInsert{channel, index, p.string(), index * 10.0, index * 10.0 + 10, 10, std::nullopt};
  }
  std::vector<std::string> names(const std::vector<AudioChunkRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(fs::path(r.filePath).filename().string());
    return out;
  }
  int64_t row_count() {
    auto c = raw();
    return query_count(c, "SELECT COUNT(1) FROM audio_chunks", {}).value();
  }
};

// The list is saved out of order on purpose. Channel -1 sorts before 0, so the mix comes first,
// then both chunks of channel 0, then channel 1.
TEST_F(ChunksTest, ASavedListComesBackInChannelAndChunkOrder) {
  auto with_source = chunk(0, 1, "c0-1.mp3");
  with_source.sourceFile = "/rec/a.trm";
  ASSERT_TRUE(save_audio_chunks("t", {chunk(1, 0, "c1-0.mp3"), with_source, chunk(-1, 0, "mix-0.mp3"),
                                      chunk(0, 0, "c0-0.mp3")})
                  .ok());
  auto rows = get_audio_chunks("t");
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"mix-0.mp3", "c0-0.mp3", "c0-1.mp3", "c1-0.mp3"}));
  const AudioChunkRecord& r = (*rows)[2];
  EXPECT_EQ(r.transcriptId, "t");
  // A UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(r.id.size(), 36u);
  EXPECT_EQ(r.sourceFile, "/rec/a.trm");
  EXPECT_FALSE((*rows)[0].sourceFile.has_value());
  ASSERT_TRUE(r.createdAt.has_value());
  // CURRENT_TIMESTAMP gives "YYYY-MM-DD HH:MM:SS", which is 19 characters.
  EXPECT_EQ(r.createdAt->size(), 19u);

  // The id and the creation time differ from run to run, so they are set to fixed values before
  // the JSON text is compared.
  AudioChunkRecord plain = (*rows)[0];
  plain.id = "i";
  plain.createdAt.reset();
  EXPECT_EQ(json::to_json(plain), "{\"id\":\"i\",\"transcriptId\":\"t\",\"channelIndex\":-1,\"chunkIndex\":0,\"filePath\":\"" +
                                      plain.filePath +
                                      "\",\"globalStartSec\":0.0,\"globalEndSec\":10.0,\"durationSec\":10.0,"
                                      "\"sourceFile\":null,\"createdAt\":null}");

  // Saving again replaces the list with new ids; an empty list clears it; other transcripts stay.
  ASSERT_TRUE(save_audio_chunks("other", {chunk(0, 0, "o.mp3")}).ok());
  ASSERT_TRUE(save_audio_chunks("t", {chunk(0, 0, "c0-0.mp3")}).ok());
  auto again = get_audio_chunks("t");
  ASSERT_EQ(again->size(), 1u);
  // Row 1 of the first read was channel 0, chunk 0, the same position as the new row, yet the id
  // differs.
  EXPECT_NE((*again)[0].id, (*rows)[1].id);
  ASSERT_TRUE(save_audio_chunks("t", {}).ok());
  EXPECT_TRUE(get_audio_chunks("t")->empty());
  EXPECT_EQ(get_audio_chunks("other")->size(), 1u);
}

TEST_F(ChunksTest, AFailingSaveKeepsTheEarlierList) {
  ASSERT_TRUE(save_audio_chunks("t", {chunk(0, 0, "a.mp3"), chunk(0, 1, "b.mp3")}).ok());
  // The third chunk repeats channel 0, chunk 0. By then the old rows are deleted and two new ones
  // inserted, so the rollback has real work to undo.
  auto s = save_audio_chunks("t", {chunk(0, 0, "x.mp3"), chunk(0, 1, "y.mp3"), chunk(0, 0, "z.mp3")});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "UNIQUE constraint failed: audio_chunks.transcriptId, audio_chunks.channelIndex, audio_chunks.chunkIndex");
  EXPECT_EQ(names(get_audio_chunks("t").value()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
}

TEST_F(ChunksTest, AMissingSegmentFileGivesAnEmptyListAndTheRowsComeBackWithTheFile) {
  fs::create_directories(root() / "folder");
  // stat succeeds on a folder as well, so it counts as present.
  AudioChunkInsert folder{0, 2, (root() / "folder").string(), 0, 1, 1, "/missing/source.trm"};
  ASSERT_TRUE(save_audio_chunks("t", {chunk(0, 0, "a.mp3"), chunk(0, 1, "b.mp3"), folder}).ok());
  EXPECT_EQ(get_audio_chunks("t")->size(), 3u);  // a folder counts; the source file is not tested

  fs::rename(root() / "b.mp3", root() / "b.away");
  auto gone = get_audio_chunks("t");
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone->empty());
  // An empty answer alone could also mean deleted rows; the direct count shows that they are still
  // there.
  EXPECT_EQ(row_count(), 3);

  fs::rename(root() / "b.away", root() / "b.mp3");
  EXPECT_EQ(names(get_audio_chunks("t").value()), (std::vector<std::string>{"a.mp3", "b.mp3", "folder"}));
}

TEST_F(ChunksTest, StoredValuesOfTheWrongTypeFailTheRead) {
  ASSERT_TRUE(save_audio_chunks("t", {chunk(0, 0, "a.mp3")}).ok());
  // 4294967296 is 2 to the power of 32, beyond the int32_t maximum of 2147483647, so i32 refuses
  // it instead of cutting it to 0.
  exec("UPDATE audio_chunks SET chunkIndex = 4294967296");
  EXPECT_EQ(get_audio_chunks("t").error(), "Integer 4294967296 out of range at index 3");
  // chunkIndex is put back first, because the columns are read in order and its error would hide
  // the one for durationSec. The text 'long' is no number, so the REAL column keeps it as text.
  exec("UPDATE audio_chunks SET chunkIndex = 0, durationSec = 'long'");
  EXPECT_EQ(get_audio_chunks("t").error(), "Invalid column type Text at index: 7, name: durationSec");
}

TEST_F(ChunksTest, ASaveAndAReadRacingNeverLoseTheFreshList) {
  // The lists differ in length, so the size of an answer tells which save it came from. Another
  // size, 0 included, would show a half-done replacement.
  const std::vector<AudioChunkInsert> three = {chunk(0, 0, "a"), chunk(0, 1, "b"), chunk(0, 2, "c")};
  const std::vector<AudioChunkInsert> five = {chunk(1, 0, "d"), chunk(1, 1, "e"), chunk(1, 2, "f"), chunk(1, 3, "g"),
                                              chunk(1, 4, "h")};
  ASSERT_TRUE(save_audio_chunks("t", three).ok());
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  // A plain string is enough: the reader thread writes it and this thread looks at it after the
  // join.
  std::string read_error;
  std::thread reader([&] {
    while (!done) {
      auto rows = get_audio_chunks("t");
      ++reads;
      if (!rows.ok()) {
        read_error = rows.error();
        ++bad_reads;
      } else if (rows->size() != 3 && rows->size() != 5) {
        ++bad_reads;
      }
    }
  });
  for (int i = 0; i < 40; ++i) {
    auto s = save_audio_chunks("t", i % 2 ? three : five);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0) << read_error;
  EXPECT_GT(reads, 0);
  // The last round is i = 39, which is odd and therefore saves the list of three.
  EXPECT_EQ(get_audio_chunks("t")->size(), 3u);  // the last save's list
}

}  // namespace
}  // namespace zel::db
