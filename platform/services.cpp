// The services seam, the browser address rule and the GIO opener.
#include "platform/services.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <boost/url/parse.hpp>
#include <spdlog/spdlog.h>

#include "model/io_error.hpp"
#include "model/text.hpp"
#include "platform/glib_library.hpp"

namespace zel::platform {

namespace {
std::mutex g_mu;
// Until the program installs its dialogs (the toolkit's live with the hosts), a dialog is
// "nothing", as one that cannot be shown.
class NoDialogs final : public Dialogs {
 public:
  std::vector<std::string> open_files(const DialogRequest&) override { return none(); }
  std::optional<std::string> pick_folder(const DialogRequest&) override { return nothing(); }
  std::optional<std::string> save_file(const DialogRequest&) override { return nothing(); }

 private:
  static std::vector<std::string> none() {
    spdlog::error("file dialog could not be shown: no dialogs installed");
    return {};
  }
  static std::optional<std::string> nothing() {
    none();
    return std::nullopt;
  }
};

Services& current() {
  static Services s{std::make_shared<NoDialogs>(), make_gio_opener()};
  return s;
}

std::string take_gerror(const GLibLibrary& glib, GError* e, const char* fallback) {
  std::string text = e && e->message ? e->message : fallback;
  if (e) glib.error_free(e);
  return text;
}

Status launch_uri(const GLibLibrary& glib, const GioLibrary& gio, const char* uri) {
  GError* e = nullptr;
  if (!gio.app_info_launch_default_for_uri(uri, nullptr, &e)) return err(take_gerror(glib, e, "cannot open"));
  return {};
}

class GioOpener final : public Opener {
 public:
  Status open_path(const std::string& path) override {
    // A path that cannot be reached fails with the system's own text, as any file operation of
    // the program does, rather than with the launcher's sentence around it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    ZEL_TRY(glib, glib_library());
    ZEL_TRY(gio, gio_library());
    // The path becomes a file:// address (escaped by GLib), never a command line.
    GFile* file = gio->file_new_for_path(path.c_str());
    char* uri = gio->file_get_uri(file);
    gio->object_unref(file);
    Status s = launch_uri(*glib, *gio, uri);
    glib->free(uri);
    return s;
  }
  Status open_url(const std::string& url) override {
    if (auto why = browser_url_refusal(url); !why.empty()) return err(why);
    ZEL_TRY(glib, glib_library());
    ZEL_TRY(gio, gio_library());
    return launch_uri(*glib, *gio, url.c_str());
  }
};
}  // namespace

std::shared_ptr<Opener> make_gio_opener() { return std::make_shared<GioOpener>(); }

Services services() {
  std::lock_guard lk(g_mu);
  return current();
}

Services install_services(Services s) {
  std::lock_guard lk(g_mu);
  Services prev = current();
  if (s.dialogs) current().dialogs = std::move(s.dialogs);
  if (s.opener) current().opener = std::move(s.opener);
  return prev;
}

std::string browser_url_refusal(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return "not an absolute address: " + to_utf8_lossy(url);
  std::string scheme = ascii_lower(u->scheme());
  if (scheme != "http" && scheme != "https")
    return "only http and https addresses open in the browser: " + to_utf8_lossy(url);
  if (!u->has_authority() || u->host().empty()) return "address without a host: " + to_utf8_lossy(url);
  return "";
}

}  // namespace zel::platform
