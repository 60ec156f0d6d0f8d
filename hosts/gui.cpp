// Loading of the GUI module and the dialogs that wait for it.
#include "hosts/gui.hpp"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include <spdlog/spdlog.h>

#include "model/io_error.hpp"

namespace zel::gui {
namespace fs = std::filesystem;

Result<fs::path> module_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot find the program's own file: " + os_error_text(ec));
  return exe.parent_path() / kModuleFile;
}

Result<const GuiModule*> load_from(const fs::path& file) {
  // RTLD_LOCAL keeps the toolkit's symbols out of the program's namespace.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return err("cannot load the window module: " + std::string(why ? why : file.string()));
  }
  auto entry = reinterpret_cast<EntryFn>(::dlsym(handle, kEntrySymbol));
  if (!entry) return err("cannot load the window module: " + file.string() + " has no " + kEntrySymbol);
  const GuiModule* m = entry();
  if (!m || m->abi != kAbi || !m->run_desktop || !m->make_dialogs)
    return err("cannot load the window module: " + file.string() + " was built for another version of the program");
  return m;
}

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
