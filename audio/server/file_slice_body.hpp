// The writer of FileSliceBody: reads the slice in blocks with pread as the answer goes out.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/optional.hpp>

namespace zel::file_server {

class FileSliceBody::writer {
 public:
  using const_buffers_type = boost::asio::const_buffer;

  template <bool isRequest, class Fields>
  writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

  void init(boost::beast::error_code& ec) {
    pos_ = body_.offset;
    remain_ = body_.length;
    buf_.resize(static_cast<size_t>(std::min<uint64_t>(remain_, kBlock)));
    ec = {};
  }

  boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
    ec = {};
    if (remain_ == 0) return boost::none;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remain_, buf_.size()));
    ssize_t r;
    do {
      r = ::pread(body_.fd, buf_.data(), want, static_cast<off_t>(pos_));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
      // The file shrank or failed under us: end the connection rather than send short data.
      ec = r < 0 ? boost::beast::error_code(errno, boost::system::system_category())
                 : boost::beast::http::error::partial_message;
      return boost::none;
    }
    pos_ += static_cast<uint64_t>(r);
    remain_ -= static_cast<uint64_t>(r);
    return std::make_pair(const_buffers_type(buf_.data(), static_cast<size_t>(r)), remain_ > 0);
  }

 private:
  static constexpr uint64_t kBlock = 256 * 1024;
  const value_type& body_;
  uint64_t pos_ = 0;
  uint64_t remain_ = 0;
  std::vector<char> buf_;
};

}  // namespace zel::file_server
