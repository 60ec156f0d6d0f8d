// The services seam, the browser address rule, the GIO opener and the test doubles.
#include "platform/services.hpp"

#include <gio/gio.h>
#include <boost/url/parse.hpp>

#include "model/text.hpp"

namespace zel::platform {

namespace {
std::mutex g_mu;
Services& current() {
  // The program installs its dialogs at start-up: the toolkit's live with the hosts.
  static Services s{nullptr, make_gio_opener()};
  return s;
}

std::string take_gerror(GError* e, const char* fallback) {
  std::string text = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return text;
}

Status launch_uri(const char* uri) {
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &e)) return err(take_gerror(e, "cannot open"));
  return {};
}

class GioOpener final : public Opener {
 public:
  Status open_path(const std::string& path) override {
    // The path becomes a file:// address (escaped by GLib), never a command line.
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    Status s = launch_uri(uri);
    g_free(uri);
    return s;
  }
  Status open_url(const std::string& url) override {
    if (auto why = browser_url_refusal(url); !why.empty()) return err(why);
    return launch_uri(url.c_str());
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
  std::string scheme = u->scheme();
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https")
    return "only http and https addresses open in the browser: " + to_utf8_lossy(url);
  if (!u->has_authority() || u->host().empty()) return "address without a host: " + to_utf8_lossy(url);
  return "";
}

// ---- doubles

void ScriptedDialogs::push_answer(std::vector<std::string> paths) {
  std::lock_guard lk(mu_);
  answers_.push_back(std::move(paths));
}

std::vector<ScriptedDialogs::Call> ScriptedDialogs::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::vector<std::string> ScriptedDialogs::next(DialogKind kind, const DialogRequest& req) {
  std::lock_guard lk(mu_);
  calls_.push_back({kind, req});
  if (answers_.empty()) return {};
  auto a = std::move(answers_.front());
  answers_.erase(answers_.begin());
  return a;
}

std::vector<std::string> ScriptedDialogs::open_files(const DialogRequest& req) {
  return next(DialogKind::OpenFiles, req);
}
std::optional<std::string> ScriptedDialogs::pick_folder(const DialogRequest& req) {
  auto a = next(DialogKind::PickFolder, req);
  if (a.empty()) return std::nullopt;
  return a.front();
}
std::optional<std::string> ScriptedDialogs::save_file(const DialogRequest& req) {
  auto a = next(DialogKind::Save, req);
  if (a.empty()) return std::nullopt;
  return a.front();
}

Status RecordingOpener::open_path(const std::string& path) {
  std::lock_guard lk(mu_);
  paths_.push_back(path);
  if (!fail_text_.empty()) return err(fail_text_);
  return {};
}
Status RecordingOpener::open_url(const std::string& url) {
  if (auto why = browser_url_refusal(url); !why.empty()) return err(why);
  std::lock_guard lk(mu_);
  urls_.push_back(url);
  return {};
}
std::vector<std::string> RecordingOpener::paths() const {
  std::lock_guard lk(mu_);
  return paths_;
}
std::vector<std::string> RecordingOpener::urls() const {
  std::lock_guard lk(mu_);
  return urls_;
}
void RecordingOpener::fail_paths_with(std::string text) {
  std::lock_guard lk(mu_);
  fail_text_ = std::move(text);
}

}  // namespace zel::platform
