// The allowed-file lookup against a real database, served over loopback.
#include "audio/server/record_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "audio/peaks/test_media.hpp"
#include "audio/server/file_server.hpp"
#include "db/chunks.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"

namespace zel::file_server {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// Makes one GET over a connection of its own and returns the status code. No connection is reused
// between calls, so successive calls land on successive threads of a listener that has several. A
// failed connect, write or read throws, which fails the calling test.
int fetch_status(uint16_t port, const std::string& path, const std::string& token) {
  boost::asio::io_context ioc;
  boost::beast::tcp_stream s(ioc);
  s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  std::string enc;
  // Bytes are taken as unsigned so that isalnum gets a value it is defined for and %02X yields two
  // digits even above 0x7F; with the percent sign and the terminator that fills buf's four chars
  // exactly. "/a.mp3" becomes "%2Fa%2Emp3".
  for (unsigned char c : path) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    enc += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
  }
  http::request<http::empty_body> req{http::verb::get, "/files?path=" + enc + "&token=" + token, 11};
  req.set(http::field::host, "localhost:" + std::to_string(port));
  http::write(s, req);
  boost::beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res);
  return res.result_int();
}

class RecordPathsTest : public db::testing::DbTest {};

TEST_F(RecordPathsTest, PathsOfEveryRecordKindAreServed) {
  auto c = raw();
  ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
  const fs::path media = temp() / "media";
  fs::create_directories(media);
  for (const char* n : {"src.trm", "play.mp3", "mix.wav", "ch0.wav", "chunk.m4a", "unlisted.mp3"}) {
    peaks::testing::write_bytes((media / n).string(), std::string("audio:") + n);
  }
  // The number among the channel paths must be passed over without losing ch0.wav beside it, just
  // as t2's text that is not JSON must not fail the whole read.
  const std::string cf = R"({"allMixPath":")" + (media / "mix.wav").string() + R"(","channelPaths":[")" +
                         (media / "ch0.wav").string() + R"(",3]})";
  exec(
      "INSERT INTO simple_transcripts (id, filename, created_at, source_file_path, file_url, channel_files) VALUES "
      "('t1', 'a', '1', '" +
      (media / "src.trm").string() + "', 'file://" + (media / "play.mp3").string() + "', '" + cf +
      "'), ('t2', 'b', '1', NULL, NULL, 'not json')");
  ASSERT_TRUE(
      db::save_audio_chunks("t1", {AudioChunkInsert{0, 0, (media / "chunk.m4a").string(), 0, 1, 1, std::nullopt}})
          .ok());

  auto paths = database_record_paths();
  ASSERT_TRUE(paths.has_value());
  // src.trm, play.mp3, mix.wav and ch0.wav come from t1 and chunk.m4a from its audio chunk; the 3,
  // t2's NULLs and its unparsable text add nothing.
  EXPECT_EQ(paths->size(), 5u);

  Config cfg;
  cfg.token = "tok";
  // The media folder lies beside this one, not in it, so a 200 below can only come from a record
  // naming the file.
  cfg.options.data_dir = temp() / "data";
  cfg.options.record_paths = database_record_paths;
  // Port 0 lets the system pick a free one; port() then reports the port really bound.
  auto server = Server::listen(0, cfg);
  ASSERT_TRUE(server.ok());
  const uint16_t port = server.value()->port();
  for (const char* n : {"src.trm", "play.mp3", "mix.wav", "ch0.wav", "chunk.m4a"}) {
    EXPECT_EQ(fetch_status(port, (media / n).string(), "tok"), 200) << n;
  }
  // The file exists and the token is right: the refusal comes from no record naming it.
  EXPECT_EQ(fetch_status(port, (media / "unlisted.mp3").string(), "tok"), 404);

  // Without a readable database only the data folder counts.
  fs::remove(db_file());
  // A folder at the database's path keeps SQLite from opening or creating a file there, so the
  // result is nullopt and not an empty list.
  fs::create_directories(db_file());
  EXPECT_FALSE(database_record_paths().has_value());
  EXPECT_EQ(fetch_status(port, (media / "play.mp3").string(), "tok"), 404);
}

