// The settings of a program window, with their defaults written once: the program's
// configuration lists its windows with them and the desktop host applies them.
#pragma once

#include <string>

namespace zel {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "ZEL-II";
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  bool center = true;
  bool devtools = true;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool drag_drop = true;
  bool fullscreen = false;
  bool maximized = false;
};

}  // namespace zel
