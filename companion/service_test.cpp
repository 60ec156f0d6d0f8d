// The companion commands on a real database against the loopback fake of the service.
#include "companion/service.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "companion/batch.hpp"
#include "companion/link.hpp"
#include "companion/settings.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "db/user_settings.hpp"
#include "platform/services.hpp"
#include "tests/doubles/services.hpp"
#include "tests/fakes/companion_fake.hpp"
#include "tests/fakes/stubborn_service.hpp"

namespace zel::companion {
namespace {

namespace fs = std::filesystem;

// Runs the companion commands on a real database file against a fake service on loopback, checking
// both the results and the requests that were sent. SetUp gives the fake its default replies and
// points QUARN_BASE_URL at it. A test pushes a reply for one path, makes the call, then inspects
// the fake's last request; once a pushed reply is used up, the default answers again. Raw SQL puts
// in values that the commands themselves would not write. The stall test uses a separate
// misbehaving service instead of the fake.
class CompanionTest : public db::testing::DbTest {
 protected:
  // The environment wins over the stored address, so setting it here steers each command to the
  // fake, whatever the database holds.
  void SetUp() override {
    DbTest::SetUp();
    fake_.serve_defaults();
    env_.emplace("QUARN_BASE_URL", fake_.base_url());
  }
  // Reads the column past load_quarn_api_key, to show the stored form. A null or a database error
  // comes back in angle brackets, so a failed comparison prints the reason.
  std::string raw_key_column() {
    auto c = raw();
    auto v = db::query_optional_text(c, "SELECT quarnApiKey FROM user_settings WHERE userId = 'local_user'", {});
    if (!v) return "<" + v.error().text + ">";
    return v.value().value_or("<null>");
  }
  // Runs a whole batch of SQL, so callers also use it to create and fill other tables. It makes
  // the transcripts table first, since no command may have done so yet. It returns void because
  // the ASSERT macros require that.
  void add_transcript(const std::string& values_sql) {
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
    auto s = c.execute_batch(values_sql);
    ASSERT_TRUE(s.ok()) << s.error().text;
  }
  test::CompanionFake fake_;
  // Optional so that a test can end it early with reset(). Declared after fake_, it is destroyed
  // before it.
  std::optional<test::EnvGuard> env_;
};

// Walks down the order of precedence: environment, stored setting, then the default from the
// build.
TEST_F(CompanionTest, BaseAddressComesFromTheEnvironmentTheSettingOrTheDefault) {
  env_.reset();
  // The variable has to be absent here, or the stored address and the default would not be
  // reached.
  test::EnvGuard none("QUARN_BASE_URL", std::nullopt);
  EXPECT_EQ(quarn_get_base_url(), DEFAULT_QUARN_BASE_URL);
  ASSERT_TRUE(quarn_set_base_url("https://stored.example///").ok());
  EXPECT_EQ(quarn_get_base_url(), "https://stored.example");
  {
    test::EnvGuard env("QUARN_BASE_URL", "https://env.example///");
    EXPECT_EQ(quarn_get_base_url(), "https://env.example");
  }
  {
    // Slashes alone strip down to nothing, which counts as not set, so the stored address is used.
    test::EnvGuard env("QUARN_BASE_URL", "///");
    EXPECT_EQ(quarn_get_base_url(), "https://stored.example");
  }
  // An empty address clears the setting rather than storing an empty string.
  ASSERT_TRUE(quarn_set_base_url("").ok());
  EXPECT_EQ(quarn_get_base_url(), DEFAULT_QUARN_BASE_URL);
  // No reachable database: the default, and the other commands give the database's text.
  fs::remove(db_file());
  // A directory in the file's place cannot be opened as a database.
  fs::create_directories(db_file());
  EXPECT_EQ(quarn_get_base_url(), DEFAULT_QUARN_BASE_URL);
  // Reading the address has a default to fall back on, but writing it and loading the key have
  // none and must report the failure.
  EXPECT_FALSE(quarn_set_base_url("https://x").ok());
  EXPECT_FALSE(load_quarn_api_key().ok());
}

// Follows the key column through its states: absent, protected, empty, cleared, unprotected text
// and a protected value that cannot be opened.
TEST_F(CompanionTest, TheKeyIsStoredProtectedAndReadBack) {
  EXPECT_FALSE(load_quarn_api_key()->has_value());
  ASSERT_TRUE(quarn_clear_api_key().ok());
  {
    auto c = raw();
    // Clearing when nothing is stored succeeds without creating a settings row.
    EXPECT_EQ(db::query_count(c, "SELECT COUNT(1) FROM user_settings", {}).value(), 0);
  }
  ASSERT_TRUE(quarn_store_api_key("qk_secret_value").ok());
  std::string stored = raw_key_column();
  EXPECT_EQ(stored.find("qk_secret_value"), std::string::npos) << stored;
  EXPECT_EQ(stored.rfind("zel-protected:v1:", 0), 0u);
  EXPECT_EQ(load_quarn_api_key()->value(), "qk_secret_value");
  ASSERT_TRUE(quarn_store_api_key("").ok());
  // An empty key is still a key: the optional holds an empty string, which differs from no key.
  EXPECT_EQ(load_quarn_api_key()->value(), "");
  {
    auto c = raw();
    // The second store updated the existing row instead of adding another.
    EXPECT_EQ(db::query_count(c, "SELECT COUNT(1) FROM user_settings", {}).value(), 1);
  }
  ASSERT_TRUE(quarn_clear_api_key().ok());
  EXPECT_FALSE(load_quarn_api_key()->has_value());
  exec("UPDATE user_settings SET quarnApiKey = 'plain-legacy-key'");
  // A value without the protection prefix is returned as it stands.
  EXPECT_EQ(load_quarn_api_key()->value(), "plain-legacy-key");
  exec("UPDATE user_settings SET quarnApiKey = 'zel-protected:v1:AAAA'");
  // The prefix is there but the rest cannot be opened. That reads as no key and not as an error.
  EXPECT_FALSE(load_quarn_api_key()->has_value());
}

TEST_F(CompanionTest, StatusAndManifestErrorsComeInOrder) {
  // Database first: with the database file unusable nothing else is tried.
  {
    fs::create_directories(db_file());
    auto r = quarn_get_status();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error(), "not_connected");
    // The directory has to go, so that the next calls can create a database file at this path.
    fs::remove(db_file());
  }
  EXPECT_EQ(quarn_get_status().error(), "not_connected");
  EXPECT_EQ(quarn_run_initial_sync().error(), "not_connected");
  // Both commands stopped at the missing key, before any network traffic.
  EXPECT_EQ(fake_.request_count(), 0u);

