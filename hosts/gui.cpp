// Loading of the GUI module and the dialogs that wait for it.
#include "hosts/gui.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "model/modules.hpp"

namespace zel::gui {
namespace fs = std::filesystem;

Result<fs::path> module_path() { return beside_program(kModuleFile); }

// The symbol comes back untyped, so the cast to EntryFn rests only on its name. The version check
// that follows works on what the call returns, which means the entry function already runs before
// a mismatched module can be refused.
Result<const GuiModule*> load_from(const fs::path& file) {
  ZEL_TRY(sym, load_module_symbol(file, kEntrySymbol, "window module"));
  const GuiModule* m = reinterpret_cast<EntryFn>(sym)();
  // The order matters: `abi` is compared before the function pointers, so a module with another
  // layout is turned away without its later members being read.
  if (!m || m->abi != kAbi || !m->run_desktop || !m->make_dialogs)
    return err("cannot load the window module: " + file.string() + " was built for another version of the program");
  return m;
}

// The first outcome is kept for the whole process, failure included: a module that could not be
// loaded is not tried again, and later callers get the same error text.
Result<const GuiModule*> load() {
  static std::once_flag once;
  static Result<const GuiModule*> loaded = err("not loaded");
  std::call_once(once, [] {
    auto path = module_path();
    loaded = path ? load_from(*path) : Result<const GuiModule*>(err(path.error()));
  });
  return loaded;
}

namespace {

class LazyDialogs final : public platform::Dialogs {
 public:
  std::vector<std::string> open_files(const platform::DialogRequest& req) override {
    auto d = real();
    return d ? d->open_files(req) : std::vector<std::string>{};
  }
  std::optional<std::string> pick_folder(const platform::DialogRequest& req) override {
    auto d = real();
    return d ? d->pick_folder(req) : std::nullopt;
  }
  std::optional<std::string> save_file(const platform::DialogRequest& req) override {
    auto d = real();
    return d ? d->save_file(req) : std::nullopt;
  }

 private:
  // Null after a failed load, which each dialog above turns into its empty answer. The early
  // return still completes `once_`, so the error is logged once per object, not per dialog.
  std::shared_ptr<platform::Dialogs> real() {
    std::call_once(once_, [this] {
      auto m = load();
      if (!m) {
        spdlog::error("file dialog could not be shown: {}", m.error());
        return;
      }
      real_ = (*m)->make_dialogs();
    });
    return real_;
  }
  std::once_flag once_;
  std::shared_ptr<platform::Dialogs> real_;
};

}  // namespace

std::shared_ptr<platform::Dialogs> make_lazy_dialogs() { return std::make_shared<LazyDialogs>(); }

}  // namespace zel::gui
