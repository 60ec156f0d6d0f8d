// Candidate paths for mix peaks, their tests, the repair step and the failure text.
#include "audio/peaks/audio_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "audio/peaks/test_media.hpp"

namespace zel::peaks {
namespace {

using testing::TempDir;
using Cands = std::vector<std::string>;

TEST(AudioCandidates, OrderNormalisationAndDuplicates) {
  struct Case {
    std::string hint;
    AudioPathRecord rec;
    Cands want;
  };
  // The number under "all" and the 5 among the channel paths are not text and must be skipped
  // without losing their neighbours. Both spellings of the mix key add a path, and "channels" adds
  // to "channelPaths".
  const std::string split = R"({"allMixPath":"/s/mix.mp3","all_mix_path":"/s/mix2.mp3","all":7,)"
                            R"("channelPaths":["/s/c0.wav",5,"/s/c1.wav"],"channels":["file:///s/c2.wav"]})";
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"  \tfile://C:\\rec\\a.mp3 \u3000", {}, {"C:\\rec\\a.mp3"}},
      {"file://", {}, {}},
      {" file://  /x.mp3", {}, {"  /x.mp3"}},  // not trimmed again after the prefix
      {"/s/mix.mp3", {split, "file:///s/play.mp3", " /s/source.trm"},
       {"/s/mix.mp3", "/s/mix2.mp3", "/s/c0.wav", "/s/c1.wav", "/s/c2.wav", "/s/play.mp3", "/s/source.trm"}},
      // A channel-files text that is not JSON (or not an object) adds nothing.
      {"", {"{not json", "/p.mp3", "/src.trm"}, {"/p.mp3", "/src.trm"}},
      {"", {"[\"/x.mp3\"]", std::nullopt, "/src.trm"}, {"/src.trm"}},
      // Equal only byte for byte.
      {"/A.mp3", {std::nullopt, "/a.mp3", "/A.mp3"}, {"/A.mp3", "/a.mp3"}},
  };
  // Whole lists are compared, so order and the removal of repeats are checked together: the hint
  // equals the first mix path and must appear once, in front.
  for (const auto& c : cases) EXPECT_EQ(waveform_audio_candidates(c.rec, c.hint), c.want) << c.hint;
}

TEST(AudioCandidates, TestsSkipVideosMissingFilesFoldersAndAviHeaders) {
  TempDir d;
  const std::string fake_wav = d.file("video.wav");
  // The length is given because the text holds NUL bytes: four for the tag, four for the size,
  // then "AVI " and "LIST" make 16.
  testing::write_bytes(fake_wav, std::string("RIFF\x10\0\0\0AVI LIST", 16));
  // The header here says WAVE, so only the name can cause the refusal, and its capitals check that
  // case is ignored.
  testing::write_bytes(d.file("clip.AVI"), "RIFF....WAVE");
  testing::write_bytes(d.file("clip.divx"), "x");
  std::filesystem::create_directories(d.file("folder.mp3"));
  const std::string tiny = d.file("tiny.mp3");
  testing::write_bytes(tiny, "0123456789");  // too short for the header test, still taken
  // Behind each hint come a missing file and then the usable one, so the expected answer also
  // shows that a failed test leads on to the next candidate.
  AudioPathRecord rec{std::nullopt, d.file("missing.mp3"), tiny};
  for (const std::string& hint : {d.file("clip.AVI"), d.file("clip.divx"), d.file("folder.mp3"), fake_wav}) {
    EXPECT_EQ(first_readable_mix_candidate(rec, hint), tiny) << hint;
  }
  // With a folder and a disguised AVI as the only candidates, the answer is nothing and not a last
  // resort.
  AudioPathRecord none{std::nullopt, d.file("folder.mp3"), fake_wav};
  EXPECT_EQ(first_readable_mix_candidate(none, ""), std::nullopt);
}