  ASSERT_TRUE(quarn_store_api_key("k1").ok());
  auto ok = quarn_get_status();
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(json::write(*ok), R"({"isPlatformSuperAdmin":false,"memberCount":1,"org":{"name":"Fake"}})");
  EXPECT_EQ(fake_.requests().back().header("authorization"), "Bearer k1");

  // The form of want picks the check: "ok:7" means success with the body 7, a trailing space as in
  // "Parse error: " means the error starts so, and other text must match exactly.
  struct Case {
    test::FakeReply reply;
    std::string want;
  };
  // Any valid JSON passes, even an array or a bare number, because the command does not check the
  // shape of the manifest. An empty body with status 200 is a parse error, not an empty success.
  const Case cases[] = {
      {{401, "{\"error\":\"expired key\"}"}, "unauthorized"},
      {{404, "{\"error\":\"no manifest\"}"}, "Server error 404: no manifest"},
      {{200, ""}, "Parse error: "},
      {{200, "<html>"}, "Parse error: "},
      {{200, "[1,2]"}, "ok:[1,2]"},
      {{200, "7"}, "ok:7"},
      {{200, "", "", true}, "Network error: "},
  };
  for (const auto& c : cases) {
    fake_.push("GET", "/api/v1/sync/manifest", c.reply);
    auto r = quarn_run_initial_sync();
    if (c.want.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(json::write(*r), c.want.substr(3));
    } else if (c.want.back() == ' ') {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.want);
    }
  }
  // An empty key is still sent, and the service's refusal is "unauthorized".
  ASSERT_TRUE(quarn_store_api_key("").ok());
  fake_.push("GET", "/api/v1/status", {401, ""});
  EXPECT_EQ(quarn_get_status().error(), "unauthorized");
  EXPECT_EQ(fake_.requests().back().header("authorization"), "Bearer ");
}

