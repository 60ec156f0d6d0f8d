// ZIP writer and reader over zlib (Deflate), libbz2 (bzip2) and libzstd (zstd).
#include "package/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "model/cpus.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"

namespace zel::package {

namespace {

// Writes ZIP archives entry by entry and reads them back, passing entry data in pieces through a
// codec picked by method. start_entry() writes a local header with provisional CRC and sizes,
// write() feeds the compressor, whose output goes through Impl::emit() to the ZipOutput, and
// closing the entry patches the real values into that header. finish() comes last, as it lists the
// closed entries in the central directory. For reading, open() locates the end record and parses
// the central directory, then read() decodes one entry while checking its size and CRC.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
// All ones in a 32-bit size or offset field means that the real value is in the ZIP64 data, so the
// largest value stored directly is kMax32 - 1. kMax16 plays the same part for the entry counts.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFF;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr size_t kChunk = 64 * 1024;

using Emit = std::function<Status(const char*, size_t)>;

// ZIP fields are little-endian. Shifting bytes out by hand gives the same archive on any host byte
// order: 0x0800 becomes 00 08.
void put16(std::string& b, uint16_t v) {
  b.push_back(char(v & 0xFF));
  b.push_back(char(v >> 8));
}
void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}
void put64(std::string& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}
// Assembles the value from single bytes, so the pointer needs no alignment and the host byte order
// does not matter. The caller must have checked that enough bytes follow p.
uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t get64(const unsigned char* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }

// The format version a reader must support to extract the entry. bzip2 and zstd already ask for
// more than the 45 that ZIP64 needs, so the zip64 flag changes the result just for the other
// methods.
uint16_t version_needed(ZipMethod m, bool zip64) {
  switch (m) {
    case ZipMethod::Bzip2:
      return 46;
    case ZipMethod::Zstd:
      return 63;
    default:
      return zip64 ? 45 : 20;
  }
}

// ------------------------------------------------------------------------------------------
// Compressors: feed bytes in, emit compressed bytes out.

class Compressor {
 public:
  virtual ~Compressor() = default;
  // Takes the next input bytes and may emit nothing at all, since codecs buffer. The output is
  // complete only after end(), which is called once and last.
  virtual Status put(const char* data, size_t n, const Emit& emit) = 0;
  virtual Status end(const Emit& emit) = 0;
  // A compressor that sums the CRC-32 of its input itself (known after end()), so the writer
  // need not do it again on its own thread.
  virtual bool sums_crc() const { return false; }
  virtual uint32_t crc() const { return 0; }
};

class StoredCompressor final : public Compressor {
 public:
  // Skips emit for empty input; otherwise the caller's bytes are passed on without a copy.
  Status put(const char* data, size_t n, const Emit& emit) override { return n ? emit(data, n) : Status{}; }
  Status end(const Emit&) override { return {}; }
};

class DeflateCompressor final : public Compressor {
 public:
  explicit DeflateCompressor(int level) {
    std::memset(&z_, 0, sizeof z_);
    // Negative window bits select raw Deflate without the zlib header and trailer, which is what a
    // ZIP entry holds. The CRC is therefore kept outside the stream. A failed start is remembered
    // in ok_ and reported by the first run().
    ok_ = deflateInit2(&z_, level < 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateCompressor() override {
    // deflateEnd may be called only on a stream that deflateInit2 set up.
    if (ok_) deflateEnd(&z_);
  }
  Status put(const char* data, size_t n, const Emit& emit) override { return run(data, n, Z_NO_FLUSH, emit); }
  Status end(const Emit& emit) override { return run(nullptr, 0, Z_FINISH, emit); }

 private:
  Status run(const char* data, size_t n, int flush, const Emit& emit) {
    if (!ok_) return err("deflate could not start");
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    // zlib counts input in a uInt, so n has to fit one; ZipWriter::write() passes at most kChunk
    // bytes.
    z_.avail_in = uInt(n);
    char out[kChunk];
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) return err("deflate failed");
      size_t have = sizeof out - z_.avail_out;
      if (have) ZEL_CHECK(emit(out, have));
      // Finishing needs repeated calls until zlib reports the end of the stream. In normal running
      // the loop stops once the input is used up and the output buffer was not filled; a full
      // buffer can mean that more output is waiting.
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return {};
      } else if (z_.avail_in == 0 && z_.avail_out != 0) {
        return {};
      }
    }
  }
  z_stream z_;
  bool ok_ = false;
};

// Deflate of one entry in blocks compressed side by side. Each block is deflated on its own with
// the previous block's last 32 KiB as its dictionary and ends in a sync flush (the last one in the
// final block), so the blocks joined in order are one ordinary raw Deflate stream that any
// reader inflates. The workers are the compressor's own and are joined before end() returns: the
// ZIP container sits below the run time's pools, and an export that already runs on a pool
// thread would otherwise wait on the pool it occupies. At most two blocks per worker (input and
// output) are held at a time, whatever the entry's size. An entry of at most one block is
// deflated on the calling thread alone, exactly as the one-thread compressor does.
class ParallelDeflateCompressor final : public Compressor {
 public:
  static constexpr size_t kBlock = 256 * 1024;
  // 32 KiB is the farthest back a Deflate match can reach, so a longer dictionary would not help.
  static constexpr size_t kDictionary = 32 * 1024;

  ParallelDeflateCompressor(int level, unsigned threads)
      : level_(level < 0 ? Z_DEFAULT_COMPRESSION : level), threads_(threads), slots_(2 * size_t(threads)) {}
  // Workers use the members of this object, so they must be joined before any member is destroyed.
  // If the entry was abandoned midway, blocks still in the queue are dropped.
  ~ParallelDeflateCompressor() override { stop_workers(); }

