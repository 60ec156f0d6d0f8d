// libFuzzer target: arbitrary bytes parsed as an HTTP request and answered by the file server.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "audio/server/file_server.hpp"

namespace http = boost::beast::http;
using namespace zel::file_server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Config cfg = [] {
    Config c;
    c.port = kDefaultPort;
    c.token = "fuzz-token";
    c.options.web_view_origin = "zel://localhost";
    c.options.data_dir = std::filesystem::temp_directory_path();
    c.options.record_paths = []() -> std::optional<std::vector<std::string>> {
      return std::vector<std::string>{"/tmp/a.mp3", "file:///tmp/b.wav"};
    };
    return c;
  }();
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(64 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) {
    // The query decoder and the path test also see the raw bytes on their own.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_file_query(text);
    (void)is_absolute_request_path(text);
    return 0;
  }
  Response res = handle(parser.get(), cfg);
  std::visit([](auto& r) { (void)r.result_int(); }, res);
  return 0;
}