// Stands for a machine without a usable browser. Its "no display" text must turn up in the logged
// warning.
class FailingOpener final : public platform::Opener {
 public:
  Status open_path(const std::string&) override { return err("no"); }
  Status open_url(const std::string&) override { return err("no display"); }
};

// Goes through pairing in the order a user would: link, poll while pending, poll when approved,
// store the key, use it. Error replies are tried along the way.
TEST_F(CompanionTest, LinkingAndPollingToApprovedStoresTheKey) {
  auto opener = std::make_shared<platform::RecordingOpener>();
  // Replaces the system's opener, so no browser starts and the requested addresses can be
  // compared.
  platform::ScopedServices scope({nullptr, opener});
  // The reply names a host other than the fake, a code with a space and an unknown field x. None
  // of these may break the link.
  fake_.push("POST", "/api/auth/desktop/link",
             {200, R"({"code":"AB 12","pollUrl":"http://localhost:3000/api/auth/desktop/poll?code=AB%2012","expiresAt":"e","x":1})"});
  auto link = quarn_link_device(std::nullopt);
  ASSERT_TRUE(link.ok()) << link.error();
  // The path and query are kept, but the host is replaced by the configured base address.
  EXPECT_EQ(link->pollUrl, fake_.base_url() + "/api/auth/desktop/poll?code=AB%2012");
  EXPECT_EQ(fake_.requests().back().body, "{}");
  // Linking happens before there is a key, so no authorization header may be sent.
  EXPECT_FALSE(fake_.requests().back().header("authorization"));
  EXPECT_EQ(opener->urls(), std::vector<std::string>{fake_.base_url() + "/settings/devices?code=AB%2012"});

  ASSERT_TRUE(quarn_link_device(std::string("")).ok());
  // An empty name is sent as given, unlike the absent one above, which produced "{}".
  EXPECT_EQ(fake_.requests().back().body, R"({"deviceName":""})");

  fake_.push("POST", "/api/auth/desktop/link", {200, R"({"code":"c","pollUrl":"p"})"});
  EXPECT_EQ(quarn_link_device(std::nullopt).error().rfind("Parse error: missing field `expiresAt`", 0), 0u);
  fake_.push("POST", "/api/auth/desktop/link", {401, R"({"error":"nope"})"});
  // Without a key in the request, 401 keeps the service's own message instead of becoming
  // "unauthorized".
  EXPECT_EQ(quarn_link_device(std::nullopt).error(), "Server error 401: nope");

  // Only one pending reply is queued, so the second poll below gets the fake's default, which is
  // approved.
  fake_.push("GET", "/api/auth/desktop/poll", {200, R"({"status":"pending"})"});
  auto pending = quarn_poll_link(link->pollUrl);
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(json::to_json(*pending), R"({"status":"pending","apiKey":null})");
  auto approved = quarn_poll_link(link->pollUrl);
  ASSERT_TRUE(approved.ok());
  EXPECT_EQ(approved->status, "approved");
  EXPECT_EQ(fake_.requests().back().target, "/api/auth/desktop/poll?code=AB%2012");
  // Polling only returns the key. Storing it is a separate call that the caller has to make.
  ASSERT_TRUE(quarn_store_api_key(*approved->apiKey).ok());
  EXPECT_EQ(raw_key_column().find("qk_fake_key"), std::string::npos);
  EXPECT_EQ(load_quarn_api_key()->value(), "qk_fake_key");
  fake_.push("GET", "/api/auth/desktop/poll", {401, ""});
  EXPECT_EQ(quarn_poll_link(link->pollUrl).error().rfind("Server error 401: ", 0), 0u);

  // The linked key opens the keyed paths of a service that checks it; another key does not.
  fake_.require_key("qk_fake_key");
  EXPECT_TRUE(quarn_get_status().ok());
  ASSERT_TRUE(quarn_store_api_key("some-other-key").ok());
  EXPECT_EQ(quarn_get_status().error(), "unauthorized");

  // A browser that cannot be opened does not fail the link; the warning names the page but
  // not the pairing code.
  platform::ScopedServices failing({nullptr, std::make_shared<FailingOpener>()});
  std::ostringstream log;
  // Kept so that it can be put back. The temporary logger writes to a stream that lives only as
  // long as this test.
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("app_lib", std::make_shared<spdlog::sinks::ostream_sink_st>(log)));
  fake_.push("POST", "/api/auth/desktop/link", {200, R"({"code":"SECRET-CODE","pollUrl":"/p","expiresAt":"e"})"});
  auto linked = quarn_link_device(std::nullopt);
  // Restored before the assertions, because a failing ASSERT leaves the test at once and would
  // keep the default logger tied to a dead stream.
  spdlog::set_default_logger(previous);
  ASSERT_TRUE(linked.ok()) << linked.error();
  // A poll address that is only a path gets the base address in front.
  EXPECT_EQ(linked->pollUrl, fake_.base_url() + "/p");
  EXPECT_NE(log.str().find("[quarn] Could not open system browser: no display. User will need to visit " +
                           fake_.base_url() + "/settings/devices manually."),
            std::string::npos)
      << log.str();
  EXPECT_EQ(log.str().find("SECRET-CODE"), std::string::npos);
}

TEST_F(CompanionTest, DiagnosticsCountWhatASyncWouldCarry) {
  auto d = quarn_get_sync_diagnostics();
  ASSERT_TRUE(d.ok()) << d.error();
  // Compares the whole text, so a renamed, missing or reordered field shows up. Empty values
  // appear as null and are not left out.
  EXPECT_EQ(json::to_json(*d),
            R"({"connected":false,"apiKeyLength":0,"baseUrl":")" + fake_.base_url() +
                R"(","initialSyncMarker":null,"localTranscriptCount":0,"transcriptsWithUsageEvents":0,"usageEventRows":0,)"
                R"("usageEventRowsWithCost":0,"replicateUsageRows":0,"replicateUsageRowsWithCost":0,"latestUsageEventAt":null})");
  ASSERT_TRUE(quarn_store_api_key("  ").ok());
  EXPECT_FALSE(quarn_get_sync_diagnostics()->connected);
  // Forty-one characters are stored, but the trailing newline is trimmed before counting.
  ASSERT_TRUE(quarn_store_api_key(std::string(40, 'k') + "\n").ok());
  EXPECT_EQ(quarn_get_sync_diagnostics()->apiKeyLength, 40u);
  // The settings insert needs its table, which the diagnostics calls above have ensured;
  // add_transcript ensures only the transcripts table.
  add_transcript(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, usage_events) VALUES "
      "('a','a.mp3','COMPLETED','2026-01-01','[]'), ('b','b.mp3','COMPLETED','2026-01-02','  '),"
      "('c','c.mp3','COMPLETED','2026-01-03',NULL);"
      "INSERT INTO settings (key, value) VALUES ('quarn.initialSyncAt', NULL);"
      "CREATE TABLE ai_usage_events (id TEXT, createdAt TEXT, provider TEXT, costUsd REAL);"
      "INSERT INTO ai_usage_events VALUES ('u1','2026-02-01 10:00:00','replicate',0.5),"
      "('u2','garbage','replicate',NULL),('u3','2026-03-01T00:00:00Z','other',1.0);");
  d = quarn_get_sync_diagnostics();
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->localTranscriptCount, 3);
  // Only 'a' counts: an empty array is ledger text, while blanks and NULL are not.
  EXPECT_EQ(d->transcriptsWithUsageEvents, 1);
  EXPECT_EQ(d->usageEventRows, 3);
  // u1 and u3 have a cost and u2 has none. Of the two replicate rows, u1 and u2, only u1 has one.
  EXPECT_EQ(d->usageEventRowsWithCost, 2);
  EXPECT_EQ(d->replicateUsageRows, 2);
  EXPECT_EQ(d->replicateUsageRowsWithCost, 1);
  // As plain text 'garbage' would sort after the dates, so this shows that a value which is not a
  // date is passed over.
  EXPECT_EQ(d->latestUsageEventAt, "2026-03-01T00:00:00Z");
  // The row exists but its value is NULL, which reads the same as no row.
  EXPECT_EQ(d->initialSyncMarker, std::nullopt);
  exec("UPDATE settings SET value = '2026-04-01T00:00:00+00:00' WHERE key = 'quarn.initialSyncAt'");
  EXPECT_EQ(quarn_get_sync_diagnostics()->initialSyncMarker, "2026-04-01T00:00:00+00:00");
}