  Status put(const char* data, size_t n, const Emit& emit) override {
    // The first failure sticks: a lost block cannot be made up for, so later calls return the same
    // error.
    if (!failed_.ok()) return failed_;
    while (n > 0) {
      // The filling flag tells whether the current slot already belongs to the caller. It is false
      // at the start and after each submit(), and make_room() then claims the slot.
      if (!slot(next_).filling) ZEL_CHECK(fail_on(make_room(emit)));
      Block& b = slot(next_);
      // A full block goes once more bytes follow it, so the last block is never empty and an
      // entry of exactly one block stays on this thread.
      if (b.in.size() == kBlock) {
        ZEL_CHECK(fail_on(submit(false)));
        continue;
      }
      // Tops the block up to exactly kBlock. With 200 KiB in the block and 64 KiB arriving, 56 KiB
      // go in here; the next round submits the block and the last 8 KiB start a new one.
      size_t take = std::min(n, kBlock - b.in.size());
      b.in.append(data, take);
      data += take;
      n -= take;
    }
    return {};
  }

  Status end(const Emit& emit) override {
    if (!failed_.ok()) return failed_;
    // True here when put() never got any bytes. Claiming a slot gives an empty block, which still
    // has to produce a valid, finished Deflate stream.
    if (!slot(next_).filling) ZEL_CHECK(fail_on(make_room(emit)));
    if (next_ == 0) {
      // The whole entry is one block: no worker, no flush marker.
      Block& b = slot(0);
      deflate_block(one_, b, true);
      ZEL_CHECK(fail_on(collect(b, emit)));
      return {};
    }
    // The last block is submitted even if it is short, and it alone is deflated with Z_FINISH. The
    // queue must be drained before stop_workers(), because a worker that sees stopping_ leaves
    // without taking further blocks.
    ZEL_CHECK(fail_on(submit(true)));
    while (emitted_ < next_) ZEL_CHECK(fail_on(emit_oldest(emit)));
    stop_workers();
    return {};
  }

  bool sums_crc() const override { return true; }
  uint32_t crc() const override { return crc_; }

 private:
  struct Block {
    std::string dict;  // the previous block's last bytes
    std::string in;
    std::string out;
    uint32_t crc = 0;
    bool last = false;
    bool filling = false;  // taken by the caller for the next block
    bool done = false;
    std::string error;
  };

  // One worker's z_stream, reset for every block rather than set up again.
  struct Stream {
    z_stream z{};
    bool ready = false;
    bool failed = false;
    ~Stream() {
      if (ready) deflateEnd(&z);
    }
  };

  // Maps a running block number onto the ring of slots. With 4 threads there are 8 slots, so block
  // 8 reuses slot 0 and may do so only after block 0 has been emitted.
  Block& slot(uint64_t seq) { return slots_[seq % slots_.size()]; }

  // Remembers the first failure for later calls and hands the status on, so that ZEL_CHECK can
  // still return it.
  Status fail_on(Status s) {
    if (!s.ok() && failed_.ok()) failed_ = s;
    return s;
  }

  // Takes the slot of the next block, first writing out the oldest block if the window is full.
  Status make_room(const Emit& emit) {
    // A full window means that slot(next_) and slot(emitted_) are the same slot. Waiting for the
    // oldest block here is what bounds memory and slows the caller to the workers' pace.
    if (next_ - emitted_ == slots_.size()) ZEL_CHECK(emit_oldest(emit));
    Block& b = slot(next_);
    // clear() keeps the string's capacity, so after the first round a slot's input needs no new
    // allocation.
    b.in.clear();
    b.in.reserve(kBlock);
    b.out.clear();
    b.error.clear();
    b.done = false;
    b.filling = true;
    return {};
  }

  // Hands the current block to the workers. With last false the block must hold exactly kBlock
  // bytes, as the tail is cut at a fixed position.
  Status submit(bool last) {
    Block& b = slot(next_);
    b.last = last;
    // The dictionary is copied into the block, so a worker never has to read its neighbour's slot,
    // which may be reused meanwhile. For the first block tail_ is empty and no dictionary is set.
    b.dict = tail_;
    // Keeps bytes 229376 to 262143 of this block for the next one. This has to happen before the
    // block is queued, while it still belongs to the calling thread.
    if (!last) tail_.assign(b.in, kBlock - kDictionary, kDictionary);
    // Threads start at the first submit, so an entry that fits in one block never creates any.
    ZEL_CHECK(start_workers());
    {
      std::lock_guard lock(mu_);
      b.filling = false;
      // Pushing under the lock also publishes the block's input, dictionary and last flag to the
      // worker that pops it.
      queue_.push_back(next_);
    }
    ++next_;
    work_cv_.notify_one();
    return {};
  }

  // Waits for the oldest block, even if later ones are finished already. Taking blocks strictly by
  // number is what puts the compressed pieces in stream order.
  Status emit_oldest(const Emit& emit) {
    Block& b = slot(emitted_);
    {
      std::unique_lock lock(mu_);
      done_cv_.wait(lock, [&] { return b.done; });
    }
    // Counted before collect(), so the slot is given up even when its block failed; the callers
    // record that failure through fail_on().
    ++emitted_;
    return collect(b, emit);
  }

  // Runs on the calling thread, so emit and crc_ need no lock. It reads b.in.size(), so the input
  // must stay in the slot until this point.
  Status collect(Block& b, const Emit& emit) {
    if (!b.error.empty()) return err(b.error);
    // Joins two CRCs without reading the data again; the length needed is that of the second piece
    // in uncompressed bytes. The first block's CRC is taken as it stands.
    crc_ = first_ ? b.crc : uint32_t(::crc32_combine(crc_, b.crc, z_off_t(b.in.size())));
    first_ = false;
    if (!b.out.empty()) ZEL_CHECK(emit(b.out.data(), b.out.size()));
    // Keep the buffers' room for the slot's next block; only the bytes go.
    b.out.clear();
    return {};
  }

  Status start_workers() {
    if (!workers_.empty()) return {};
    try {
      for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      // If some threads could not be created but at least one runs, the work goes on with fewer
      // workers. Only having none is an error.
      if (workers_.empty()) return err("deflate could not start its workers");
    }
    return {};
  }

