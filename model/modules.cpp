// Finding and loading the program's own modules.
#include "model/modules.hpp"

#include <dlfcn.h>

#include <system_error>

#include "model/io_error.hpp"

namespace zel {
namespace fs = std::filesystem;

Result<fs::path> beside_program(const std::string& file) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot find the program's own file: " + os_error_text(ec));
  return exe.parent_path() / file;
}

Result<void*> load_module_symbol(const fs::path& file, const char* symbol, const std::string& what) {
  // RTLD_LOCAL keeps the module's libraries' symbols out of the program's namespace.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return err("cannot load the " + what + ": " + std::string(why ? why : file.string()));
  }
  void* entry = ::dlsym(handle, symbol);
  if (!entry) return err("cannot load the " + what + ": " + file.string() + " has no " + symbol);
  return entry;
}

}  // namespace zel
