// Build tool: writes the window icon as PNG files of the desktop entry's sizes (the artwork is the
// program's own 32-pixel icon, scaled by whole pixels so the letters stay sharp).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/config/config.hpp"
#include "model/files.hpp"

namespace {

using zel::write_file_atomic;

void put_u32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

bool write_png(const std::string& file, int scale) {
  const int src = zel::config::kIconSize, size = src * scale;
  auto px = zel::config::window_icon_rgba();
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<std::size_t>(size) * (size * 4 + 1));
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // no row filter
    for (int x = 0; x < size; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y / scale) * src + x / scale) * 4;
      raw.insert(raw.end(), px.begin() + i, px.begin() + i + 4);
    }
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(), raw.size(), 9) != Z_OK) return false;
  packed.resize(packed_size);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, size), put_u32(header, size);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return write_file_atomic(file, png).ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // The desktop entry's sizes: 32, 128 and 128 at twice the density.
  for (auto [name, scale] : {std::pair{"32x32.png", 1}, {"128x128.png", 4}, {"128x128@2x.png", 8}}) {
    if (!write_png(dir + "/" + name, scale)) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
