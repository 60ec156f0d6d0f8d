// Platform services that commands use (dialogs, opening files and links), behind interfaces so
// that tests can install doubles: services() is the implementation in use.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/result.hpp"

namespace zel::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
  std::vector<FileFilter> filters;
  std::optional<std::string> file_name;  // proposed name of a save dialog
};

enum class DialogKind { OpenFiles, PickFolder, Save };

// The system's file dialogs. Cancel and any failure to show a dialog are both "nothing".
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Paths chosen in an open dialog with multiple selection, in the dialog's order; empty for nothing.
  virtual std::vector<std::string> open_files(const DialogRequest& req) = 0;
  virtual std::optional<std::string> pick_folder(const DialogRequest& req) = 0;
  // The path chosen in a save dialog (with the first filter's first extension added to a name
  // that has none).
  virtual std::optional<std::string> save_file(const DialogRequest& req) = 0;
};

// Hands files and links to other programs.
class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a file or folder with the application the system associates with it (no shell).
  // Failure: the system's text.
  virtual Status open_path(const std::string& path) = 0;
  // Opens an http or https address in the system browser; any other address is refused.
  virtual Status open_url(const std::string& url) = 0;
};

// Linux implementations: GTK file chooser, GIO launchers.
std::shared_ptr<Dialogs> make_gtk_dialogs();
std::shared_ptr<Opener> make_gio_opener();

struct Services {
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Opener> opener;
};

// The implementations in use (the Linux ones unless a test installed others).
Services services();
// Installs `s` (null members keep the current ones) and returns what was in use before.
Services install_services(Services s);

// "" when `url` may go to the system browser (an absolute http or https address),
// otherwise the refusal text.
std::string browser_url_refusal(const std::string& url);

// Test doubles ---------------------------------------------------------------------------

// Answers dialogs from a script and records every request.
class ScriptedDialogs final : public Dialogs {
 public:
  struct Call {
    DialogKind kind;
    DialogRequest request;
  };
  // Next answers, consumed in order; an empty list of paths is "nothing".
  void push_answer(std::vector<std::string> paths);
  std::vector<Call> calls() const;

  std::vector<std::string> open_files(const DialogRequest& req) override;
  std::optional<std::string> pick_folder(const DialogRequest& req) override;
  std::optional<std::string> save_file(const DialogRequest& req) override;

 private:
  std::vector<std::string> next(DialogKind kind, const DialogRequest& req);
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> answers_;
  std::vector<Call> calls_;
};

// Records what would have been opened; applies the same address rule as the real browser opener.
class RecordingOpener final : public Opener {
 public:
  Status open_path(const std::string& path) override;
  Status open_url(const std::string& url) override;
  std::vector<std::string> paths() const;
  std::vector<std::string> urls() const;
  // When set, open_path fails with this text.
  void fail_paths_with(std::string text);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_, urls_;
  std::string fail_text_;
};

// Installs doubles for the life of a scope and puts the previous implementations back.
class ScopedServices {
 public:
  explicit ScopedServices(Services s) : prev_(install_services(std::move(s))) {}
  ~ScopedServices() { install_services(prev_); }
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  Services prev_;
};

}  // namespace zel::platform