// Checks the batch of an empty library, then a filled one, then how each kind of answer is mapped,
// and last that a bad row stops the push.
TEST_F(CompanionTest, PushSendsTheWholeLibraryAndMapsTheAnswers) {
  EXPECT_EQ(push_sync_batch().error(), "not_connected");
  EXPECT_EQ(fake_.request_count(), 0u);
  ASSERT_TRUE(quarn_store_api_key("k").ok());
  // The padding and the integer check the conversion: the batch must carry "p1" and true.
  exec("UPDATE user_settings SET debugConsole = 1, defaultPromptId = '  p1  '");

  auto empty = push_sync_batch();
  ASSERT_TRUE(empty.ok()) << empty.error();
  auto sent = json::parse(fake_.requests().back().body);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ((*sent)["device"], "desktop");
  // The project is made up for each batch, so it is present even with no transcripts.
  EXPECT_EQ((*sent)["projects"].size(), 1u);
  EXPECT_EQ((*sent)["projects"][0]["id"], "desktop_default_project");
  EXPECT_TRUE((*sent)["sourceFiles"].empty());
  EXPECT_TRUE((*sent)["transcripts"].empty());
  EXPECT_EQ(json::write((*sent)["userSettings"]), R"([{"debugConsole":true,"defaultPromptId":"p1"}])");
  EXPECT_NE((*sent)["pushedAt"].get<std::string>().find("+00:00"), std::string::npos);
  EXPECT_EQ(fake_.requests().back().header("authorization"), "Bearer k");

  fs::path rec = temp() / "rec.mp3";
  // The file must really exist, since its six bytes are expected below as fileSize.
  std::ofstream(rec) << "123456";
  // Both transcripts name the same recording. The ledger of 'old' repeats e1 and has an event
  // without an id, the ledger of 'new' is not JSON, and the table repeats e1 once more.
  add_transcript(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, source_file_path, usage_events) VALUES "
      "('old','a.mp3','error','2026-01-01','" + rec.string() + "','[{\"id\":\"e1\",\"n\":1},{\"id\":\"e1\",\"n\":2},{\"n\":3}]'),"
      "('new','b.mp3','TRANSCRIBED','2026-01-02','" + rec.string() + "','not an array');"
      "CREATE TABLE ai_usage_events (id TEXT, createdAt TEXT, costUsd, other TEXT);"
      "INSERT INTO ai_usage_events VALUES ('e1','2026-01-01',1.0,'x'), ('t2','2026-01-02',2,'y');");
  fake_.push("POST", "/api/v1/sync/batch", {200, R"({"accepted":{"transcripts":2}})"});
  auto r = push_sync_batch();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(json::write(*r), R"({"accepted":{"transcripts":2}})");
  sent = json::parse(fake_.requests().back().body);
  ASSERT_TRUE(sent.ok());
  const auto& ts = (*sent)["transcripts"];
  ASSERT_EQ(ts.size(), 2u);
  // The later transcript comes first although it was inserted second.
  EXPECT_EQ(ts[0]["id"], "new");
  EXPECT_EQ(ts[0]["status"], "HUMAN_EDITING");
  EXPECT_EQ(ts[1]["status"], "FAILED");
  // The id is derived from the path, so one recording gives one id and a single source file entry.
  EXPECT_EQ(ts[0]["sourceFileId"], ts[1]["sourceFileId"]);
  EXPECT_EQ(ts[0]["sourceFileId"], stable_id("sf", rec.string()));
  ASSERT_EQ((*sent)["sourceFiles"].size(), 1u);
  // The source file takes its date from the first transcript read, which is 'new'.
  EXPECT_EQ((*sent)["sourceFiles"][0]["createdAt"], "2026-01-02");
  EXPECT_EQ((*sent)["sourceFiles"][0]["fileSize"], 6);
  // From the ledger come the first e1 and the event without an id, which cannot be a duplicate.
  // The table adds only t2, as e1 was already seen, and the column "other" is not sent.
  EXPECT_EQ(json::write((*sent)["usageEvents"]),
            R"([{"id":"e1","n":1},{"n":3},{"costUsd":2,"createdAt":"2026-01-02","id":"t2"}])");

  struct Case {
    test::FakeReply reply;
    std::string want;
  };
  // A missing endpoint is a success marked as skipped here, whereas the manifest call reports 404
  // as an error. The other failures read as they do there.
  const Case cases[] = {
      {{404, "{\"error\":\"missing\"}"}, R"(ok:{"ok":false,"reason":"push_endpoint_not_found","skipped":true,"status":404})"},
      {{401, "{}"}, "unauthorized"},
      {{500, R"({"error":"db down"})"}, "Server error 500: db down"},
      {{503, ""}, "Server error 503: (empty response body \u2014 deploy latest apps/online or inspect server/proxy logs)"},
      {{200, ""}, "Parse error: "},
      {{200, "", "", true}, "Network error: "},
  };
  for (const auto& c : cases) {
    fake_.push("POST", "/api/v1/sync/batch", c.reply);
    auto a = push_sync_batch();
    if (c.want.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(a.ok()) << a.error();
      EXPECT_EQ(json::write(*a), c.want.substr(3));
    } else if (c.want.back() == ' ') {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error().rfind(c.want, 0), 0u) << a.error();
    } else {
      EXPECT_EQ(a.error(), c.want);
    }
  }

  // One unreadable row fails the push before anything is sent.
  size_t before = fake_.request_count();
  // SQLite accepts text in a numeric column, so the update succeeds and the fault shows only when
  // the row is mapped.
  exec("UPDATE simple_transcripts SET duration = 'long' WHERE id = 'old'");
  auto bad = push_sync_batch();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(fake_.request_count(), before);
}

