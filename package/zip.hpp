// The ZIP container: a streaming writer (one method and one DOS time for every entry) and a
// reader that finds entries by exact name and streams them out with their sizes capped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.hpp"

namespace zel::package {

enum class ZipMethod : uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Zstd = 93 };

// DOS date and time fields (two-second resolution) of a moment taken in UTC. A moment outside
// the years 1980 to 2107 gives 1980-01-01 00:00:00.
struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = (1 << 5) | 1;
};
DosDateTime dos_date_time_utc(std::chrono::system_clock::time_point tp);
inline DosDateTime dos_date_time_now() { return dos_date_time_utc(std::chrono::system_clock::now()); }

// ---------------------------------------------------------------------------------------------
// Writing

// Where an archive goes: appended bytes plus positional rewrites of headers already written.
class ZipOutput {
 public:
  virtual ~ZipOutput() = default;
  virtual Status append(const void* data, size_t n) = 0;
  virtual Status write_at(uint64_t offset, const void* data, size_t n) = 0;
  virtual uint64_t size() const = 0;
};

class MemoryOutput final : public ZipOutput {
 public:
  Status append(const void* data, size_t n) override;
  Status write_at(uint64_t offset, const void* data, size_t n) override;
  uint64_t size() const override { return bytes_.size(); }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Writes to an open file descriptor that the caller owns.
class FdOutput final : public ZipOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Status append(const void* data, size_t n) override;
  Status write_at(uint64_t offset, const void* data, size_t n) override;
  uint64_t size() const override { return size_; }

 private:
  int fd_;
  uint64_t size_ = 0;
};

struct ZipWriterOptions {
  ZipMethod method = ZipMethod::Deflate;
  int level = -1;  // the compressor's default
  DosDateTime time;
  // Write ZIP64 size and offset fields for every entry and the ZIP64 end records. Without it an
  // entry or archive beyond the classic 4 GiB / 65535-entry limits is an error.
  bool zip64 = false;
  // Deflate workers per entry: 0 for one per processor the process may use (up to 8), 1 for the
  // calling thread alone. An entry of up to 256 KiB is always deflated on the calling thread.
  unsigned threads = 0;
};

// A failure of the output or of a compressor is final: every later call returns it again, so an
// archive that lost bytes is never finished as if it were whole.
class ZipWriter {
 public:
  ZipWriter(ZipOutput& out, ZipWriterOptions options);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the open entry (if any) and starts a new one.
  Status start_entry(std::string_view name);
  Status write(const void* data, size_t n);
  Status write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  // Ends the open entry and writes the central directory. The writer is done afterwards.
  Status finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// Reading

class ZipInput {
 public:
  virtual ~ZipInput() = default;
  virtual Status read_at(uint64_t offset, void* buf, size_t n) const = 0;
  virtual uint64_t size() const = 0;
};

class MemoryInput final : public ZipInput {
 public:
  explicit MemoryInput(std::string bytes) : bytes_(std::move(bytes)) {}
  Status read_at(uint64_t offset, void* buf, size_t n) const override;
  uint64_t size() const override { return bytes_.size(); }

 private:
  std::string bytes_;
};

// Reads from a file descriptor that it owns and closes.
class FdInput final : public ZipInput {
 public:
  static Result<std::unique_ptr<FdInput>> open(const std::string& path);  // OS error text on failure
  ~FdInput() override;
  Status read_at(uint64_t offset, void* buf, size_t n) const override;
  uint64_t size() const override { return size_; }

 private:
  FdInput(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

struct ZipEntry {
  std::string name;
  uint16_t made_by = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t local_offset = 0;
  uint32_t external_attrs = 0;

  bool encrypted() const { return (flags & 0x0001) != 0 || method == 99; }
  bool is_link() const;
  bool is_dir() const { return !name.empty() && name.back() == '/'; }
};

class ZipReader {
 public:
  // Reads the central directory. Fails on anything that is not a whole, consistent archive.
  static Result<ZipReader> open(std::unique_ptr<ZipInput> input);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The entry of exactly this name, refused when it is encrypted, a link, a folder or uses a
  // method this reader does not decode.
  Result<const ZipEntry*> find(std::string_view name) const;

  // Streams the entry's decoded bytes to `sink` in pieces. More bytes than the directory
  // declares, fewer, or a wrong CRC end the read with an error.
  Status read(const ZipEntry& entry, const std::function<Status(const char*, size_t)>& sink) const;
  Result<std::string> read_all(const ZipEntry& entry) const;

 private:
  explicit ZipReader(std::unique_ptr<ZipInput> input) : input_(std::move(input)) {}
  std::shared_ptr<ZipInput> input_;
  std::vector<ZipEntry> entries_;
};

}  // namespace zel::package
