// WaveformPeaksDto: bins, duration and the per-bin minimum and maximum of one audio stream.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json/json.hpp"

namespace zel {

struct WaveformPeaksDto {
  int64_t bins = 0;
  double duration = 0.0;
  std::vector<float> min;
  std::vector<float> max;
};

}  // namespace zel

template <>
struct zel::json::RecordInfo<zel::WaveformPeaksDto> {
  static constexpr std::string_view name = "WaveformPeaksDto";
  static inline const auto fields =
      std::make_tuple(field("bins", &WaveformPeaksDto::bins), field("duration", &WaveformPeaksDto::duration),
                      field("min", &WaveformPeaksDto::min), field("max", &WaveformPeaksDto::max));
};
