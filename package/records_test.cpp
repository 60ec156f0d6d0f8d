// The package documents as files hold them: pretty form, reading rules, defaults.
#include <gtest/gtest.h>

#include "model/package.hpp"

namespace zel {
namespace {

// Pins the JSON form of the package manifest and the transcript payload: what the reader accepts,
// which error it gives otherwise, and the exact text the writer produces. error_of turns a read
// into one string, either "<read>" or the error text, so tables of cases can mix documents that
// read with documents that fail. starts then compares the beginning of that string with the
// expected one. The tests share no state and touch no files.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r.ok() ? std::string("<read>") : r.error();
}

// With a start position of 0, rfind can match at the front alone, so this is a prefix test. The
// tables can therefore name the start of a message and leave its tail open.
bool starts(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

TEST(PackageRecords, EmptyPayloadReadsAsDefaultsAndWritesEveryKey) {
  // A struct may be written as an object or as an array of its fields by position; with nothing in
  // either, each payload field takes its default.
  for (const char* text : {"{}", "[]"}) {
    auto p = json::from_text<ZelPackageTranscriptPayload>(text);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->version, 0);
    EXPECT_EQ(p->audioPath, "");
    EXPECT_TRUE(p->words.empty());
    EXPECT_FALSE(p->audioChunks);
    // The exact text fixes the key order as well: empty optionals are written as null instead of
    // being dropped, while words and paragraphs come out as empty arrays.
    EXPECT_EQ(json::to_json(*p),
              R"({"version":0,"audioPath":"","words":[],"paragraphs":[],"caseMetadata":null,"scheduledStartAt":null,)"
              R"("duration":null,"selectionHistory":null,"checkpoints":null,"stepResults":null,"status":null,)"
              R"("reviewerStatus":null,"progressPercent":null,"channelFiles":null,"activityAnalysis":null,)"
              R"("audioChunks":null,"waveformPeaks":null,"channelPeaks":null})");
  }
}

TEST(PackageRecords, PrettyFormOfTheManifest) {
  ZelPackageManifest m{"zel-package", 1, "2026-01-01T00:00:00+00:00", std::nullopt,
                       {{"/a/b.mp3", "audio/000_b.mp3", "b.mp3"}}};
  // Pretty form indents by two spaces per level, puts one space after a colon and ends without a
  // newline. An unset primary path still gets its key, with null.
  EXPECT_EQ(json::to_json_pretty(m),
            "{\n"
            "  \"kind\": \"zel-package\",\n"
            "  \"version\": 1,\n"
            "  \"createdAt\": \"2026-01-01T00:00:00+00:00\",\n"
            "  \"primaryAudioOriginalPath\": null,\n"
            "  \"assets\": [\n"
            "    {\n"
            "      \"originalPath\": \"/a/b.mp3\",\n"
            "      \"entryPath\": \"audio/000_b.mp3\",\n"
            "      \"fileName\": \"b.mp3\"\n"
            "    }\n"
            "  ]\n"
            "}");
  ZelPackageTranscriptPayload p;
  p.waveformPeaks = WaveformPeaksDto{2, 1.5, {-0.5f, 0.0f}, {0.5f, 0.0f}};
  // emplace() makes the list present but empty, which must be written as [] and not as the null of
  // an unset list.
  p.audioChunks.emplace();
  std::string text = json::to_json_pretty(p);
  EXPECT_NE(text.find("  \"audioChunks\": [],\n"), std::string::npos);
  // A filled array takes one line per element, and a whole float keeps its decimal point: 0.0f is
  // written 0.0, not 0.
  EXPECT_NE(text.find("    \"min\": [\n      -0.5,\n      0.0\n    ],\n"), std::string::npos) << text;
}

TEST(PackageRecords, ReadingRules) {
  struct Case {
    const char* what;
    std::string error;  // "<read>" when the document reads
    std::string want_start;
  };
  const std::string asset = R"({"originalPath":"/a","entryPath":"audio/000_a","fileName":"a"})";
  // Reading does not judge kind or version, so "x" and 7 pass. The primary path may be missing,
  // but assets and an asset's fileName may not. Blank space after the document is fine, a second
  // value is not. The short array gives four of the five positions and fails, because the missing
  // one, assets, has no default.
  const Case manifest_cases[] = {
      {"other kind and version", error_of<ZelPackageManifest>(R"({"kind":"x","version":7,"createdAt":"c","assets":[]})"), "<read>"},
      {"no primary", error_of<ZelPackageManifest>(R"({"kind":"x","version":1,"createdAt":"c","assets":[)" + asset + "]}"), "<read>"},
      {"no assets", error_of<ZelPackageManifest>(R"({"kind":"x","version":1,"createdAt":"c"})"), "missing field `assets`"},
      {"asset without name",
       error_of<ZelPackageManifest>(R"({"kind":"x","version":1,"createdAt":"c","assets":[{"originalPath":"/a","entryPath":"e"}]})"),
       "missing field `fileName`"},
      {"second value", error_of<ZelPackageManifest>(R"({"kind":"x","version":1,"createdAt":"c","assets":[]} {})"), "trailing characters"},
      {"blank lines after", error_of<ZelPackageManifest>("{\"kind\":\"x\",\"version\":1,\"createdAt\":\"c\",\"assets\":[]}\n\n"), "<read>"},
      {"byte-order mark", error_of<ZelPackageManifest>("\xef\xbb\xbf{}"), "expected value"},
      {"short array", error_of<ZelPackageManifest>(R"(["k",1,"c",null])"), "invalid length 4, expected struct ZelPackageManifest with 5 elements"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows all the rules
  // that broke, each with its label.
  for (const auto& c : manifest_cases) EXPECT_TRUE(starts(c.error, c.want_start)) << c.what << ": " << c.error;

  // Whole numbers stand for the seconds here, so this chunk also shows that an integer is accepted
  // where a float is kept.
  const std::string chunk = R"({"channelIndex":0,"chunkIndex":1,"filePath":"/c","globalStartSec":0,"globalEndSec":1,"durationSec":1})";
  // A missing key and a null differ: {} gives version its default, but an explicit null is refused
  // for version and words and accepted for the optional status. The reverse of integer-to-float is
  // refused, even for 4000.0. The payload has 18 fields, so a nineteenth position counts as
  // trailing characters, while two positions read and leave the rest at their defaults.
  const Case payload_cases[] = {
      {"chunk without source", error_of<ZelPackageTranscriptPayload>(R"({"audioChunks":[)" + chunk + "]}"), "<read>"},
      {"chunk without duration",
       error_of<ZelPackageTranscriptPayload>(R"({"audioChunks":[{"channelIndex":0,"chunkIndex":1,"filePath":"/c","globalStartSec":0,"globalEndSec":1}]})"),
       "missing field `durationSec`"},
      {"peaks without max", error_of<ZelPackageTranscriptPayload>(R"({"waveformPeaks":{"bins":1,"duration":1,"min":[0]}})"), "missing field `max`"},
      {"float bins", error_of<ZelPackageTranscriptPayload>(R"({"waveformPeaks":{"bins":4000.0,"duration":1,"min":[],"max":[]}})"), "invalid type: floating point `4000.0`"},
      {"null version", error_of<ZelPackageTranscriptPayload>(R"({"version":null})"), "invalid type: null"},
      {"null words", error_of<ZelPackageTranscriptPayload>(R"({"words":null})"), "invalid type: null"},
      {"null status", error_of<ZelPackageTranscriptPayload>(R"({"status":null})"), "<read>"},
      {"wrong type", error_of<ZelPackageTranscriptPayload>(R"({"status":5})"), "invalid type: integer `5`"},
      {"19 positions", error_of<ZelPackageTranscriptPayload>("[0,\"\",[],[],null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]"), "trailing characters"},
      {"short array", error_of<ZelPackageTranscriptPayload>("[2,\"/a\"]"), "<read>"},
      {"not an object", error_of<ZelPackageTranscriptPayload>("5"), "invalid type: integer `5`, expected struct ZelPackageTranscriptPayload"},
  };
  for (const auto& c : payload_cases) EXPECT_TRUE(starts(c.error, c.want_start)) << c.what << ": " << c.error;

  auto p = json::from_text<ZelPackageTranscriptPayload>(
      R"({"duration":12,"words":[{"word":"a","start":0,"end":1}],"audioChunks":[],"caseMetadata":{"judge":"J","caseType":"T"}})");
  ASSERT_TRUE(p.ok()) << p.error();
  std::string out = json::to_json(*p);
  // duration is a float field, so the 12 that was read is written back as 12.0.
  EXPECT_NE(out.find(R"("duration":12.0)"), std::string::npos);
  // Words are kept as free JSON: their keys come out sorted (end, start, word) whatever order they
  // came in, and integers stay integers. The case metadata below is sorted the same way.
  EXPECT_NE(out.find(R"("words":[{"end":1,"start":0,"word":"a"}])"), std::string::npos);
  EXPECT_NE(out.find(R"("audioChunks":[])"), std::string::npos);
  EXPECT_NE(out.find(R"("caseMetadata":{"caseType":"T","judge":"J"})"), std::string::npos);
  EXPECT_EQ(json::to_json(WaveformPeaksDto{2, 1.5, {-0.5f, 0.0f}, {0.5f, 0.0f}}),
            R"({"bins":2,"duration":1.5,"min":[-0.5,0.0],"max":[0.5,0.0]})");
}

}  // namespace
}  // namespace zel
