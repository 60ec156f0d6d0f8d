// The seam to the audio decoder: the FFmpeg libraries live in a module loaded on the first decode,
// so a run that never decodes (one-shot calls, most of a session) never maps them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "model/peaks.hpp"
#include "model/result.hpp"

namespace zel::peaks {

// The module's file name; it is installed beside the program.
inline constexpr const char* kDecodeModuleFile = "zel-ii-decode.so";
// The module's one exported symbol: a function answering its Decoder.
inline constexpr const char* kDecodeEntrySymbol = "zel_decode_module";
// Raised whenever Decoder changes shape, so a stale module is refused.
inline constexpr int kDecodeAbi = 3;

// Runs a piece of work on the program's pool for blocking work; the decoder spreads the decode
// of a long file over it.
using SpawnBlocking = void (*)(std::function<void()> fn);

struct Decoder {
  int abi = kDecodeAbi;
  // Bins already clamped by the caller. Without `spawn` the file is decoded in one pass.
  Result<WaveformPeaksDto> (*mix)(const std::string& path, int64_t bins, SpawnBlocking spawn) = nullptr;
  Result<WaveformPeaksDto> (*channel)(const std::string& path, int32_t channel_index, int64_t bins) = nullptr;
  // The channel count of the file's first audio track, read from its header without decoding.
  Result<int32_t> (*channels)(const std::string& path) = nullptr;
};

// The module at `file`; the error says why it cannot be used.
Result<const Decoder*> load_decoder_from(const std::filesystem::path& file);

// Makes `d` the decoder of this process (programs that link the decoder in, such as tests and
// benchmarks); without it the first decode loads the module beside the running program.
void use_decoder(const Decoder* d);

// The decoder in use, loading the module once when none was given.
Result<const Decoder*> decoder();

}  // namespace zel::peaks