// A service that stops answering ends the call with the client's description of why, within the
// limit of the call's kind, and the command thread is free again.
TEST_F(CompanionTest, AServiceThatStallsOrTricklesEndsTheCallWithinItsLimit) {
  using namespace std::chrono_literals;
  // Without a key the status call would end as "not_connected" and never reach the stalling
  // service.
  ASSERT_TRUE(quarn_store_api_key("k1").ok());
  struct Case {
    const char* what;
    fakes::Misbehaviour how;
    std::function<std::string(const std::string& base)> call;
    std::string want;  // the start of the error
    std::chrono::seconds at_most;
  };
  // The silent service trips the client's low speed limit. The trickling one keeps sending, so
  // only the limit on the total time, about twenty seconds, can end it.
  const Case cases[] = {
      {"status, silent", fakes::Misbehaviour::Silent,
       [](const std::string& base) {
         // Points the status call at this case's service, and only within the lambda. The poll
         // takes a full address and needs no such step.
         test::EnvGuard env("QUARN_BASE_URL", base);
         return quarn_get_status().error();
       },
       "Network error: Timeout was reached: Operation too slow.", 15s},
      {"poll, a byte at a time", fakes::Misbehaviour::Trickle,
       [](const std::string& base) { return quarn_poll_link(base + "/api/auth/desktop/poll?code=1").error(); },
       // The status came, the body did not: the client's description as a body that could not be read.
       "Parse error: Timeout was reached: Operation timed out after 20", 25s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service for each case, so the count below covers a single call.
    fakes::StubbornService service(c.how);
    auto from = std::chrono::steady_clock::now();
    std::string error = c.call(service.base_url());
    auto took = std::chrono::steady_clock::now() - from;
    // Compares only the start, because the rest of the message holds measured times that differ
    // from run to run.
    EXPECT_EQ(error.rfind(c.want, 0), 0u) << error;
    EXPECT_LT(took, c.at_most);
    // One request means that a timed out call is not tried again.
    EXPECT_EQ(service.requests(), 1);
  }
}

// The poll's answer carries the API key once the link is approved: like the keyed calls, it goes
// over https, or plain http to this machine only.
TEST_F(CompanionTest, ThePollTravelsOnlyOverHttpsOrToLoopback) {
  const std::string refused =
      "Network error: the companion address must use https (plain http is allowed only for a loopback address)";
  // The third address only begins like a loopback one and is really a host name. The second is a
  // private network address, which is not loopback either.
  for (const char* url : {"http://quarn.example/api/auth/desktop/poll?code=1", "http://10.0.0.5:3000/p",
                          "http://127.0.0.1.evil.example/p", "ftp://quarn.example/p"}) {
    EXPECT_EQ(quarn_poll_link(url).error(), refused) << url;
  }
  EXPECT_EQ(fake_.request_count(), 0u);
  // The fake listens on loopback, so the same plain http is accepted there.
  fake_.push("GET", "/p", {200, R"({"status":"pending"})"});
  EXPECT_TRUE(quarn_poll_link(fake_.base_url() + "/p").ok());
}

}  // namespace
}  // namespace zel::companion
