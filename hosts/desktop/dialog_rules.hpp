// The rules the GTK dialogs apply on top of the toolkit: case-insensitive filters and the save
// dialog's default extension.
#pragma once

#include <string>

#include "platform/services.hpp"

namespace zel::desktop {

// A glob that matches "*.{ext}" whatever the letters' case: "mp3" gives "*.[mM][pP]3".
std::string case_insensitive_glob(const std::string& ext);
// `path` with ".{ext}" appended, ext being the first extension of the first filter, when the
// chosen file name has no extension; otherwise `path` unchanged.
std::string with_default_extension(const std::string& path, const platform::DialogRequest& req);

}  // namespace zel::desktop
