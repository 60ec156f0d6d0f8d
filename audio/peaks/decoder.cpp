// Loading of the audio decoder module, or the decoder a program linked in.
#include "audio/peaks/decoder.hpp"

#include <atomic>
#include <mutex>

#include "model/modules.hpp"

namespace zel::peaks {
namespace fs = std::filesystem;

namespace {

// Chooses the process-wide decoder. A pointer stored by use_decoder is checked on every call and
// wins; otherwise the first call loads the module beside the program, and that outcome, decoder or
// error, is kept for later calls.
std::atomic<const Decoder*> given{nullptr};

using EntryFn = const Decoder* (*)();

}  // namespace

Result<const Decoder*> load_decoder_from(const fs::path& file) {
  ZEL_TRY(sym, load_module_symbol(file, kDecodeEntrySymbol, "audio decoder"));
  const Decoder* d = reinterpret_cast<EntryFn>(sym)();
  // The abi test comes before the function pointers: a module with another abi may lay out those
  // members differently.
  if (!d || d->abi != kDecodeAbi || !d->mix || !d->channel || !d->channels)
    return err("cannot load the audio decoder: " + file.string() + " was built for another version of the program");
  return d;
}

void use_decoder(const Decoder* d) { given.store(d); }

Result<const Decoder*> decoder() {
  if (const Decoder* d = given.load()) return d;
  static std::once_flag once;
  static Result<const Decoder*> loaded = err("not loaded");
  std::call_once(once, [] {
    auto file = beside_program(kDecodeModuleFile);
    loaded = file ? load_decoder_from(*file) : Result<const Decoder*>(err(file.error()));
  });
  return loaded;
}

}  // namespace zel::peaks