  // May be called twice, by end() and then by the destructor: the second call finds no threads to
  // join. The flag is set under the lock so that a worker about to wait cannot miss it.
  void stop_workers() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  void work() {
    // One stream per worker, set up on its first block and freed when the thread ends.
    Stream stream;
    for (;;) {
      Block* b = nullptr;
      {
        std::unique_lock lock(mu_);
        work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        // The pointer stays valid outside the lock because slots_ is never resized, and the slot
        // is not reused before its block has been marked done and emitted.
        b = &slot(queue_.front());
        queue_.pop_front();
      }
      // The block is this worker's alone until it is marked done.
      deflate_block(stream, *b, b->last);
      {
        std::lock_guard lock(mu_);
        // Setting the flag under the lock publishes the output, CRC and error text to the thread
        // waiting in emit_oldest(). Just that one thread waits, so notify_one is enough.
        b->done = true;
      }
      done_cv_.notify_one();
    }
  }

  // Compresses one block from b.in to b.out, on a worker or, for a single-block entry, on the
  // calling thread. It is noexcept and returns nothing: failures go into b.error, which collect()
  // turns into a status.
  void deflate_block(Stream& s, Block& b, bool finish) noexcept {
    b.crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(b.in.data()), uInt(b.in.size())));
    try {
      // The stream is set up once. A failed setup is not tried again, and every later block on
      // this stream reports the same error.
      if (!s.ready && !s.failed) {
        s.ready = deflateInit2(&s.z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        s.failed = !s.ready;
      }
      if (!s.ready) {
        b.error = "deflate could not start";
        return;
      }
      // The reset drops the previous block's history, and the dictionary must be set after it and
      // before the first deflate() call. It primes the match window but adds nothing to the
      // output.
      if (deflateReset(&s.z) != Z_OK ||
          (!b.dict.empty() &&
           deflateSetDictionary(&s.z, reinterpret_cast<const Bytef*>(b.dict.data()), uInt(b.dict.size())) != Z_OK)) {
        b.error = "deflate failed";
        return;
      }
      s.z.next_in = reinterpret_cast<Bytef*>(b.in.data());
      s.z.avail_in = uInt(b.in.size());
      // Room for the worst case at once: the loop only grows it if zlib's bound was short.
      b.out.resize(deflateBound(&s.z, uLong(b.in.size())) + 16);
      size_t used = 0;
      for (;;) {
        if (used == b.out.size()) b.out.resize(b.out.size() * 2);
        // After the buffer has grown, its address may have changed, so next_out is worked out
        // again from the bytes used so far.
        s.z.next_out = reinterpret_cast<Bytef*>(b.out.data() + used);
        s.z.avail_out = uInt(b.out.size() - used);
        int rc = deflate(&s.z, finish ? Z_FINISH : Z_SYNC_FLUSH);
        used = b.out.size() - s.z.avail_out;
        if (rc == Z_STREAM_ERROR) {
          b.error = "deflate failed";
          return;
        }
        // The last block is complete at Z_STREAM_END. Any other is complete when its input is gone
        // and output space is left, since only then has the sync flush been fully written and the
        // block ends on a byte boundary.
        if (finish ? rc == Z_STREAM_END : s.z.avail_in == 0 && s.z.avail_out != 0) break;
      }
      // Cuts the unused space, because collect() emits b.out.size() bytes.
      b.out.resize(used);
    } catch (const std::bad_alloc&) {
      b.error = "deflate ran out of memory";
    }
  }

  const int level_;
  const unsigned threads_;
  std::vector<Block> slots_;
  std::string tail_;
  uint64_t next_ = 0;     // the block being filled
  uint64_t emitted_ = 0;  // blocks written out so far
  uint32_t crc_ = uint32_t(::crc32(0, nullptr, 0));
  bool first_ = true;
  Status failed_;
  Stream one_;  // the calling thread's stream, for an entry of one block

  // Guards the queue, stopping_ and the done flags. next_, emitted_, tail_, crc_ and failed_
  // belong to the calling thread and are used without it.
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<uint64_t> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

class Bzip2Compressor final : public Compressor {
 public:
  explicit Bzip2Compressor(int level) {
    std::memset(&s_, 0, sizeof s_);
    // Levels outside 1 to 9, including a negative default, become 9, the largest block size. The
    // two zeros mean no log output and the library's standard work factor.
    ok_ = BZ2_bzCompressInit(&s_, level < 1 || level > 9 ? 9 : level, 0, 0) == BZ_OK;
  }
  ~Bzip2Compressor() override {
    if (ok_) BZ2_bzCompressEnd(&s_);
  }
  Status put(const char* data, size_t n, const Emit& emit) override { return run(data, n, BZ_RUN, emit); }
  Status end(const Emit& emit) override { return run(nullptr, 0, BZ_FINISH, emit); }

 private:
  Status run(const char* data, size_t n, int action, const Emit& emit) {
    if (!ok_) return err("bzip2 could not start");
    s_.next_in = const_cast<char*>(data);
    s_.avail_in = unsigned(n);
    char out[kChunk];
    for (;;) {
      s_.next_out = out;
      s_.avail_out = sizeof out;
      int rc = BZ2_bzCompress(&s_, action);
      if (rc < 0) return err(fmt::format("bzip2 compression failed ({})", rc));
      size_t have = sizeof out - s_.avail_out;
      if (have) ZEL_CHECK(emit(out, have));
      // Finishing goes on until the stream end is reported. While running, it is enough that the
      // input was taken: output still held by the library comes out on a later call. BZ_RUN with
      // no input and nothing pending is an error in libbzip2, so put() needs at least one byte.
      if (action == BZ_FINISH) {
        if (rc == BZ_STREAM_END) return {};
      } else if (s_.avail_in == 0) {
        return {};
      }
    }
  }
  bz_stream s_;
  bool ok_ = false;
};

