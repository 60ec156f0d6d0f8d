// The one-shot host.
#include "hosts/oneshot/oneshot.hpp"

#include <array>
#include <future>
#include <istream>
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

int run(CommandHandler& handler, const PluginGate& gate, const std::string& name,
        const std::optional<std::string>& args_json, std::ostream& out, std::ostream& err) {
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
  {
    hosts::Router router(handler, gate, hosts::Router::CallersThread{});
    router.call(name, std::move(args), hosts::Caller{"main", true},
                [&done](Reply r) { done.set_value(std::move(r)); });
    fut.wait();
  }
  runtime::wait_idle();
  Reply r = fut.get();
  if (!r.ok) {
    err << r.body << '\n' << std::flush;
    return 1;
  }
  out << r.body << '\n' << std::flush;
  return 0;
}

}  // namespace zel::oneshot
