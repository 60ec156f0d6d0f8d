// The one-shot host: one command through the dispatcher, its reply on stdout, events on stderr.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>

#include "model/events.hpp"
#include "hosts/host.hpp"

namespace zel::oneshot {

// Writes each event as one line "event NAME PAYLOAD-JSON".
class LineEventSink final : public EventSink {
 public:
  explicit LineEventSink(std::ostream& out) : out_(out) {}
  void emit(std::string_view name, std::string payload_json) override;

 private:
  std::mutex mu_;
  std::ostream& out_;
};

// The whole of `in` (the ARGS-JSON of "--invoke NAME -").
std::string read_all(std::istream& in);

// A reply that can come in pieces (the transcript lists) is written to the output as it is read
// once its text reaches this length, rather than made whole first.
inline constexpr std::size_t kStreamFrom = std::size_t{16} << 10;

// Runs `name` with `args_json` (nullopt: no arguments), waits for the reply and for every
// background job the command started, and writes the reply's compact JSON and a line feed to
// `out`, or the error text as the last line of `err`. Returns the exit status (0 or 1). A reply
// written in pieces that a read error cuts short leaves its text so far on `out`, without the line
// feed, and the error on `err` with status 1.
int run(CommandHandler& handler, const PluginGate& gate, const std::string& name,
        const std::optional<std::string>& args_json, std::ostream& out, std::ostream& err,
        std::size_t stream_from = kStreamFrom);

}  // namespace zel::oneshot