class ZstdCompressor final : public Compressor {
 public:
  explicit ZstdCompressor(int level) : c_(ZSTD_createCCtx()) {
    // A negative level selects the library's default. If the context could not be created, run()
    // reports it on first use.
    if (c_) ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, level < 0 ? ZSTD_CLEVEL_DEFAULT : level);
  }
  ~ZstdCompressor() override { ZSTD_freeCCtx(c_); }
  Status put(const char* data, size_t n, const Emit& emit) override { return run(data, n, ZSTD_e_continue, emit); }
  Status end(const Emit& emit) override { return run(nullptr, 0, ZSTD_e_end, emit); }

 private:
  Status run(const char* data, size_t n, ZSTD_EndDirective mode, const Emit& emit) {
    if (!c_) return err("zstd could not start");
    ZSTD_inBuffer in{data, n, 0};
    char out[kChunk];
    for (;;) {
      ZSTD_outBuffer o{out, sizeof out, 0};
      size_t rem = ZSTD_compressStream2(c_, &o, &in, mode);
      if (ZSTD_isError(rem)) return err(fmt::format("zstd compression failed: {}", ZSTD_getErrorName(rem)));
      if (o.pos) ZEL_CHECK(emit(out, o.pos));
      // With ZSTD_e_end the return value is the number of bytes still to be flushed, so 0 means
      // the frame is complete. Otherwise the loop ends once the input is consumed, and what zstd
      // keeps in its context comes out later.
      if (mode == ZSTD_e_end ? rem == 0 : in.pos == in.size) return {};
    }
  }
  ZSTD_CCtx* c_;
};

// Deflate workers of an entry when the options leave it to the machine: one per processor the
// process may use (a `taskset` narrows them), but few enough that an export does not crowd out
// the rest of the program.
unsigned deflate_threads(unsigned asked) {
  // An explicit count is taken as it is; the limit of 8 applies only to the automatic choice.
  if (asked) return asked;
  return std::min(usable_cpus(), 8u);
}

std::unique_ptr<Compressor> make_compressor(ZipMethod m, int level, unsigned threads) {
  switch (m) {
    case ZipMethod::Stored:
      return std::make_unique<StoredCompressor>();
    case ZipMethod::Deflate:
      // With one thread the plain compressor is used, which needs no worker, no block buffers and
      // no sync flushes.
      if (deflate_threads(threads) > 1)
        return std::make_unique<ParallelDeflateCompressor>(level, deflate_threads(threads));
      return std::make_unique<DeflateCompressor>(level);
    case ZipMethod::Bzip2:
      return std::make_unique<Bzip2Compressor>(level);
    case ZipMethod::Zstd:
      return std::make_unique<ZstdCompressor>(level);
  }
  // Reached for a value outside the enum. start_entry() reports the null result as an unsupported
  // method.
  return nullptr;
}

// ------------------------------------------------------------------------------------------
// Decompressors: feed compressed bytes, emit plain bytes; done() once the stream has ended.

class Decompressor {
 public:
  virtual ~Decompressor() = default;
  virtual Status put(const char* data, size_t n, const Emit& emit) = 0;
  // Checked after the last input byte: a stream that has not reached its end was cut short.
  virtual bool done() const = 0;
};

class StoredDecompressor final : public Decompressor {
 public:
  Status put(const char* data, size_t n, const Emit& emit) override { return n ? emit(data, n) : Status{}; }
  // Stored data has no end marker, so this cannot detect a short entry; read() does so by
  // comparing the bytes produced with the declared size.
  bool done() const override { return true; }
};

class InflateDecompressor final : public Decompressor {
 public:
  InflateDecompressor() {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, -15) == Z_OK;
  }
  ~InflateDecompressor() override {
    if (ok_) inflateEnd(&z_);
  }
  Status put(const char* data, size_t n, const Emit& emit) override {
    if (!ok_) return err("inflate could not start");
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = uInt(n);
    char out[kChunk];
    // full_ keeps the loop going when the input is used up but the last output buffer was filled,
    // as inflate may still hold decoded bytes. Input after the end of the stream is ignored.
    while (!end_ && (z_.avail_in > 0 || full_)) {
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END)
        end_ = true;
      else if (rc == Z_BUF_ERROR && z_.avail_in == 0)
        break;
      else if (rc != Z_OK)
        return err(fmt::format("compressed data is damaged ({})", z_.msg ? z_.msg : "inflate"));
      size_t have = sizeof out - z_.avail_out;
      full_ = z_.avail_out == 0;
      if (have) ZEL_CHECK(emit(out, have));
    }
    return {};
  }
  bool done() const override { return end_; }

 private:
  z_stream z_;
  bool ok_ = false;
  bool end_ = false;
  bool full_ = false;
};

class Bzip2Decompressor final : public Decompressor {
 public:
  Bzip2Decompressor() {
    std::memset(&s_, 0, sizeof s_);
    ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
  }
  ~Bzip2Decompressor() override {
    if (ok_) BZ2_bzDecompressEnd(&s_);
  }
  Status put(const char* data, size_t n, const Emit& emit) override {
    if (!ok_) return err("bzip2 could not start");
    s_.next_in = const_cast<char*>(data);
    s_.avail_in = unsigned(n);
    char out[kChunk];
    // As with inflate, a filled output buffer asks for one more round even when no input is left,
    // since a small compressed block can expand to many buffers.
    while (!end_ && (s_.avail_in > 0 || full_)) {
      s_.next_out = out;
      s_.avail_out = sizeof out;
      int rc = BZ2_bzDecompress(&s_);
      if (rc == BZ_STREAM_END)
        end_ = true;
      else if (rc != BZ_OK)
        return err(fmt::format("bzip2 data is damaged ({})", rc));
      size_t have = sizeof out - s_.avail_out;
      full_ = s_.avail_out == 0;
      if (have) ZEL_CHECK(emit(out, have));
      if (!end_ && have == 0 && s_.avail_in == 0) break;
    }
    return {};
  }
  bool done() const override { return end_; }

 private:
  bz_stream s_;
  bool ok_ = false;
  bool end_ = false;
  bool full_ = false;
};