TEST_F(RecordPathsTest, TheKeptPathsFollowEveryChangeOfTheDatabase) {
  auto c = raw();
  ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
  const fs::path media = temp() / "media";
  fs::create_directories(media);
  for (const char* n : {"a.mp3", "b.wav", "c.wav", "unlisted.mp3"}) {
    peaks::testing::write_bytes((media / n).string(), n);
  }
  fs::create_directory_symlink(media, temp() / "via-link");
  exec("INSERT INTO simple_transcripts (id, filename, created_at, source_file_path) VALUES ('t1', 'a', '1', '" +
       (media / "a.mp3").string() + "')");
  RecordPathCache cache;
  // canonical() throws for a path that does not exist, so the media files stay on disk throughout
  // and only the database changes.
  auto names = [&](const fs::path& p) { return cache.names(fs::canonical(p), p.string()); };
  EXPECT_TRUE(names(media / "a.mp3"));
  EXPECT_FALSE(names(media / "unlisted.mp3"));
  EXPECT_TRUE(names(temp() / "via-link" / "a.mp3")) << "another spelling of a listed file";

  // The program's own delete, and a write by another connection, count from the next request on.
  ASSERT_TRUE(db::delete_transcript("t1").ok());
  EXPECT_FALSE(names(media / "a.mp3"));
  exec("INSERT INTO simple_transcripts (id, filename, created_at, file_url) VALUES ('t2', 'b', '1', 'file://" +
       (temp() / "via-link" / "c.wav").string() + "')");
  EXPECT_TRUE(names(media / "c.wav"));
  EXPECT_FALSE(names(media / "b.wav"));

  // Another database file moved into place is read afresh.
  {
    // The scope closes this connection before the file is moved.
    auto other = db::open_database_at(temp() / "other.db");
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(other.value()).ok());
    // The temporary string behind the view lives until the end of the full expression, so it
    // outlasts execute().
    ASSERT_TRUE(other
                    ->execute("INSERT INTO simple_transcripts (id, filename, created_at, source_file_path) VALUES "
                              "('t3', 'c', '1', ?1)",
                              {std::string_view((media / "b.wav").string())})
                    .ok());
  }
  // A connection opened before the rename still refers to the replaced file, where c.wav is
  // listed; the change shows only in the identity of the file at the path.
  fs::rename(temp() / "other.db", db_file());
  EXPECT_TRUE(names(media / "b.wav"));
  EXPECT_FALSE(names(media / "c.wav"));

  // The lookup reads an index of its own, never the rows.
  auto plan = raw().prepare(
      "EXPLAIN QUERY PLAN SELECT source_file_path, file_url, channel_files FROM simple_transcripts INDEXED BY "
      "idx_simple_transcripts_record_paths");
  // INDEXED BY makes the prepare itself fail if the index is missing or cannot serve the query.
  ASSERT_TRUE(plan.ok());
  ASSERT_TRUE(plan->step().ok());
  // Column 3 of a query plan row is its readable detail; SQLite writes COVERING INDEX there when
  // the table itself is not consulted.
  EXPECT_NE(plan->text_if_valid(3).value_or("").find("COVERING INDEX"), std::string::npos);

  // In WAL mode commits leave the file's header as it was: every one still counts.
  exec("PRAGMA journal_mode = WAL");
  // Asked before the delete as well, so the cache is current in WAL mode and has to notice the
  // next commit by itself.
  EXPECT_TRUE(names(media / "b.wav"));
  exec("DELETE FROM simple_transcripts WHERE id = 't3'");
  EXPECT_FALSE(names(media / "b.wav"));
  exec("INSERT INTO simple_transcripts (id, filename, created_at, source_file_path) VALUES ('t4', 'a', '1', '" +
       (media / "a.mp3").string() + "')");
  EXPECT_TRUE(names(media / "a.mp3"));

  // An open connection can go on reading a file that has been unlinked, t4 included, so the cache
  // has to look at the path again to refuse.
  fs::remove(db_file());
  EXPECT_FALSE(names(media / "a.mp3")) << "without a database only the data folder counts";
}

// Connections take the listener's threads in turn, and each thread keeps paths of its own: a
// deletion counts on every one of them from the next request on.
TEST_F(RecordPathsTest, EveryThreadOfTheListenerRefusesADeletedTranscriptsPathAtOnce) {
  auto c = raw();
  ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
  const fs::path media = temp() / "media";
  fs::create_directories(media);
  peaks::testing::write_bytes((media / "a.mp3").string(), "a");
  exec("INSERT INTO simple_transcripts (id, filename, created_at, source_file_path) VALUES ('t1', 'a', '1', '" +
       (media / "a.mp3").string() + "')");
  Config cfg;
  cfg.token = "tok";
  cfg.options.data_dir = temp() / "data";
  cfg.options.record_path_match = record_path_match_per_thread();
  constexpr int kThreads = 4;
  auto server = Server::listen(0, cfg, kThreads);
  ASSERT_TRUE(server.ok());
  const uint16_t port = server.value()->port();
  // Connection i goes to thread i % 4: requests 0 to 3 give each thread its first lookup, and 4 to
  // 7 ask each one again with its paths already kept.
  for (int i = 0; i < 2 * kThreads; ++i) EXPECT_EQ(fetch_status(port, (media / "a.mp3").string(), "tok"), 200) << i;
  ASSERT_TRUE(db::delete_transcript("t1").ok());
  // The turns go on from the eight before, so i = 0 to 3 is again one request per thread, each the
  // first that thread sees since the deletion. No retry or pause is allowed for.
  for (int i = 0; i < 2 * kThreads; ++i) EXPECT_EQ(fetch_status(port, (media / "a.mp3").string(), "tok"), 404) << i;
}

}  // namespace
}  // namespace zel::file_server
