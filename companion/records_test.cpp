// The link, poll and diagnostics records as the service and the interface see them.
#include <gtest/gtest.h>

#include "companion/batch.hpp"
#include "model/companion.hpp"

namespace zel {
namespace {

// Pins how the link, poll and diagnostics records are read from and written to JSON. Reading is
// checked through from_text, both for accepted input and for the wording of errors. Writing takes
// two routes with different key orders: to_json follows the order of the record's fields, while a
// json::Value comes out with sorted keys. read_error reduces a read to its error text and returns
// "<read>" on success, which matches no expected prefix, so input accepted by mistake fails
// visibly.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r.ok() ? std::string("<read>") : r.error();
}

TEST(CompanionRecords, LinkAnswerNeedsItsThreeTexts) {
  // The unknown member "extra" is skipped together with its nested value and is not written back.
  auto ok = json::from_text<QuarnLinkResponse>(
      R"({"code":"AB-12","extra":{"x":[1]},"pollUrl":"https://q/p?code=AB-12","expiresAt":"2030-01-01T00:00:00Z"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(json::to_json(*ok),
            R"({"code":"AB-12","pollUrl":"https://q/p?code=AB-12","expiresAt":"2030-01-01T00:00:00Z"})");
  struct Case {
    const char* body;
    const char* starts;
  };
  // With several fields absent the first one in record order is named: a body holding only
  // expiresAt reports `code`. A repeated field is an error even though both values are strings. An
  // array is measured against the number of fields, so two elements fail where three are needed.
  const Case cases[] = {
      {R"({"code":"a","pollUrl":"b"})", "missing field `expiresAt`"},
      {R"({"expiresAt":"c"})", "missing field `code`"},
      {R"({"code":"a","pollUrl":"b","expiresAt":5})", "invalid type: integer `5`, expected a string"},
      {R"({"code":"a","code":"b","pollUrl":"b","expiresAt":"c"})", "duplicate field `code`"},
      {R"("text")", "invalid type: string \"text\", expected struct QuarnLinkResponse"},
      {R"(["a","b"])", "invalid length 2, expected struct QuarnLinkResponse with 3 elements"},
  };
  for (const auto& c : cases) {
    std::string e = read_error<QuarnLinkResponse>(c.body);
    EXPECT_EQ(e.rfind(c.starts, 0), 0u) << c.body << " -> " << e;
  }
}

TEST(CompanionRecords, PollAnswerKeyIsOptional) {
  auto pending = json::from_text<QuarnPollResponse>(R"({"status":"pending"})");
  ASSERT_TRUE(pending.ok());
  // An absent key is written as null, not left out.
  EXPECT_EQ(json::to_json(*pending), R"({"status":"pending","apiKey":null})");
  // The input has apiKey first, yet the output starts with status.
  auto approved = json::from_text<QuarnPollResponse>(R"({"apiKey":"qk_1","status":"approved"})");
  ASSERT_TRUE(approved.ok());
  EXPECT_EQ(json::to_json(*approved), R"({"status":"approved","apiKey":"qk_1"})");
  // A null apiKey is accepted as no key, so the error is about the missing status.
  EXPECT_EQ(read_error<QuarnPollResponse>(R"({"apiKey":null})").rfind("missing field `status`", 0), 0u);
  EXPECT_EQ(read_error<QuarnPollResponse>(R"({"status":"a","status":"b"})").rfind("duplicate field `status`", 0), 0u);
  EXPECT_EQ(read_error<QuarnPollResponse>(R"(["pending"])")
                .rfind("invalid length 1, expected struct QuarnPollResponse with 2 elements", 0),
            0u);
}

TEST(CompanionRecords, DiagnosticsAndBatchObjects) {
  // Only baseUrl is set, so the rest of the text shows the defaults: false, zero counts and null
  // for the optional fields.
  QuarnSyncDiagnostics d;
  d.baseUrl = "https://q";
  EXPECT_EQ(json::to_json(d),
            R"({"connected":false,"apiKeyLength":0,"baseUrl":"https://q","initialSyncMarker":null,)"
            R"("localTranscriptCount":0,"transcriptsWithUsageEvents":0,"usageEventRows":0,"usageEventRowsWithCost":0,)"
            R"("replicateUsageRows":0,"replicateUsageRowsWithCost":0,"latestUsageEventAt":null})");
  // Filled by position: id, name, description, then the created and updated times. Swapping the
  // last two would still compile, and only the expected text would show it.
  QuarnSyncProject p{"desktop_default_project", "Desktop Local Imports", "d", "t1", "t2"};
  EXPECT_EQ(json::write(companion::push_project_to_value(p)),
            R"({"createdAt":"t1","description":"d","id":"desktop_default_project","name":"Desktop Local Imports","updatedAt":"t2"})");
  QuarnSyncSourceFile f;
  f.id = "sf_1";
  f.projectId = "desktop_default_project";
  f.filename = "a.mp3";
  f.filePath = "/x/a.mp3";
  f.fileSize = 12;
  f.format = "mp3";
  f.checksum = "ck_1";
  f.createdAt = "t";
  // The unset channels, duration and sampleRate are written as null. Keys sort by byte value, so
  // capitals come first: filePath, fileSize, filename.
  EXPECT_EQ(json::write(companion::push_audio_file_to_value(f)),
            R"({"channels":null,"checksum":"ck_1","createdAt":"t","duration":null,"filePath":"/x/a.mp3",)"
            R"("fileSize":12,"filename":"a.mp3","format":"mp3","id":"sf_1","projectId":"desktop_default_project","sampleRate":null})");
}

}  // namespace
}  // namespace zel