class ZstdDecompressor final : public Decompressor {
 public:
  ZstdDecompressor() : d_(ZSTD_createDCtx()) {}
  ~ZstdDecompressor() override { ZSTD_freeDCtx(d_); }
  Status put(const char* data, size_t n, const Emit& emit) override {
    if (!d_) return err("zstd could not start");
    ZSTD_inBuffer in{data, n, 0};
    char out[kChunk];
    bool full = false;
    while (in.pos < in.size || full) {
      ZSTD_outBuffer o{out, sizeof out, 0};
      size_t rc = ZSTD_decompressStream(d_, &o, &in);
      if (ZSTD_isError(rc)) return err(fmt::format("zstd data is damaged: {}", ZSTD_getErrorName(rc)));
      frame_done_ = rc == 0;
      full = o.pos == o.size;
      if (o.pos) ZEL_CHECK(emit(out, o.pos));
      if (o.pos == 0 && in.pos == in.size) break;
    }
    return {};
  }
  bool done() const override { return frame_done_; }

 private:
  ZSTD_DCtx* d_;
  bool frame_done_ = false;
};

// Takes the raw method number from the archive, which can be anything. The numbers handled here
// must match the list in ZipReader::find().
std::unique_ptr<Decompressor> make_decompressor(uint16_t method) {
  switch (method) {
    case 0:
      return std::make_unique<StoredDecompressor>();
    case 8:
      return std::make_unique<InflateDecompressor>();
    case 12:
      return std::make_unique<Bzip2Decompressor>();
    case 93:
      return std::make_unique<ZstdDecompressor>();
    default:
      return nullptr;
  }
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Time

DosDateTime dos_date_time_utc(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  DosDateTime out;
  if (!gmtime_r(&t, &tm)) return out;
  int year = tm.tm_year + 1900;
  // The DOS year has 7 bits counted from 1980, which gives 1980 to 2107. Outside that range, or if
  // the conversion fails, the default DosDateTime is returned.
  if (year < 1980 || year > 2107) return out;
  // Seconds are stored in steps of two, so odd ones round down: 13:45:31 gives 13 << 11 | 45 << 5
  // | 15 = 28079. The month is stored from 1, while tm_mon counts from 0.
  out.time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  out.date = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return out;
}

// ------------------------------------------------------------------------------------------
// Outputs and inputs

Status MemoryOutput::append(const void* data, size_t n) {
  bytes_.append(static_cast<const char*>(data), n);
  return {};
}

Status MemoryOutput::write_at(uint64_t offset, const void* data, size_t n) {
  if (offset + n > bytes_.size()) return err("write outside the archive");
  std::memcpy(bytes_.data() + offset, data, n);
  return {};
}

Status FdOutput::append(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // pwrite puts the data at the tracked size and leaves the descriptor's own file position
    // alone. A short write advances p and size_, and the loop writes the rest.
    ssize_t w = ::pwrite(fd_, p, n, off_t(size_));
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(friendly_io_error(errno));
    }
    p += w;
    n -= size_t(w);
    size_ += uint64_t(w);
  }
  return {};
}

// Overwrites bytes already written, as needed to patch a local header. size_ does not change, so
// the next append still goes to the end.
Status FdOutput::write_at(uint64_t offset, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, p, n, off_t(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(friendly_io_error(errno));
    }
    p += w;
    n -= size_t(w);
    offset += uint64_t(w);
  }
  return {};
}

Status MemoryInput::read_at(uint64_t offset, void* buf, size_t n) const {
  // The subtraction form cannot wrap around for huge offsets or lengths. With 100 bytes, offset 90
  // and n 20, 20 > 10 is refused.
  if (offset > bytes_.size() || n > bytes_.size() - offset) return err("archive is truncated");
  std::memcpy(buf, bytes_.data() + offset, n);
  return {};
}

Result<std::unique_ptr<FdInput>> FdInput::open(const std::string& path) {
  // Never a FIFO or a device: either would stall the open or the reads.
  ZEL_TRY(file, open_regular_file(path));
  struct stat st {};
  // The size is taken from the open descriptor, so it belongs to the very file that will be read.
  // It is fixed from here on and limits every read_at().
  if (::fstat(file.get(), &st) != 0) return err(os_error_text(errno));
  return std::unique_ptr<FdInput>(new FdInput(file.release(), uint64_t(st.st_size)));
}

FdInput::~FdInput() { ::close(fd_); }

Status FdInput::read_at(uint64_t offset, void* buf, size_t n) const {
  if (offset > size_ || n > size_ - offset) return err("archive is truncated");
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd_, p, n, off_t(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    // The range was within the size seen at opening, so an early end of file means the file has
    // shrunk since.
    if (r == 0) return err("archive is truncated");
    p += r;
    n -= size_t(r);
    offset += uint64_t(r);
  }
  return {};
}

// ------------------------------------------------------------------------------------------
// Writer

struct ZipWriter::Impl {
  // What the central directory needs to know about a closed entry. The records stay in memory
  // until finish(), so memory grows with the number of entries, not with their data.
  struct Done {
    std::string name;
    uint32_t crc;
    uint64_t csize, usize, offset;
  };

  ZipOutput& out;
  ZipWriterOptions opt;
  std::vector<Done> done;
  bool open = false;
  bool finished = false;
  std::string name;
  uint64_t offset = 0;
  uint32_t crc = 0;
  uint64_t usize = 0, csize = 0;
  std::unique_ptr<Compressor> comp;
  // The first failure of the output or a compressor. The archive is incomplete from then on, so
  // every later call repeats it rather than finish an archive that lacks what was lost.
  Status broken;

  Impl(ZipOutput& o, ZipWriterOptions op) : out(o), opt(op) {}

  // Stores the first failure in broken and returns the status unchanged. Calls that touch the
  // output or the compressor are wrapped in it.
  Status keep(Status s) {
    if (!s.ok() && broken.ok()) broken = s;
    return s;
  }

  Status emit(const char* d, size_t n) {
    // Checked before appending, so no byte past the limit is written. The largest compressed size
    // allowed is 4294967294, since 4294967295 is the ZIP64 marker.
    if (!opt.zip64 && csize + n > kMax32 - 1) return err("entry is too large for an archive without ZIP64");
    ZEL_CHECK(out.append(d, n));
    csize += n;
    return {};
  }

