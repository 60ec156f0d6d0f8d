// The decoder module's entry: the program finds this symbol after loading the module.
#include "audio/decode/ffmpeg_decode.hpp"

extern "C" __attribute__((visibility("default"))) const zel::peaks::Decoder* zel_decode_module() {
  return &zel::peaks::ffmpeg_decoder();
}
