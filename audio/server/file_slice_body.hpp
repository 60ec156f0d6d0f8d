// The writer of FileSliceBody: reads the slice in blocks with pread as the answer goes out.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/optional.hpp>

namespace zel::file_server {

// Read blocks kept between answers. A fresh block per answer is a zeroed allocation that the heap
// trims again once it is freed: for a 64 KB range that costs more than the read and the send
// together. The pool is never destroyed: a writer may be let go of while the process or one of the
// server's threads is ending, after any per-thread or static store would be gone.
class SliceBlocks {
 public:
  static constexpr size_t kSize = 256 * 1024;
  static std::unique_ptr<char[]> take() {
    Pool& p = pool();
    {
      std::lock_guard lock(p.mutex);
      if (!p.kept.empty()) {
        auto b = std::move(p.kept.back());
        p.kept.pop_back();
        return b;
      }
    }
    return std::make_unique_for_overwrite<char[]>(kSize);
  }
  static void give(std::unique_ptr<char[]> b) {
    if (!b) return;
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.kept.size() < kKept) p.kept.push_back(std::move(b));
  }

 private:
  static constexpr size_t kKept = 16;
  struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> kept;
  };
  static Pool& pool() {
    static Pool* p = new Pool;
    return *p;
  }
};

class FileSliceBody::writer {
 public:
  using const_buffers_type = boost::asio::const_buffer;

  template <bool isRequest, class Fields>
  writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  ~writer() { SliceBlocks::give(std::move(buf_)); }

  void init(boost::beast::error_code& ec) {
    pos_ = body_.offset;
    remain_ = body_.length;
    if (!buf_) buf_ = SliceBlocks::take();
    ec = {};
  }

  boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
    ec = {};
    if (remain_ == 0) return boost::none;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remain_, SliceBlocks::kSize));
    ssize_t r;
    do {
      r = ::pread(body_.fd, buf_.get(), want, static_cast<off_t>(pos_));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
      // The file shrank or failed under us: end the connection rather than send short data.
      ec = r < 0 ? boost::beast::error_code(errno, boost::system::system_category())
                 : boost::beast::http::error::partial_message;
      return boost::none;
    }
    pos_ += static_cast<uint64_t>(r);
    remain_ -= static_cast<uint64_t>(r);
    return std::make_pair(const_buffers_type(buf_.get(), static_cast<size_t>(r)), remain_ > 0);
  }

 private:
  const value_type& body_;
  uint64_t pos_ = 0;
  uint64_t remain_ = 0;
  std::unique_ptr<char[]> buf_;
};

}  // namespace zel::file_server