  Status close_entry() {
    if (!open) return {};
    // Cleared first, so a failure further down cannot lead to the same entry being closed twice.
    open = false;
    ZEL_CHECK(comp->end([this](const char* d, size_t n) { return emit(d, n); }));
    // Read only after end(), when the compressor's sum covers the last block. For the other
    // compressors crc was updated in write().
    if (comp->sums_crc()) crc = comp->crc();
    comp.reset();
    std::string patch;
    put32(patch, crc);
    if (opt.zip64) {
      put32(patch, kMax32);
      put32(patch, kMax32);
      // The CRC starts 14 bytes into the local header and both 32-bit sizes follow it, so one
      // write of 12 bytes covers all three.
      ZEL_CHECK(out.write_at(offset + 14, patch.data(), patch.size()));
      std::string ext;
      put64(ext, usize);
      put64(ext, csize);
      // Skips the 30 fixed bytes, the name and the 4-byte head of the extra field. Here the
      // uncompressed size comes first, the reverse of the classic fields below.
      ZEL_CHECK(out.write_at(offset + 30 + name.size() + 4, ext.data(), ext.size()));
    } else {
      put32(patch, uint32_t(csize));
      put32(patch, uint32_t(usize));
      ZEL_CHECK(out.write_at(offset + 14, patch.data(), patch.size()));
    }
    done.push_back(Done{std::move(name), crc, csize, usize, offset});
    return {};
  }
};

ZipWriter::ZipWriter(ZipOutput& out, ZipWriterOptions options) : impl_(std::make_unique<Impl>(out, options)) {}
ZipWriter::~ZipWriter() = default;

Status ZipWriter::start_entry(std::string_view name) {
  Impl& m = *impl_;
  if (!m.broken.ok()) return m.broken;
  if (m.finished) return err("the archive is already finished");
  // The previous entry must be closed before the new offset is read, because ending its compressor
  // can still append data.
  ZEL_CHECK(m.keep(m.close_entry()));
  // The name length field has 16 bits. A refused name is not recorded as a lasting failure, so the
  // caller can go on with another name.
  if (name.empty() || name.size() > kMax16) return err("invalid entry name");
  if (!m.opt.zip64 && (m.done.size() >= kMax16 || m.out.size() > kMax32 - 1))
    return err("too many entries or bytes for an archive without ZIP64");
  m.name = std::string(name);
  m.offset = m.out.size();
  m.crc = uint32_t(::crc32(0, nullptr, 0));
  m.usize = m.csize = 0;
  m.comp = make_compressor(m.opt.method, m.opt.level, m.opt.threads);
  if (!m.comp) return err("unsupported compression method");
  std::string h;
  put32(h, kLocalSig);
  put16(h, version_needed(m.opt.method, m.opt.zip64));
  put16(h, kUtf8Flag);
  put16(h, uint16_t(m.opt.method));
  put16(h, m.opt.time.time);
  put16(h, m.opt.time.date);
  // CRC and sizes are not known yet. With ZIP64 the 32-bit sizes already hold the marker, and the
  // real values go into the extra field reserved here; either way the header's length never
  // changes later.
  put32(h, 0);
  put32(h, m.opt.zip64 ? kMax32 : 0);
  put32(h, m.opt.zip64 ? kMax32 : 0);
  put16(h, uint16_t(name.size()));
  // The ZIP64 extra field is 20 bytes: 2 for the id, 2 for the length and 16 for two sizes.
  put16(h, m.opt.zip64 ? 20 : 0);
  h.append(name);
  if (m.opt.zip64) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, 0);
    put64(h, 0);
  }
  ZEL_CHECK(m.keep(m.out.append(h.data(), h.size())));
  // Set only once the header has been written, so write() cannot add data without one.
  m.open = true;
  return {};
}

Status ZipWriter::write(const void* data, size_t n) {
  Impl& m = *impl_;
  if (!m.broken.ok()) return m.broken;
  if (!m.open) return err("no entry is open");
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // Works in steps of at most 64 KiB, which keeps the lengths within zlib's uInt. A call with
    // 150000 bytes becomes 65536, 65536 and 18928.
    size_t step = n < kChunk ? n : kChunk;
    if (!m.opt.zip64 && m.usize + step > kMax32 - 1) return err("entry is too large for an archive without ZIP64");
    if (!m.comp->sums_crc()) m.crc = uint32_t(::crc32(m.crc, reinterpret_cast<const Bytef*>(p), uInt(step)));
    m.usize += step;
    ZEL_CHECK(m.keep(m.comp->put(p, step, [&m](const char* d, size_t k) { return m.emit(d, k); })));
    p += step;
    n -= step;
  }
  return {};
}

