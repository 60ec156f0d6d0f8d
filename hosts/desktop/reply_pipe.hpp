// What the window and the page's process agree on for long replies sent through a socket.
//
// The web view hands a response to the page in reads of a few kilobytes, each a message between its
// processes, which bounds a long reply at about a hundred megabytes a second. A long list is instead
// written into one end of a socket pair as it is made; the other end goes to a small module the
// page's process loads, with a message of the view that names the reply's token. The page asks that
// module for the reply by its token, and gets its elements part by part, parsed as they arrive.
// The text on the socket is the parted form of LargeReply, then a line that ends it (SocketReply).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zel::desktop {

// Where the program's own page lives: the module serves no other.
inline constexpr std::string_view kOwnPagePrefix = "zel://localhost/";
// The folder beside the program from which the page's process loads its module (nothing else is in it).
inline constexpr std::string_view kPageModuleFolder = "zel-ii-page";
// The view's message to the page's module that hands over a reply: its token, one descriptor.
inline constexpr std::string_view kReplyMessage = "zel-reply";
// The module's message to the view, once a page is made, saying that it reads replies so.
inline constexpr std::string_view kPipeReadyMessage = "zel-reply-pipe-ready";
// The name the page's main frame finds the module's reader under.
inline constexpr std::string_view kPipeReaderName = "zelReplyPipe";
// How long each end waits for the other (a page that never reads, a window that never writes).
inline constexpr int kPipeWaitMs = 30000;

// Complete lines of a text that arrives in pieces of any size. `take(line)` gets each line without
// its line feed; what follows the last line feed waits for the next piece or for finish().
class LineSplitter {
 public:
  template <typename Take>
  void feed(std::string_view piece, Take&& take) {
    for (;;) {
      auto at = piece.find('\n');
      if (at == std::string_view::npos) break;
      if (pending_.empty()) {
        take(piece.substr(0, at));
      } else {
        pending_.append(piece.substr(0, at));
        take(std::string_view(pending_));
        pending_.clear();
      }
      piece.remove_prefix(at + 1);
    }
    pending_.append(piece);
  }

  // The text after the last line feed, taken at the end.
  template <typename Take>
  void finish(Take&& take) {
    if (!pending_.empty()) take(std::string_view(pending_));
    pending_.clear();
  }

 private:
  std::string pending_;
};

}  // namespace zel::desktop
