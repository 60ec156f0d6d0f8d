// The one-shot host.
#include "hosts/oneshot/oneshot.hpp"

#include <array>
#include <future>
#include <istream>
#include <memory>
#include <ostream>

#include <nlohmann/json.hpp>

#include "jobs/runtime.hpp"
#include "model/json/json.hpp"
#include "hosts/router.hpp"

namespace zel::oneshot {

void LineEventSink::emit(std::string_view name, std::string payload_json) {
  std::lock_guard lk(mu_);
  out_ << "event " << name << ' ' << (payload_json.empty() ? "null" : payload_json) << '\n' << std::flush;
}

std::string read_all(std::istream& in) {
  // Block reads: a character-at-a-time read of standard input (each one a getc and an ungetc on
  // the synchronised stream) took about 90 ms for a megabyte of arguments.
  std::string out;
  std::array<char, 1 << 16> buf;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    out.append(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  return out;
}

namespace {

// A reply's pieces written out as they come, so that a long list never lies whole in memory.
class OutputSink final : public ReplySink {
 public:
  explicit OutputSink(std::ostream& out) : out_(out) {}
  bool piece(std::string text) override {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out_);
  }
  void end(std::optional<std::string> error) override { error_ = std::move(error); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::ostream& out_;
  std::optional<std::string> error_;
};

}  // namespace

int run(CommandHandler& handler, const PluginGate& gate, const std::string& name,
        const std::optional<std::string>& args_json, std::ostream& out, std::ostream& err,
        std::size_t stream_from) {
  nlohmann::json args = nlohmann::json::object();
  if (args_json) {
    auto parsed = json::parse(*args_json);
    if (!parsed) {
      err << "invalid ARGS-JSON: " << parsed.error() << '\n' << std::flush;
      return 1;
    }
    args = parsed.take();
  }
  std::promise<Reply> done;
  auto fut = done.get_future();
  auto sink = std::make_shared<OutputSink>(out);
  bool streamed = false;  // the sink took the reply (only ever within the call: the command is synchronous)
  {
    hosts::Router router(handler, gate, hosts::Router::CallersThread{}, stream_from);
    router.call(
        name, std::move(args), hosts::Caller{"main", true}, [&done](Reply r) { done.set_value(std::move(r)); },
        [&]() -> std::shared_ptr<ReplySink> {
          streamed = true;
          return sink;
        });
    if (!streamed) fut.wait();
  }
  runtime::wait_idle();
  if (streamed) {
    if (sink->error()) {
      out << std::flush;
      err << *sink->error() << '\n' << std::flush;
      return 1;
    }
    out << '\n' << std::flush;
    return 0;
  }
  Reply r = fut.get();
  if (!r.ok) {
    err << r.body << '\n' << std::flush;
    return 1;
  }
  out << r.body << '\n' << std::flush;
  return 0;
}

}  // namespace zel::oneshot
