// The ZIP container against itself, against the system's unzip, and against damaged archives.
#include "package/zip.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/io_error.hpp"

#include "tests/affinity.hpp"
#include "tests/temp_dir.hpp"

namespace zel::package {
namespace {

// The same size and seed give the same bytes on each run, since mt19937's sequence is fixed by the
// C++ standard and no distribution object is involved. About one draw in three appends the 31-byte
// phrase and the others a single random byte, so the result compresses well without being trivial.
std::string sample_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    if (rng() % 3 == 0) s += "the same words again and again ";
    else s.push_back(char(rng() & 0xFF));
  }
  // The last phrase can overshoot by up to 30 bytes, so the string is cut back to exactly n.
  s.resize(n);
  return s;
}

struct Item {
  std::string name;
  std::string bytes;
};

// Failures are recorded with EXPECT, because ASSERT cannot be used in a function that returns a
// value. The bytes come back even after a failed write, so a caller still has to open them to
// learn whether they form an archive.
std::string build(const std::vector<Item>& items, ZipWriterOptions opt) {
  MemoryOutput out;
  ZipWriter w(out, opt);
  for (const auto& it : items) {
    EXPECT_TRUE(w.start_entry(it.name).ok());
    // Several writes per entry, of uneven sizes.
    size_t at = 0, step = 1;
    // An empty item skips this loop, so its entry is started and ended without a single write.
    while (at < it.bytes.size()) {
      size_t n = std::min(step, it.bytes.size() - at);
      EXPECT_TRUE(w.write(it.bytes.data() + at, n).ok());
      at += n;
      // The steps run 1, 10, 73, 514, 3601, 25210, 176473 and so on. An item of 300,000 bytes
      // therefore arrives in eight writes, the last one cut to the 94,118 bytes that remain.
      step = step * 7 + 3;
    }
  }
  EXPECT_TRUE(w.finish().ok());
  return std::move(out.bytes());
}

Result<ZipReader> open_bytes(std::string bytes) { return ZipReader::open(std::make_unique<MemoryInput>(std::move(bytes))); }


// ZIP stores signatures little-endian, so 0x02014b50 is searched for as the bytes 50 4b 01 02.
// This is a plain byte search that does not parse the archive, and it gives npos when nothing
// matches.
size_t find_sig(const std::string& bytes, uint32_t sig, size_t from = 0) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char((sig >> (8 * i)) & 0xFF);
  return bytes.find(s, from);
}

