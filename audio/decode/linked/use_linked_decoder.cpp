// Compiled into test and benchmark programs: they decode with the linked-in FFmpeg decoder
// instead of looking for the module beside their own file.
#include "audio/decode/ffmpeg_decode.hpp"

namespace {
const bool kLinked = (zel::peaks::use_decoder(&zel::peaks::ffmpeg_decoder()), true);
}  // namespace
