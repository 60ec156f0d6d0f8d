// Shared modules installed beside the program, loaded on first use: where they are, and their entry.
#pragma once

#include <filesystem>
#include <string>

#include "model/result.hpp"

namespace zel {

// `file` in the folder of the running program (/proc/self/exe).
Result<std::filesystem::path> beside_program(const std::string& file);

// Loads the module at `file` and answers the address of `symbol` in it; errors begin
// "cannot load the <what>: ". The module stays loaded (dlopen counts references).
Result<void*> load_module_symbol(const std::filesystem::path& file, const char* symbol, const std::string& what);

}  // namespace zel
