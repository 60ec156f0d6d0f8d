// The toolkit's file dialogs, shown on the GTK thread.
#pragma once

#include <memory>

#include "platform/services.hpp"

namespace zel::platform {

std::shared_ptr<platform::Dialogs> make_gtk_dialogs();

}  // namespace zel::platform