Status ZipWriter::finish() {
  Impl& m = *impl_;
  if (!m.broken.ok()) return m.broken;
  if (m.finished) return err("the archive is already finished");
  // Closes the last entry, so its sizes are patched and it is listed below. With no entries at
  // all, an empty central directory is written.
  ZEL_CHECK(m.keep(m.close_entry()));
  m.finished = true;
  const bool z64 = m.opt.zip64;
  uint64_t cd_offset = m.out.size();
  // The whole directory is built in memory and appended at once; its size is needed for the end
  // record too.
  std::string cd;
  for (const auto& e : m.done) {
    put32(cd, kCentralSig);
    put16(cd, uint16_t((3 << 8) | 63));  // made by a Unix system, format 6.3
    put16(cd, version_needed(m.opt.method, z64));
    put16(cd, kUtf8Flag);
    put16(cd, uint16_t(m.opt.method));
    put16(cd, m.opt.time.time);
    put16(cd, m.opt.time.date);
    put32(cd, e.crc);
    put32(cd, z64 ? kMax32 : uint32_t(e.csize));
    put32(cd, z64 ? kMax32 : uint32_t(e.usize));
    put16(cd, uint16_t(e.name.size()));
    // 4 bytes of head plus 24 for both sizes and the offset. The local header needs just 20, as it
    // carries no offset.
    put16(cd, z64 ? 28 : 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    // The upper 16 bits hold the Unix file mode, which applies because the host byte above is 3.
    // is_link() reads the same bits.
    put32(cd, uint32_t(0100644) << 16);  // a regular file, rw-r--r--
    put32(cd, z64 ? kMax32 : uint32_t(e.offset));
    cd.append(e.name);
    if (z64) {
      put16(cd, 0x0001);
      put16(cd, 24);
      put64(cd, e.usize);
      put64(cd, e.csize);
      put64(cd, e.offset);
    }
  }
  ZEL_CHECK(m.keep(m.out.append(cd.data(), cd.size())));
  uint64_t count = m.done.size();
  if (!z64 && (cd_offset > kMax32 - 1 || cd.size() > kMax32 - 1 || count >= kMax16))
    return err("too many entries or bytes for an archive without ZIP64");
  std::string end;
  if (z64) {
    uint64_t end64_offset = m.out.size();
    put32(end, kEnd64Sig);
    // The record's length without its first 12 bytes (signature and this field): 56 - 12 = 44.
    put64(end, 44);
    put16(end, uint16_t((3 << 8) | 63));
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, cd.size());
    put64(end, cd_offset);
    put32(end, kLocator64Sig);
    put32(end, 0);
    // The locator has a fixed size and sits right before the end record, so a reader can find it
    // from there and follow this offset to the ZIP64 record.
    put64(end, end64_offset);
    put32(end, 1);
  }
  put32(end, kEndSig);
  put16(end, 0);
  put16(end, 0);
  // In ZIP64 mode the classic fields hold markers even for a small archive, and readers take the
  // values from the ZIP64 record.
  put16(end, z64 ? kMax16 : uint16_t(count));
  put16(end, z64 ? kMax16 : uint16_t(count));
  put32(end, z64 ? kMax32 : uint32_t(cd.size()));
  put32(end, z64 ? kMax32 : uint32_t(cd_offset));
  put16(end, 0);
  return m.keep(m.out.append(end.data(), end.size()));
}

// ------------------------------------------------------------------------------------------
// Reader

bool ZipEntry::is_link() const {
  const unsigned host = made_by >> 8;
  // For other hosts the upper bits need not be a file mode, so such an entry is never taken for a
  // link.
  if (host != 3 && host != 19) return false;  // Unix and OS X keep the file mode in the top bits
  return ((external_attrs >> 16) & 0170000) == 0120000;
}

Result<ZipReader> ZipReader::open(std::unique_ptr<ZipInput> input) {
  const uint64_t size = input->size();
  if (size < 22) return err("not a ZIP archive (no end of central directory record)");
  // The end record is 22 bytes plus a comment of at most 65535, so it must start within this tail.
  const uint64_t tail_len = size < 22 + 65535 ? size : 22 + 65535;
  std::string tail(tail_len, '\0');
  ZEL_CHECK(input->read_at(size - tail_len, tail.data(), tail_len));
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  int64_t pos = -1;
  for (int64_t i = int64_t(tail_len) - 22; i >= 0; --i) {
    // Scans backwards and accepts a signature only if its comment length reaches exactly to the
    // end of the file, which rules out most chance matches inside a comment. For a 100-byte
    // archive without a comment, the match is at 78: 78 + 22 + 0 = 100.
    if (get32(t + i) == kEndSig && uint64_t(i) + 22 + get16(t + i + 20) == tail_len) {
      pos = i;
      break;
    }
  }
  if (pos < 0) return err("not a ZIP archive (no end of central directory record)");
  const uint64_t end_offset = size - tail_len + uint64_t(pos);
  const unsigned char* e = t + pos;
  if (get16(e + 4) != 0 || get16(e + 6) != 0) return err("multi-part archives are not supported");
  uint64_t count = get16(e + 10);
  uint64_t cd_size = get32(e + 12);
  uint64_t cd_offset = get32(e + 16);
  // The directory must end at or before this point: the end record, or the ZIP64 record if there
  // is one.
  uint64_t cd_limit = end_offset;

  if (end_offset >= 20) {
    unsigned char loc[20];
    // A ZIP64 locator, if present, fills the 20 bytes just before the end record. Without its
    // signature these bytes are ordinary data and the classic values stand.
    ZEL_CHECK(input->read_at(end_offset - 20, loc, 20));
    if (get32(loc) == kLocator64Sig) {
      uint64_t rec = get64(loc + 8);
      unsigned char z[56];
      if (rec + 56 > end_offset - 20) return err("archive is damaged (ZIP64 end record out of place)");
      ZEL_CHECK(input->read_at(rec, z, 56));
      if (get32(z) != kEnd64Sig) return err("archive is damaged (ZIP64 end record missing)");
      count = get64(z + 32);
      cd_size = get64(z + 40);
      cd_offset = get64(z + 48);
      cd_limit = rec;
    }
  }
  // Checked before the directory is allocated, so cd_size can be no larger than the file itself.
  if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset) return err("archive is truncated or damaged");
  // Each directory header takes at least 46 bytes, so a count far beyond what fits is refused
  // before parsing.
  if (count > cd_size / 46 + 1) return err("archive is damaged (entry count)");

  std::string cd(cd_size, '\0');
  ZEL_CHECK(input->read_at(cd_offset, cd.data(), cd_size));
  ZipReader reader(std::move(input));
  const auto* c = reinterpret_cast<const unsigned char*>(cd.data());
  uint64_t p = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (p + 46 > cd_size || get32(c + p) != kCentralSig) return err("archive is damaged (central directory)");
    const unsigned char* h = c + p;
    ZipEntry en;
    en.made_by = get16(h + 4);
    en.flags = get16(h + 8);
    en.method = get16(h + 10);
    en.crc32 = get32(h + 16);
    en.compressed_size = get32(h + 20);
    en.size = get32(h + 24);
    uint16_t nlen = get16(h + 28), xlen = get16(h + 30), clen = get16(h + 32);
    en.external_attrs = get32(h + 38);
    en.local_offset = get32(h + 42);
    // The three lengths come from the file, so the whole header with its variable parts must fit
    // before the name or extra data is read.
    if (p + 46 + nlen + xlen + clen > cd_size) return err("archive is damaged (central directory)");
    en.name.assign(reinterpret_cast<const char*>(h + 46), nlen);
    // ZIP64 extra: only the fields whose classic value is saturated, in this order.
    const unsigned char* x = h + 46 + nlen;
    for (uint32_t q = 0; q + 4 <= xlen;) {
      uint16_t id = get16(x + q), len = get16(x + q + 2);
      // A field that claims more than the extra data holds ends the walk without failing the
      // archive; extra data is optional.
      if (q + 4 + len > xlen) break;
      if (id == 0x0001) {
        const unsigned char* f = x + q + 4;
        uint32_t used = 0;
        // Takes the next 8 bytes of the field. Saturated values are packed without gaps: if just
        // the size and the offset are saturated, the size is in bytes 0 to 7 and the offset in
        // bytes 8 to 15.
        auto take = [&](uint64_t& v) -> bool {
          if (used + 8 > len) return false;
          v = get64(f + used);
          used += 8;
          return true;
        };
        if (en.size == kMax32 && !take(en.size)) return err("archive is damaged (ZIP64 field)");
        if (en.compressed_size == kMax32 && !take(en.compressed_size)) return err("archive is damaged (ZIP64 field)");
        if (en.local_offset == kMax32 && !take(en.local_offset)) return err("archive is damaged (ZIP64 field)");
      }
      q += 4 + len;
    }
    // Entry data must lie before the central directory. The order of the two tests keeps the
    // subtraction from wrapping.
    if (en.local_offset >= cd_offset || en.compressed_size > cd_offset - en.local_offset)
      return err("archive is damaged (entry outside the archive)");
    reader.entries_.push_back(std::move(en));
    // Header, name, extra data and comment are all stepped over, even though the comment is not
    // kept.
    p += 46 + nlen + xlen + clen;
  }
  return reader;
}

