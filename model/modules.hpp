// Shared modules installed beside the program, and system libraries the program calls only for some
// commands (the HTTP client's, the key store's), loaded on first use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "model/result.hpp"

namespace zel {

// `file` in the folder of the running program (/proc/self/exe).
Result<std::filesystem::path> beside_program(const std::string& file);

// A module carries its own copy of the logging library. It writes its records through a function
// of the program's, which the loader hands to the module's "zel_module_log_to" when the module
// has one: the record's level (the logging library's numbering) and its text.
using ModuleLogFn = void (*)(int level, const char* text, std::size_t size);
inline constexpr const char* kModuleLogSymbol = "zel_module_log_to";
// The function every module loaded from now on is handed (none: modules' records are dropped).
void set_module_log(ModuleLogFn fn);

// Loads the module at `file` and answers the address of `symbol` in it; errors begin
// "cannot load the <what>: ". The module stays loaded (dlopen counts references). A module that
// logs is handed the program's log function first.
Result<void*> load_module_symbol(const std::filesystem::path& file, const char* symbol, const std::string& what);

// Opens the system library `soname`, searched for as the loader searches for any library the
// program names; it stays loaded. Errors: "cannot load <soname> (<the loader's reason>)".
Result<void*> open_system_library(const char* soname);

// The address of the function `name` in the library `handle` opened as `soname`; the same errors.
Result<void*> system_library_symbol(void* handle, const char* soname, const char* name);

// Resolves `name` into the function pointer `fn`, whose type is the one the library's header declares.
template <class Fn>
Status resolve_function(void* handle, const char* soname, const char* name, Fn*& fn) {
  ZEL_TRY(address, system_library_symbol(handle, soname, name));
  fn = reinterpret_cast<Fn*>(address);
  return {};
}

// The table of a library opened once (kept in a static), or the error that opening it gave.
template <class Table>
Result<const Table*> opened_table(const Result<Table>& opened) {
  if (!opened) return err(opened.error());
  return &opened.value();
}

}  // namespace zel
