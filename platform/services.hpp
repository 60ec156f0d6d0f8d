// Platform services that commands use (dialogs, opening files and links), behind interfaces so
// that tests can install doubles (tests/doubles): services() is the implementation in use.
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
  std::optional<std::string> folder;     // where the dialog starts; the toolkit's choice when absent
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

// The Linux opener: GIO launchers. (The toolkit's dialogs live with the desktop host.)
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

}  // namespace zel::platform