TEST(QuotedLiteral, Escapes) {
  EXPECT_EQ(quoted_literal(""), "\"\"");
  EXPECT_EQ(quoted_literal("C:\\a \"b\"\t\r\n"), "\"C:\\\\a \\\"b\\\"\\t\\r\\n\"");
  // The length of 4 keeps the NUL in the text. NUL has a short escape, while 0x1b goes through the
  // general form.
  EXPECT_EQ(quoted_literal(std::string("a\0b\x1b", 4)), "\"a\\0b\\u{1b}\"");
  // Letters beyond ASCII and the single quote are left as they are.
  EXPECT_EQ(quoted_literal("é'"), "\"é'\"");
}

TEST(ResolveAudioPath, NotFoundRepairAndFailureText) {
  TempDir d;
  const std::string good = d.file("mix.mp3");
  testing::write_bytes(good, "ID3 some audio bytes");
  const std::string avi_trm = d.file("rec.trm");
  // An AVI header under a recorder's extension: the file exists, but the header test refuses it as
  // mix audio.
  testing::write_bytes(avi_trm, std::string("RIFF\0\0\0\0AVI x", 13));

  int loads = 0;
  int repairs = 0;
  AudioPathRecord rec{std::nullopt, std::nullopt, std::nullopt};
  ResolveDeps deps;
  // Returns the current `rec` by reference capture, so changes made by the test or by the repair
  // show up at the next load.
  deps.load = [&](const std::string& id) -> Result<std::optional<AudioPathRecord>> {
    ++loads;
    if (id == "db-down") return err("database is locked");
    if (id != "t1") return std::optional<AudioPathRecord>{};
    return std::optional<AudioPathRecord>{rec};
  };
  // True only for the AVI recording, so the cases before it is set must not start a repair.
  deps.needs_repair = [&](const AudioPathRecord& r) { return r.source_file_path == avi_trm; };
  deps.repair = [&](const std::string&) -> Result<json::Value> {
    ++repairs;
    // Stands for the rebuilt split being saved: the path is found only if the resolver loads the
    // record again.
    rec.channel_files = "{\"allMixPath\":\"" + good + "\"}";
    return json::Value{{"message", "rebuilt"}, {"repaired", true}};
  };

  EXPECT_EQ(resolve_waveform_audio_path("nope", "/x.mp3", deps).error(), "Transcript not found");
  // An unknown transcript ends after one load, and the hint is not tried.
  EXPECT_EQ(loads, 1);
  // The database's own text comes through unchanged and is not turned into "not found".
  EXPECT_EQ(resolve_waveform_audio_path("db-down", "", deps).error(), "database is locked");

  EXPECT_EQ(resolve_waveform_audio_path("t1", "", deps).error(),
            "No readable audio file on disk for waveform peaks (transcript t1). Caller hint was \"\". "
            "Tried (in order): (none)");
  rec.file_url = d.file("gone.mp3");
  // The same hint shows up twice in the message: escaped inside quotes, then raw in the list of
  // tried paths.
  EXPECT_EQ(resolve_waveform_audio_path("t1", "C:\\a\"b", deps).error(),
            "No readable audio file on disk for waveform peaks (transcript t1). Caller hint was \"C:\\\\a\\\"b\". "
            "Tried (in order): C:\\a\"b, " + d.file("gone.mp3"));
  EXPECT_EQ(repairs, 0);

  // A recorder source that the tests reject: the split is rebuilt once and its mix is taken.
  rec.source_file_path = avi_trm;
  // The first pass has just the missing file and the AVI, so the repair runs and the second load
  // supplies the good mix.
  auto r = resolve_waveform_audio_path("t1", "", deps);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), good);
  EXPECT_EQ(repairs, 1);

  // A failing repair is logged and the resolution ends with the failure text.
  rec.channel_files.reset();
  deps.repair = [&](const std::string&) -> Result<json::Value> {
    ++repairs;
    return err("split failed");
  };
  // Checks that the message starts this way; the repair's own error must not replace it.
  EXPECT_EQ(resolve_waveform_audio_path("t1", "", deps).error().rfind("No readable audio file on disk", 0), 0u);
  // One more than before: a failed repair is not tried again within the same call.
  EXPECT_EQ(repairs, 2);
}

}  // namespace
}  // namespace zel::peaks
