// Start-up, usage trace, file and dialog commands.
#include "app/commands/commands.hpp"

namespace zel::app {

void add_shell_commands(CommandTable& t) { (void)t; }

}  // namespace zel::app
