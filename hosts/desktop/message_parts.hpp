// A long call the page hands to the window in parts. Posting one message of tens of megabytes holds
// the page's thread for as long as the engine takes to copy it across; in parts of a few megabytes,
// each posted on a turn of its own, the page keeps answering in between.
//
// Every part but the last is "\x01" TOKEN "\x01" TEXT, the last "\x02" TOKEN "\x02" TEXT; the texts
// of one token's parts joined in order are the call's message, checked as any other. A call's own
// message is JSON and starts with "{", so the forms never meet.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace zel::desktop {

class MessageParts {
 public:
  enum class Kind { NotPart, Held, Complete, Invalid };
  struct Outcome {
    Kind kind = Kind::NotPart;
    std::string message;  // the whole message, when Complete
  };

  // The most held at once, over all tokens, and the most tokens open at once (the oldest gives way).
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  static constexpr std::size_t kMaxOpen = 8;
  static constexpr std::size_t kMaxToken = 64;

  Outcome feed(std::string_view text);

 private:
  void drop(const std::string& token);
  std::map<std::string, std::string> open_;
  std::deque<std::string> order_;
  std::size_t held_ = 0;
};

}  // namespace zel::desktop
