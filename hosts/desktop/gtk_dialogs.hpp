// The toolkit's file dialogs, shown on the GTK thread.
#pragma once

#include <memory>

#include "platform/services.hpp"

namespace zel::desktop {

std::shared_ptr<platform::Dialogs> make_gtk_dialogs();

}  // namespace zel::desktop
