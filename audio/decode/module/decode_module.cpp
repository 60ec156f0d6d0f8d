// The decoder module's entry: the program finds this symbol after loading the module.
#include "audio/decode/ffmpeg_decode.hpp"
#include "model/built_in/module_log.hpp"

extern "C" __attribute__((visibility("default"))) const zel::peaks::Decoder* zel_decode_module() {
  return &zel::peaks::ffmpeg_decoder();
}

extern "C" __attribute__((visibility("default"))) void zel_module_log_to(zel::ModuleLogFn fn) {
  zel::log_through_program(fn);
}
