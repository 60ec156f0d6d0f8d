// Replies too long for the script bridge: kept under single-use tokens until the page reads them
// through the program's own scheme, and handed out a slice at a time in parts the page parses one by one.
//
// The script bridge copies a reply into a value of this process's script engine and then again across
// to the page's process, all at once; a list of hundreds of megabytes does not make it. A long reply
// is instead answered with {"stream": "/.reply/TOKEN", "parts": BOOL} and its text read from that
// address. With "parts", the text of a top-level array comes with its brackets, and a comma between
// two of its elements every kPartBytes or more, turned into line feeds (line breaks outside strings
// become spaces): each line is then the inside of an array, and parsing "[" + line + "]" for every
// line and joining the elements gives the value that parsing the whole text gives. The page never
// holds the whole text, and this process gives back what it has handed out as it goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/host.hpp"

namespace zel::desktop {

// From this length on, a reply is read through the scheme. Below it the one message is quicker
// (a 10 MB list: about 1.2 s as one message, 1.3 to 3 s through the scheme; a 110 MB one: 12 to 23 s
// as one message, 13 to 15 s through the scheme, on two busy cores).
inline constexpr std::size_t kLargeReply = std::size_t{16} << 20;
// The least text between two line feeds of a reply in parts: a list of many short items (bytes as
// numbers) is parsed in long lines, not item by item.
inline constexpr std::size_t kPartBytes = std::size_t{64} << 10;
// The most the scheme's stream hands the web view at a time. The view sends each read to the page's
// process as one message, and a message of more than 4 KB travels through a shared memory region
// made and unmapped for it alone, which on these machines costs several times the copy: slices below
// that size go inline (a 100 MB reply crossed in about 2.5 s instead of 9 to 12 s in 8 KB reads).
inline constexpr std::size_t kReplySlice = 3584;
// The address prefix of kept replies on the program's scheme.
inline constexpr std::string_view kReplyPath = "/.reply/";
// How long a reply the page never reads is kept.
inline constexpr std::chrono::seconds kReplyKept{30};

// Turns a reply's JSON text into the parted form as it goes by, in slices of any size.
class ReplyParts {
 public:
  // Rewrites `n` bytes in place; they follow those given before.
  void rewrite(char* data, std::size_t n);

 private:
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  std::size_t since_break_ = 0;
};

// One kept reply, read once from the start.
class LargeReply {
 public:
  explicit LargeReply(std::string body);
  // True when the reply is a top-level array and is handed out in parts.
  bool parts() const { return parts_; }
  std::size_t size() const { return size_; }
  // Copies the next bytes into `out` (0 at the end). The memory of what has been handed out goes
  // back to the system as the reading goes on, not only when the reply is gone.
  std::size_t read(char* out, std::size_t n);

 private:
  std::string body_;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::size_t release_from_ = 0;  // where the pages not yet given back begin, from body_'s start
  bool parts_ = false;
  ReplyParts rewriter_;
};

// Replies waiting to be read, by token. Used from one thread only (the window's).
class LargeReplies {
 public:
  // Keeps `body` under `token` (made by the caller from a random source).
  const LargeReply& keep(std::string token, std::string body);
  // The reply kept under `token`, given out once: a second take of the same token finds nothing.
  std::unique_ptr<LargeReply> take(std::string_view token);
  std::size_t size() const { return kept_.size(); }

 private:
  std::map<std::string, std::unique_ptr<LargeReply>, std::less<>> kept_;
};

// A reply whose pieces go out through a socket as they are made, in the parted form, from a thread
// of its own; a piece waits in memory until it went. The pieces are whole elements of one array,
// as a ReplySource makes them. After the text comes a line "." when it came
// whole, or "!" and the error text that cut it short. A reader that goes away or stops reading for
// `wait_ms` ends the sending, and piece() then answers false.
class SocketReply final : public ReplySink {
 public:
  // Takes `fd`, one end of a stream socket pair.
  SocketReply(int fd, int wait_ms);
  ~SocketReply() override;
  bool piece(std::string text) override;
  void end(std::optional<std::string> error) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The token in a request path of kReplyPath, or nullopt when the path is not one.
std::optional<std::string_view> reply_token(std::string_view path);

}  // namespace zel::desktop