TEST(Zip, RoundTripsEveryMethodWithAndWithoutZip64) {
  // The first item covers an entry with no data. The 300,000-byte one exceeds the 256 KiB (262,144
  // bytes) up to which deflate stays on the calling thread, and the last one carries a name
  // outside ASCII.
  const std::vector<Item> items = {
      {"empty.txt", ""},
      {"audio/000_take one.mp3", sample_bytes(300'000, 1)},
      {"manifest.json", "{\n  \"kind\": \"zel-package\"\n}"},
      {"ünïcode/名前.bin", sample_bytes(70'000, 2)},
  };
  for (ZipMethod m : {ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Bzip2, ZipMethod::Zstd}) {
    for (bool z64 : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "method " << int(m) << " zip64 " << z64);
      ZipWriterOptions opt;
      opt.method = m;
      opt.zip64 = z64;
      // ZipEntry has no time field, so this round trip does not check the value.
      opt.time = DosDateTime{0x6b3d, 0x5d8f};
      auto r = open_bytes(build(items, opt));
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_EQ(r->entries().size(), items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        const auto& e = r->entries()[i];
        EXPECT_EQ(e.name, items[i].name);
        EXPECT_EQ(e.method, uint16_t(m));
        auto found = r->find(items[i].name);
        ASSERT_TRUE(found.ok()) << found.error();
        auto data = r->read_all(**found);
        ASSERT_TRUE(data.ok()) << data.error();
        EXPECT_EQ(*data, items[i].bytes);
      }
    }
  }
}

TEST(Zip, SystemUnzipAcceptsDeflateArchivesAndSeesTheirTime) {
  // The shell's `command -v` exits non-zero when the tool is absent, which skips the test instead
  // of failing it.
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
  test::TempDir dir;
  for (bool z64 : {false, true}) {
    ZipWriterOptions opt;
    opt.zip64 = z64;
    // 2026-12-15 13:45:30 UTC
    opt.time = dos_date_time_utc(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{13} +
                                 std::chrono::minutes{45} + std::chrono::seconds{31});
    auto path = dir.path() / (z64 ? "z64.zip" : "plain.zip");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    FdOutput out(fd);
    ZipWriter w(out, opt);
    ASSERT_TRUE(w.start_entry("a.txt").ok());
    ASSERT_TRUE(w.write(sample_bytes(200'000, 3)).ok());
    ASSERT_TRUE(w.start_entry("dir/b.txt").ok());
    ASSERT_TRUE(w.write(std::string_view("hello")).ok());
    // The central directory is written here, so the descriptor must stay open until this call
    // returns.
    ASSERT_TRUE(w.finish().ok());
    ::close(fd);
    // With -t unzip decodes each entry and checks its CRC, and its exit status is 0 only when it
    // found nothing to complain about.
    std::string cmd = "unzip -tq '" + path.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << path;
    // -Z switches to zipinfo mode and -T prints times as yyyymmdd.hhmmss. TZ=UTC keeps the
    // machine's own zone out of the result.
    std::string list = "TZ=UTC unzip -Z -T '" + path.string() + "' a.txt > '" + path.string() + ".txt' 2>&1";
    ASSERT_EQ(std::system(list.c_str()), 0);
    std::ifstream f(path.string() + ".txt");
    std::string line;
    std::getline(f, line);
    // The entry was stamped at second 31, but DOS time counts in steps of two: 31 / 2 is stored as
    // 15 and reads back as 30.
    EXPECT_NE(line.find("20261215.134530"), std::string::npos) << line;
  }
}

TEST(Zip, DosTimeCoversTheRangeAndFallsBackOutsideIt) {
  using namespace std::chrono;
  struct Case {
    sys_seconds at;
    uint16_t date, time;
  };
  // A date packs year - 1980, month and day as 7, 4 and 5 bits, so 2026 becomes 46. A time packs
  // hour, minute and half the seconds as 5, 6 and 5 bits, so second 59 becomes 29. The cases sit
  // on both sides of each end of the range. The 1979 one has an hour of 23 to show that the
  // fallback resets the time as well as the date.
  const Case cases[] = {
      {sys_days{year{2026} / 12 / 15} + hours{13} + minutes{45} + seconds{31}, uint16_t((46 << 9) | (12 << 5) | 15),
       uint16_t((13 << 11) | (45 << 5) | 15)},
      {sys_days{year{1980} / 1 / 1}, uint16_t((1 << 5) | 1), 0},
      {sys_days{year{1979} / 12 / 31} + hours{23}, uint16_t((1 << 5) | 1), 0},
      {sys_days{year{2107} / 12 / 31} + hours{23} + minutes{59} + seconds{59}, uint16_t((127 << 9) | (12 << 5) | 31),
       uint16_t((23 << 11) | (59 << 5) | 29)},
      {sys_days{year{2108} / 1 / 1}, uint16_t((1 << 5) | 1), 0},
  };
  for (const auto& c : cases) {
    auto d = dos_date_time_utc(c.at);
    EXPECT_EQ(d.date, c.date);
    EXPECT_EQ(d.time, c.time);
  }
}

TEST(Zip, FindsOnlyExactNames) {
  // Two near misses, one in letter case and one with a trailing slash, come before the exact name.
  // Their contents differ from "y", so reading the entry shows which one was matched.
  auto r = open_bytes(build({{"Manifest.json", "x"}, {"manifest.json/", ""}, {"manifest.json", "y"}}, {}));
  ASSERT_TRUE(r.ok());
  auto e = r->find("manifest.json");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*r->read_all(**e), "y");
  auto missing = r->find("transcript.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no entry \"transcript.json\" in the archive");
}

// Each case damages one archive of two entries; the failure must come where it is named.
TEST(Zip, RefusesDamagedAndUnsafeArchives) {
  const std::string payload = sample_bytes(50'000, 4);
  // Two entries let the cases damage the second while the first shows that its neighbour stays
  // usable.
  const std::string good = build({{"first.bin", "abc"}, {"second.bin", payload}}, {});
  // Starting four bytes past the first central directory header's signature makes the search land
  // on the second header, the one for second.bin. The damage offsets below count from there.
  auto second_central = [&](const std::string& b) { return find_sig(b, 0x02014b50, find_sig(b, 0x02014b50) + 4); };
  auto set16 = [](std::string& b, size_t at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
  };
  auto set32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  // Exactly one of the three error texts is set in each case, and it names the stage that must
  // fail. The stages before it must succeed.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* open_error;  // nullptr: opening succeeds
    const char* find_error;
    const char* read_error;
  };
  // Within a central directory header, offset 8 holds the flags, 10 the method, 16 the CRC, 24 the
  // uncompressed size, 38 the external attributes and 42 the local header's offset. Flag bit 0
  // marks encryption. A link is recognised by the Unix mode in the upper half of the attributes,
  // hence the shift by 16. The payload is 50,000 bytes, so declaring 1000 makes it too long and
  // 60,000 too short.
  const Case cases[] = {
      {"truncated", [](std::string& b) { b.resize(b.size() / 2); }, "not a ZIP archive", nullptr, nullptr},
      {"not a zip", [](std::string& b) { b = "plain text, not an archive at all"; }, "not a ZIP archive", nullptr,
       nullptr},
      {"encrypted", [&](std::string& b) { set16(b, second_central(b) + 8, 0x0801); }, nullptr, "is encrypted",
       nullptr},
      {"unknown method", [&](std::string& b) { set16(b, second_central(b) + 10, 14); }, nullptr,
       "unsupported compression method 14", nullptr},
      {"link", [&](std::string& b) { set32(b, second_central(b) + 38, uint32_t(0120777) << 16); }, nullptr,
       "is a link", nullptr},
      {"larger than declared", [&](std::string& b) { set32(b, second_central(b) + 24, 1000); }, nullptr, nullptr,
       "is larger than its declared size of 1000 bytes"},
      {"shorter than declared", [&](std::string& b) { set32(b, second_central(b) + 24, 60'000); }, nullptr, nullptr,
       "shorter than its declared size"},
      {"crc", [&](std::string& b) { set32(b, second_central(b) + 16, 12345); }, nullptr, nullptr, "CRC mismatch"},
      {"entry beyond the directory", [&](std::string& b) { set32(b, second_central(b) + 42, 0x7FFFFFF0); },
       "entry outside the archive", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so the changes do not add up from one case to the next.
    std::string bytes = good;
    c.damage(bytes);
    auto r = open_bytes(bytes);
    if (c.open_error) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.open_error), std::string::npos) << r.error();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // Damage to one entry's directory record must not keep the other entry from being found.
    ASSERT_TRUE(r->find("first.bin").ok());
    auto e = r->find("second.bin");
    if (c.find_error) {
      ASSERT_FALSE(e.ok());
      EXPECT_NE(e.error().find(c.find_error), std::string::npos) << e.error();
      continue;
    }
    ASSERT_TRUE(e.ok()) << e.error();
    size_t streamed = 0;
    auto s = r->read(**e, [&](const char*, size_t n) -> Status {
      streamed += n;
      return {};
    });
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find(c.read_error), std::string::npos) << s.error();
    // The sink may already have received bytes when the error comes, but not more than the entry
    // declares: at most 1000 of the 50,000 in the "larger than declared" case.
    EXPECT_LE(streamed, (*e)->size);
  }
}

// Left to the machine, the deflate takes as many workers as the processors the process may use,
// not the machine's: narrowed to one it writes the one-thread bytes, to two the two-worker bytes.
TEST(Zip, DeflateWorkersFollowTheProcessorsAllowed) {
  // Six full blocks and a 99-byte tail, which leaves enough blocks for two workers to share.
  const std::vector<Item> items = {{"blocks.bin", sample_bytes(6 * 256 * 1024 + 99, 4)}};
  ZipWriterOptions fixed;
  fixed.threads = 1;
  // The options' default time is a constant and not the current moment, so archives built from the
  // same items can be compared byte for byte.
  const std::string one = build(items, fixed);
  fixed.threads = 2;
  const std::string two = build(items, fixed);
  // If both archives were equal, the comparison in the loop could not tell one worker from two.
  ASSERT_NE(one, two);  // the blocks side by side make other bytes than one stream does
  for (int allowed : {1, 2}) {
    test::ScopedAffinity narrowed(allowed);
    if (narrowed.kept() < allowed) GTEST_SKIP() << "fewer than " << allowed << " processors";
    // Default options have threads at 0, so the worker count is taken from the processors allowed
    // while `narrowed` is in scope.
    const std::string got = build(items, ZipWriterOptions{});
    // Comparing inside EXPECT_TRUE keeps a failure from printing both archives.
    EXPECT_TRUE(got == (allowed == 1 ? one : two)) << allowed << " processors";
  }
}

// Entries of several deflate blocks, deflated side by side, against the one-thread writer: the
// same bytes back through this reader, the system's unzip and Python's zipfile, and no more than
// a little larger (a block that lost its predecessor's dictionary would cost far more).
TEST(Zip, DeflateInBlocksReadsBackEverywhereAndKeepsItsRatio) {
  // This must match the writer's own block size, because the item sizes below are chosen to fall
  // on and just past its boundaries.
  constexpr size_t kBlock = 256 * 1024;
  // At 20,000 bytes the phrase is shorter than deflate's 32 KiB window, so its previous copy is
  // within reach at each point after the first, provided a block is given the tail of the one
  // before it.
  const std::string phrase = sample_bytes(20'000, 9);  // repeats across every block boundary
  std::string repeated;
  while (repeated.size() < 3 * kBlock + 777) repeated += phrase;
  std::mt19937 rng(5);
  std::string noise(5 * kBlock + 12'345, '\0');
  for (auto& c : noise) c = char(rng() & 0xFF);
  const std::vector<Item> items = {
      {"empty.bin", ""},
      {"one.bin", "x"},
      {"exactly one block.bin", sample_bytes(kBlock, 6)},
      {"one block and a byte.bin", sample_bytes(kBlock + 1, 7)},
      {"blocks exactly.bin", sample_bytes(4 * kBlock, 8)},
      {"incompressible.mp3", noise},
      {"zeros.wav", std::string(6 * kBlock + 3, '\0')},
      {"repeated.json", repeated.substr(0, 3 * kBlock + 777)},
  };
  const bool have_unzip = std::system("command -v unzip >/dev/null 2>&1") == 0;
  const bool have_python = std::system("command -v python3 >/dev/null 2>&1") == 0;
  test::TempDir dir;
  for (bool z64 : {false, true}) {
    ZipWriterOptions serial_opt;
    serial_opt.zip64 = z64;
    serial_opt.threads = 1;
    // The one-thread archive is the baseline for the CRCs and compressed sizes of the runs that
    // follow.
    auto serial = open_bytes(build(items, serial_opt));
    ASSERT_TRUE(serial.ok()) << serial.error();
    for (unsigned threads : {2u, 3u, 0u}) {
      SCOPED_TRACE(::testing::Message() << "zip64 " << z64 << " threads " << threads);
      ZipWriterOptions opt = serial_opt;
      opt.threads = threads;
      std::string bytes = build(items, opt);
      auto r = open_bytes(bytes);
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_EQ(r->entries().size(), items.size());
      std::string expected_listing;
      for (size_t i = 0; i < items.size(); ++i) {
        const auto& e = r->entries()[i];
        const auto& s = serial->entries()[i];
        EXPECT_EQ(e.name, items[i].name);
        EXPECT_EQ(e.crc32, s.crc32) << e.name;
        auto data = r->read_all(e);
        ASSERT_TRUE(data.ok()) << data.error();
        EXPECT_TRUE(*data == items[i].bytes) << e.name;
        // An exact multiple counts one block too many (four full blocks give 5), which only
        // loosens the limit below slightly.
        const size_t blocks = items[i].bytes.size() / kBlock + 1;
        // The allowance is one percent plus 64 bytes a block. For zeros.wav, with 7 blocks, that
        // is 448 bytes on top of the percentage, which matters because the compressed size itself
        // is tiny.
        EXPECT_LE(e.compressed_size, s.compressed_size + s.compressed_size / 100 + 64 * blocks) << e.name;
        // Up to one block, the entry never leaves the calling thread: the one-thread bytes.
        if (items[i].bytes.size() <= kBlock) {
          EXPECT_EQ(e.compressed_size, s.compressed_size) << e.name;
        }
        // The CRC is taken from the source item and not from the archive, so Python's listing is
        // checked against an independent value.
        uint32_t crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(items[i].bytes.data()),
                                        uInt(items[i].bytes.size())));
        // The fields and spacing must match what the Python script prints, since the two listings
        // are compared as whole strings.
        expected_listing += fmt::format("{} {} {}\n", e.name, items[i].bytes.size(), crc);
      }
      const auto path = dir.path() / fmt::format("blocks-{}-{}.zip", z64, threads);
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before the external tools open it.
      std::ofstream(path, std::ios::binary) << bytes;
      if (have_unzip) {
        std::string cmd = "unzip -tq '" + path.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << path;
      }
      if (have_python) {
        // zipfile checks each entry's CRC as it reads it and raises on a mismatch.
        const auto listing = dir.path() / "listing.txt";
        // The script sits in single quotes for the shell, so it must not contain one itself. The
        // archive's path reaches it as sys.argv[1].
        std::string cmd =
            "python3 -c 'import sys, zipfile, zlib\n"
            "with zipfile.ZipFile(sys.argv[1]) as z:\n"
            "    for i in z.infolist():\n"
            "        d = z.read(i)\n"
            "        print(i.filename, len(d), zlib.crc32(d))' '" +
            path.string() + "' > '" + listing.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(listing);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), expected_listing);
      }
    }
  }
}

// A full disk while blocks are in flight: the failure comes back as the disk's own text, stays a
// failure for the rest of the archive, and the writer ends without waiting on its workers.
TEST(Zip, AFailingOutputFailsTheArchiveWhereverItComes) {
  // An output that takes `room` bytes and then refuses the rest, as a filling disk does.
  struct Capped final : ZipOutput {
    uint64_t room;
    MemoryOutput kept;
    explicit Capped(uint64_t r) : room(r) {}
    Status append(const void* d, size_t n) override {
      // An append that does not fit is refused whole and nothing of it is kept. 28 is ENOSPC on
      // Linux, the error of a full disk.
      if (kept.size() + n > room) return err(friendly_io_error(28));
      return kept.append(d, n);
    }
    // Rewriting a header does not make the archive grow, so it is not counted against `room`.
    Status write_at(uint64_t o, const void* d, size_t n) override { return kept.write_at(o, d, n); }
    uint64_t size() const override { return kept.size(); }
  };
  const std::string big = sample_bytes(8 << 20, 11);
  for (unsigned threads : {1u, 4u}) {
    ZipWriterOptions opt;
    opt.threads = threads;
    // The full size is measured for each thread count, because block-wise deflate gives a
    // different length from a single stream.
    const uint64_t whole = build({{"audio/000_mix.mp3", big}}, opt).size();
    struct Case {
      const char* what;
      uint64_t room;
    };
    // 200 bytes are too few for the first compressed block, half the archive runs out among later
    // ones, and one byte short lets all but the closing bytes through.
    const Case cases[] = {
        {"in the first block", 200},
        {"blocks later", whole / 2},
        {"at the end record", whole - 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " threads " << threads);
      Capped out(c.room);
      ZipWriter w(out, opt);
      ASSERT_TRUE(w.start_entry("audio/000_mix.mp3").ok());
      // This result is not asserted, since the failure may surface only later: with one byte
      // missing, the output does not refuse anything until the archive is being finished. What
      // must hold in each case is that finish() fails, with the same text.
      Status s = w.write(big);
      Status fin = w.finish();
      ASSERT_FALSE(fin.ok());
      EXPECT_EQ(fin.error(), kDiskFullAdvice);
      if (!s.ok()) {
        EXPECT_EQ(s.error(), kDiskFullAdvice);
      }
    }
  }
  // The real thing: every write to /dev/full fails.
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  FdOutput full(fd);
  ZipWriter w(full, {});
  // Which call meets the error first depends on when bytes reach the descriptor, so the chain
  // stops at the first failure and checks that one.
  Status s = w.start_entry("a.bin");
  if (s.ok()) s = w.write(big);
  if (s.ok()) s = w.finish();
  ::close(fd);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kDiskFullAdvice);
}

TEST(Zip, WriterWithoutZip64RefusesAnEntryOfFourGibibytes) {
  // A counting output that keeps nothing, so the test needs no disk space.
  struct Null final : ZipOutput {
    uint64_t n = 0;
    Status append(const void*, size_t k) override {
      n += k;
      return {};
    }
    Status write_at(uint64_t, const void*, size_t) override { return {}; }
    uint64_t size() const override { return n; }
  } out;
  ZipWriterOptions opt;
  // Stored passes the data through unchanged, so the entry's size grows by exactly what is written
  // and no time goes into compressing.
  opt.method = ZipMethod::Stored;
  ZipWriter w(out, opt);
  ASSERT_TRUE(w.start_entry("big.bin").ok());
  std::string block(1 << 20, 'x');
  Status s;
  // 4096 writes of 1 MiB make 4,294,967,296 bytes, one more than a 32-bit size field can hold. The
  // loop allows one write beyond that, so the refusal must come from write() itself and not wait
  // for finish().
  for (int i = 0; i < 4097 && s.ok(); ++i) s = w.write(block);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("without ZIP64"), std::string::npos);
}

}  // namespace
}  // namespace zel::package
