// The program's full command table, assembled from every area's file.
#include "app/commands/commands.hpp"

namespace zel::app {

std::shared_ptr<const CommandTable> build_command_table() {
  auto t = std::make_shared<CommandTable>();
  add_shell_commands(*t);
  add_db_commands(*t);
  add_jobs_audio_commands(*t);
  add_intake_commands(*t);
  add_cloud_commands(*t);
  add_peaks_commands(*t);
  add_package_commands(*t);
  add_companion_commands(*t);
  add_plugin_commands(*t);
  return t;
}

}  // namespace zel::app
