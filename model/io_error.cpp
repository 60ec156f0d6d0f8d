// Texts of input/output failures.
#include "model/io_error.hpp"

#include <cstring>

namespace zel {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  std::string out = msg ? msg : "Unknown error";
  out += " (os error ";
  out += std::to_string(code);
  out += ")";
  return out;
}

std::string friendly_io_error(int code, std::string_view text) {
  if (code == 28) return std::string(kDiskFullAdvice);
  if (text.find("No space left") != std::string_view::npos || text.find("no space left") != std::string_view::npos)
    return std::string(kDiskFullAdvice);
  return std::string(text);
}

}  // namespace zel
