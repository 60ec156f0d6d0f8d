// Commands of this area enter the table here as their bodies land.
#include "app/commands/commands.hpp"

namespace zel::app {

void add_jobs_audio_commands(CommandTable& t) { (void)t; }

}  // namespace zel::app
