// The stored text form of the channel peaks map.
#include "audio/peaks/multi.hpp"
#include "model/json/json.hpp"

namespace zel::peaks {

namespace {

// Each float is widened exactly, so the text carries the 32-bit value's own double form: a peak of
// 0.1f is written as 0.10000000149011612, not 0.1.
void write_widened(json::Writer& w, const std::vector<float>& values) {
  w.begin_array();
  for (float v : values) w.f64(static_cast<double>(v));
  w.end_array();
}

}  // namespace

std::string channel_peaks_map_to_json(const ChannelPeaksMap& map) {
  json::Writer w(false);
  w.begin_object();
  for (const auto& [key, dto] : map) {
    // Keys go out in the map's iteration order.
    w.key(key);
    w.begin_object();
    w.key("bins");
    w.i64(dto.bins);
    w.key("duration");
    w.f64(dto.duration);
    w.key("max");
    write_widened(w, dto.max);
    w.key("min");
    write_widened(w, dto.min);
    w.end_object();
  }
  w.end_object();
  return w.take();
}

}  // namespace zel::peaks