// Returns the first entry with this exact name; a later duplicate is not looked at, even if the
// first one is refused. The pointer leads into entries_, so it must not outlive the reader's list.
Result<const ZipEntry*> ZipReader::find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name != name) continue;
    if (e.encrypted()) return err(fmt::format("entry \"{}\" is encrypted", name));
    if (e.is_link()) return err(fmt::format("entry \"{}\" is a link", name));
    if (e.is_dir()) return err(fmt::format("entry \"{}\" is a folder", name));
    if (e.method != 0 && e.method != 8 && e.method != 12 && e.method != 93)
      return err(fmt::format("entry \"{}\" uses unsupported compression method {}", name, e.method));
    return &e;
  }
  return err(fmt::format("no entry \"{}\" in the archive", name));
}

// Passes the data to sink as it is decoded, before the CRC is known. On an error the caller must
// discard what sink has already received.
Status ZipReader::read(const ZipEntry& entry, const std::function<Status(const char*, size_t)>& sink) const {
  unsigned char lh[30];
  ZEL_CHECK(input_->read_at(entry.local_offset, lh, 30));
  if (get32(lh) != kLocalSig) return err(fmt::format("entry \"{}\" is damaged (local header)", entry.name));
  // The name and extra lengths are taken from the local header, since they can differ from the
  // directory's: this writer's ZIP64 extra field is 20 bytes here and 28 there. Sizes and CRC come
  // from the directory entry.
  const uint64_t data = entry.local_offset + 30 + get16(lh + 26) + get16(lh + 28);
  if (data > input_->size() || entry.compressed_size > input_->size() - data)
    return err(fmt::format("entry \"{}\" is truncated", entry.name));
  auto dec = make_decompressor(entry.method);
  if (!dec) return err(fmt::format("entry \"{}\" uses unsupported compression method {}", entry.name, entry.method));

  uint64_t produced = 0;
  uint32_t crc = uint32_t(::crc32(0, nullptr, 0));
  Emit emit = [&](const char* d, size_t n) -> Status {
    // produced never exceeds entry.size, so the subtraction cannot wrap. Stopping before sink is
    // called keeps a small input that expands hugely from delivering more than it declared.
    if (n > entry.size - produced)
      return err(fmt::format("entry \"{}\" is larger than its declared size of {} bytes", entry.name, entry.size));
    produced += n;
    crc = uint32_t(::crc32(crc, reinterpret_cast<const Bytef*>(d), uInt(n)));
    return sink(d, n);
  };
  std::string buf(kChunk, '\0');
  uint64_t left = entry.compressed_size;
  uint64_t at = data;
  while (left > 0) {
    size_t step = left < kChunk ? size_t(left) : kChunk;
    ZEL_CHECK(input_->read_at(at, buf.data(), step));
    ZEL_CHECK(dec->put(buf.data(), step, emit));
    at += step;
    left -= step;
  }
  // Catches a stream without its end marker as well as one that ended early. Too much output has
  // already been refused in emit.
  if (!dec->done() || produced != entry.size)
    return err(fmt::format("entry \"{}\" is truncated or shorter than its declared size", entry.name));
  if (crc != entry.crc32) return err(fmt::format("entry \"{}\" is damaged (CRC mismatch)", entry.name));
  return {};
}

Result<std::string> ZipReader::read_all(const ZipEntry& entry) const {
  std::string out;
  // Grown once rather than by doubling (a copy of everything read so far each time); the declared
  // size is only believed up to a bound, since nothing has checked it yet.
  constexpr uint64_t kReservedAtMost = 64ull << 20;
  // The bound limits only the first allocation. A larger entry still reads in full, with the
  // string growing as data arrives.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(entry.size, kReservedAtMost)));
  // If reading fails, the partial text is dropped and the caller gets just the error.
  ZEL_CHECK(read(entry, [&out](const char* d, size_t n) -> Status {
    out.append(d, n);
    return {};
  }));
  return out;
}

}  // namespace zel::package
