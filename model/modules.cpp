// Finding and loading the program's own modules.
#include "model/modules.hpp"

#include <dlfcn.h>

#include <atomic>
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

namespace {
std::atomic<ModuleLogFn> program_log{nullptr};
// A module's records when the program has named no function for them.
void drop_record(int, const char*, std::size_t) {}
}  // namespace

void set_module_log(ModuleLogFn fn) { program_log.store(fn); }

Result<void*> load_module_symbol(const fs::path& file, const char* symbol, const std::string& what) {
  // RTLD_LOCAL keeps the module's libraries' symbols out of the program's namespace.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return err("cannot load the " + what + ": " + std::string(why ? why : file.string()));
  }
  if (void* log_to = ::dlsym(handle, kModuleLogSymbol)) {
    ModuleLogFn fn = program_log.load();
    reinterpret_cast<void (*)(ModuleLogFn)>(log_to)(fn ? fn : &drop_record);
  }
  void* entry = ::dlsym(handle, symbol);
  if (!entry) return err("cannot load the " + what + ": " + file.string() + " has no " + symbol);
  return entry;
}

namespace {
// The loader's text without the library's name in front, which the error already carries.
std::string loader_reason(const char* soname) {
  const char* why = ::dlerror();
  std::string text = why ? why : "unknown reason";
  const std::string prefix = std::string(soname) + ": ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}
}  // namespace

Result<void*> open_system_library(const char* soname) {
  // RTLD_LOCAL: the library's symbols are reached through its handle only, never bound to by others.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return err("cannot load " + std::string(soname) + " (" + loader_reason(soname) + ")");
  return handle;
}

Result<void*> system_library_symbol(void* handle, const char* soname, const char* name) {
  void* address = ::dlsym(handle, name);
  // Another version of the library, or another library under its name.
  if (!address) return err("cannot load " + std::string(soname) + " (it has no " + name + ")");
  return address;
}

}  // namespace zel
