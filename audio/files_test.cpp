// Folders, name claims, sanitisers, the disk-full advice and the number texts.
#include "audio/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "model/io_error.hpp"
#include "tests/fixtures/test_env.hpp"

namespace zel::audio {
namespace {

TEST(Sanitise, AsciiAndUnicodeStems) {
  // The space, the dash and the space each become one underscore, which gives the three in a row.
  EXPECT_EQ(sanitize_stem_ascii("Court 1 – 12.03.2024"), "Court_1___12_03_2024");
  // The two bytes of the umlaut count as one character and leave one underscore.
  EXPECT_EQ(sanitize_stem_ascii("Müller-x"), "M_ller-x");
  EXPECT_EQ(sanitize_stem_ascii(std::string(100, 'a')).size(), 80u);
  EXPECT_EQ(sanitize_stem_ascii(""), "");
  // The superscript two stays because it is in the numeric ranges; the space and the dot are
  // replaced.
  EXPECT_EQ(sanitize_stem_unicode("Müller² a.b"), "Müller²_a_b");
  EXPECT_EQ(sanitize_stem_unicode("Court Room #1"), "Court_Room__1");
  EXPECT_EQ(sanitize_stem_unicode(std::string(100, 'z')).size(), 100u);
  EXPECT_EQ(sanitize_stem_unicode("   "), "___");
}

TEST(FriendlyIoError, DiskFullAdvice) {
  // 28 is ENOSPC on Linux.
  EXPECT_EQ(friendly_io_error(std::error_code(28, std::system_category())), kDiskFullAdvice);
  // The number 5 is not the disk-full code, so here the wording alone brings the advice. The next
  // line shows that the wording is matched with its case.
  EXPECT_EQ(zel::friendly_io_error(5, "write: No space left here"), kDiskFullAdvice);
  EXPECT_EQ(zel::friendly_io_error(5, "NO SPACE LEFT"), "NO SPACE LEFT");
  EXPECT_EQ(friendly_io_error(std::error_code(2, std::system_category())), "No such file or directory (os error 2)");
}

TEST(NumberText, PlainFixedAndParsed) {
  EXPECT_EQ(plain_number(12.75), "12.75");
  EXPECT_EQ(plain_number(3.0), "3");
  EXPECT_EQ(plain_number(1e-7), "0.0000001");
  // The difference is not the double nearest to 0.4, so all 17 digits are needed to read it back.
  EXPECT_EQ(plain_number(0.7 - 0.3), "0.39999999999999997");
  // 0.125 is stored exactly, so this is a true tie and goes to the even digit. 1.005 is stored
  // slightly below its written value and so rounds down to 1.00.
  EXPECT_EQ(fixed_number(0.125, 2), "0.12");
  EXPECT_EQ(fixed_number(1.005, 2), "1.00");
  EXPECT_EQ(fixed_number(2, 4), "2.0000");
  EXPECT_EQ(debug_number(1), "1.0");
  EXPECT_EQ(parse_decimal("N/A"), std::nullopt);
  // The parser does not trim; callers with padded text must do so first.
  EXPECT_EQ(parse_decimal(" 1"), std::nullopt);
  EXPECT_EQ(*parse_decimal("-2.5e1"), -25.0);
  EXPECT_TRUE(std::isinf(*parse_decimal("Infinity")));
  EXPECT_EQ(*parse_decimal(".5"), 0.5);
}

TEST(Folders, PrivateTempBaseRefusesALinkAtItsPlace) {
  zel::test::TempDir t;
  // Moves the system temporary folder into the test's own, so the base made here is not the user's
  // real one.
  zel::test::EnvGuard tmp("TMPDIR", t.path().string());
  auto base = temp_base();
  ASSERT_TRUE(base.ok()) << base.error();
  struct stat st {};
  // lstat, so that a link would be seen as a link and not as the folder it leads to.
  ASSERT_EQ(::lstat(base->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove(*base);
  fs::create_directories(t.path() / "elsewhere");
  // The link takes the exact place of the removed base and leads to a real folder, which a check
  // that follows links would accept.
  fs::create_directory_symlink(t.path() / "elsewhere", *base);
  EXPECT_FALSE(temp_base().ok());
  EXPECT_FALSE(outputs_dir().ok());
  // Refusing is not enough: nothing may have been created through the link either.
  EXPECT_FALSE(fs::exists(t.path() / "elsewhere" / "zel_outputs"));
}

TEST(Folders, TranscriptDirs) {
  zel::test::TempDir t;
  zel::test::EnvGuard appdata("APPDATA", t.path().string());
  for (const char* bad : {"a/b", "a\\b", "C:x", ".", ".."}) EXPECT_FALSE(get_transcript_dir(bad).ok()) << bad;
  // A bad id is refused before the data folder is touched, so not even its top folder exists yet.
  EXPECT_FALSE(fs::exists(t.path() / "ZelII"));
  auto d = get_transcript_dir("abc");
  ASSERT_TRUE(d.ok());
  for (const char* sub : {"converted", "channels", "chunks", "snippets", "data", "steps"})
    EXPECT_TRUE(fs::is_directory(*d / sub));
  // A plain file where the transcript's folder should go makes the creation fail; the next line
  // checks just the start of the message.
  zel::testing::write_file(t.path() / "ZelII" / "file", "");
  EXPECT_EQ(get_transcript_dir("file").error().rfind("Failed to create transcript dir: ", 0), 0u);
}

TEST(NameClaims, ASecondHolderGetsANumberedName) {
  // The folder need not exist, since a claim only reserves a name.
  fs::path dir = "/x";
  auto a = NameClaim::claim(dir, "zel_merged_5", ".mp3");
  auto b = NameClaim::claim(dir, "zel_merged_5", ".mp3");
  EXPECT_EQ(a.path(), "/x/zel_merged_5.mp3");
  EXPECT_EQ(b.path(), "/x/zel_merged_5_2.mp3");
  { auto gone = std::move(a); }
  // The name went from `a` to `gone` and was freed when that scope ended, so the plain name is
  // available again while `b` still holds "_2".
  EXPECT_EQ(NameClaim::claim(dir, "zel_merged_5", ".mp3").path(), "/x/zel_merged_5.mp3");
}

TEST(NameClaims, ANameAlreadyOnDiskIsPassedOverUnlessItsOwnerReplacesIt) {
  zel::test::TempDir t;
  zel::testing::write_file(t.path() / "zel_merged_7.mp3", "an earlier join's result");
  fs::create_directories(t.path() / "zel_channels_7");
  EXPECT_EQ(NameClaim::claim(t.path(), "zel_merged_7", ".mp3").path(), t.path() / "zel_merged_7_2.mp3");
  // A folder on disk blocks a name just as a file does, and with no extension the number goes at
  // the end.
  EXPECT_EQ(NameClaim::claim(t.path(), "zel_channels_7", "").path(), t.path() / "zel_channels_7_2");
  EXPECT_EQ(NameClaim::claim(t.path(), "zel_merged_7", ".mp3", /*reuse_existing=*/true).path(),
            t.path() / "zel_merged_7.mp3");
}

TEST(NameClaims, AssigningOverAHeldClaimReleasesItsNameOnce) {
  // Names past the short-string buffer, so a freed path is really freed memory.
  fs::path dir = "/tmp/a-folder-name-long-enough-to-live-on-the-heap";
  auto held = NameClaim::claim(dir, "zel_seg_0_10", ".wav");
  auto other = NameClaim::claim(dir, "zel_seg_10_20", ".wav");
  const fs::path other_path = other.path();
  // The first name must be freed here and the second must stay held through the move; the claims
  // below check one each.
  held = std::move(other);
  EXPECT_EQ(held.path(), other_path);
  EXPECT_TRUE(other.path().empty());
  EXPECT_EQ(NameClaim::claim(dir, "zel_seg_0_10", ".wav").path(), dir / "zel_seg_0_10.wav");
  // Still held by `held`, so a new claim gets "_2". That temporary claim is freed at the end of
  // the statement.
  EXPECT_EQ(NameClaim::claim(dir, "zel_seg_10_20", ".wav").path(), dir / "zel_seg_10_20_2.wav");
  // Assigning an empty claim is the way to release a name early.
  held = NameClaim();
  EXPECT_EQ(NameClaim::claim(dir, "zel_seg_10_20", ".wav").path(), dir / "zel_seg_10_20.wav");
}

TEST(Text, TrimAndStems) {
  EXPECT_EQ(trim_unicode("\u00a0 id \u3000"), "id");
  EXPECT_EQ(trim_unicode("   "), "");
  // Only the last extension goes.
  EXPECT_EQ(*file_stem_text("/a/b.c.trm"), "b.c");
  EXPECT_EQ(*file_stem_text("/a/.trm"), ".trm");
  EXPECT_EQ(*file_stem_text("noext"), "noext");
  // A lone 0xff byte is not valid UTF-8, so there is no stem at all.
  EXPECT_FALSE(file_stem_text("/a/\xff.trm").has_value());
}

}  // namespace
}  // namespace zel::audio
