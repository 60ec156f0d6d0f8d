// The command dispatcher: a fixed table of named commands, argument decoding with the exact
// failure texts, and replies as compact JSON text or one error text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/state.hpp"
#include "model/json/json.hpp"
#include "model/patch.hpp"
#include "model/result.hpp"
#include "hosts/host.hpp"

namespace zel::app {

using zel::Mode;
using zel::Payload;
using zel::Reply;
using zel::ReplyFn;
using zel::Request;

// One argument's key and kind, as the table lists it ("text", "optional text", "`app`", ...).
struct ArgSpec {
  std::string key;
  std::string kind;
};

namespace detail {
std::string wrap_arg_failure(std::string_view key, std::string_view command, std::string_view inner);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
// The member `key` of the arguments, or nullptr (also when the arguments are no object).
const json::Value* lookup(const Payload& p, std::string_view key);
}  // namespace detail

// Argument kinds. Each has `type` (what the body receives) and decode().
namespace arg {

struct Context {
  std::string_view command;
  const Payload& payload;
  AppState& app;
};

#define ZEL_ARG_KIND(Name, Type, KindText)                         \
  struct Name {                                                    \
    std::string_view key;                                          \
    using type = Type;                                             \
    static constexpr std::string_view kind = KindText;             \
    Result<type> decode(const Context& c) const;                   \
  }

ZEL_ARG_KIND(Text, std::string, "text");
ZEL_ARG_KIND(OptText, std::optional<std::string>, "optional text");
ZEL_ARG_KIND(Integer, int64_t, "integer");
ZEL_ARG_KIND(SmallInt, int32_t, "small integer");
ZEL_ARG_KIND(OptInteger, std::optional<int64_t>, "optional integer");
ZEL_ARG_KIND(OptSmallInt, std::optional<int32_t>, "optional small integer");
ZEL_ARG_KIND(OptCount, std::optional<uint32_t>, "optional count");
ZEL_ARG_KIND(Number, double, "number");
ZEL_ARG_KIND(OptNumber, std::optional<double>, "optional number");
ZEL_ARG_KIND(PatchText, Patch<std::string>, "patch text");
ZEL_ARG_KIND(PatchNumber, Patch<double>, "patch number");
ZEL_ARG_KIND(TextList, std::vector<std::string>, "text list");
ZEL_ARG_KIND(NumberList, std::vector<double>, "number list");
#undef ZEL_ARG_KIND

template <class R>
struct Record {
  std::string_view key;
  using type = R;
  static constexpr std::string_view kind = "record";
  Result<R> decode(const Context& c) const {
    if (c.payload.bytes) return err(detail::wrap_arg_failure(key, c.command, detail::bytes_payload(c.command, key)));
    const json::Value* v = detail::lookup(c.payload, key);
    if (!v) return err(detail::wrap_arg_failure(key, c.command, detail::missing_key(c.command, key)));
    auto r = json::from_value<R>(*v);
    if (!r) return err(detail::wrap_arg_failure(key, c.command, r.error()));
    return r.take();
  }
};

template <class R>
struct RecordList {
  std::string_view key;
  using type = std::vector<R>;
  static constexpr std::string_view kind = "record list";
  Result<type> decode(const Context& c) const {
    if (c.payload.bytes) return err(detail::wrap_arg_failure(key, c.command, detail::bytes_payload(c.command, key)));
    const json::Value* v = detail::lookup(c.payload, key);
    if (!v) return err(detail::wrap_arg_failure(key, c.command, detail::missing_key(c.command, key)));
    auto r = json::from_value<std::vector<R>>(*v);
    if (!r) return err(detail::wrap_arg_failure(key, c.command, r.error()));
    return r.take();
  }
};

// Framework-supplied parameters: they read no JSON.
struct App {
  std::string_view key = "app";
  using type = AppState*;
  static constexpr std::string_view kind = "`app`";
  Result<type> decode(const Context& c) const { return &c.app; }
};
struct Manager {
  std::string_view key = "manager";
  using type = jobs::JobManager*;
  static constexpr std::string_view kind = "`manager`";
  Result<type> decode(const Context& c) const;
};
struct State {
  std::string_view key = "state";
  using type = PendingOpenZelPaths*;
  static constexpr std::string_view kind = "`state`";
  Result<type> decode(const Context& c) const;
};

}  // namespace arg

// Unit result of a command whose reply is "null".
using Unit = std::monostate;

struct Entry {
  std::string name;
  Mode mode;
  std::vector<ArgSpec> args;
  // Decodes the arguments in order, runs the body and writes the reply.
  std::function<Reply(const Payload&, AppState&)> run;
  // For a command without arguments that can also answer piece by piece: opens its source.
  std::function<Result<std::unique_ptr<ReplySource>>()> open_source;
};

namespace detail {
template <class T>
std::string write_result(const T& v) {
  if constexpr (std::is_same_v<T, Unit>) {
    return "null";
  } else {
    return json::to_json(v);
  }
}

template <class Out>
Reply to_reply(Result<Out>&& r) {
  if (!r) return Reply{false, r.error()};
  return Reply{true, write_result(r.value())};
}
inline Reply to_reply(Result<void>&& r) {
  if (!r) return Reply{false, r.error()};
  return Reply{true, "null"};
}

template <std::size_t I, class Tuple, class Done>
Reply decode_all(const arg::Context& c, const Tuple& specs, Done&& done) {
  if constexpr (I == std::tuple_size_v<Tuple>) {
    return done();
  } else {
    auto r = std::get<I>(specs).decode(c);
    if (!r) return Reply{false, r.error()};
    return decode_all<I + 1>(c, specs, [&](auto&&... rest) {
      return done(std::move(r.value()), std::forward<decltype(rest)>(rest)...);
    });
  }
}
}  // namespace detail

class CommandTable {
 public:
  // Room for the program's own table (about a hundred commands) from the start.
  CommandTable() { entries_.reserve(128); }

  // Adds a command. `body` takes the decoded arguments in order and returns Result<Out>
  // (Out = Unit or void for a null reply).
  template <class Body, class... Args>
  void add(Mode mode, std::string_view name, Body body, Args... args) {
    Entry e;
    e.name = std::string(name);
    e.mode = mode;
    e.args.reserve(sizeof...(Args));
    (e.args.push_back(ArgSpec{std::string(args.key), std::string(Args::kind)}), ...);
    auto specs = std::make_tuple(args...);
    std::string cmd = e.name;
    e.run = [specs, body, cmd](const Payload& p, AppState& app) -> Reply {
      arg::Context c{cmd, p, app};
      return detail::decode_all<0>(c, specs, [&](auto&&... values) {
        return detail::to_reply(body(std::forward<decltype(values)>(values)...));
      });
    };
    insert(std::move(e));
  }
  template <class Body, class... Args>
  void sync(std::string_view name, Body body, Args... args) {
    add(Mode::Sync, name, std::move(body), std::move(args)...);
  }
  template <class Body, class... Args>
  void async(std::string_view name, Body body, Args... args) {
    add(Mode::Async, name, std::move(body), std::move(args)...);
  }

  // Lets the synchronous command `name`, added before and taking no arguments, answer piece by
  // piece through `open` where the host takes pieces.
  void pieces(std::string_view name, std::function<Result<std::unique_ptr<ReplySource>>()> open);

  const Entry* find(std::string_view name) const;
  std::vector<const Entry*> entries() const;  // sorted by name

 private:
  void insert(Entry e);
  std::unordered_map<std::string, Entry> entries_;
};

// Routes requests to the table. Synchronous commands run on the calling thread before
// invoke() returns; asynchronous ones run as tasks on the shared task pool and reply later.
class Dispatcher final : public CommandHandler {
 public:
  Dispatcher(std::shared_ptr<const CommandTable> table, AppState& app);

  bool invoke(Request req, ReplyFn reply) override;
  std::optional<Mode> mode_of(std::string_view name) const override;
  std::unique_ptr<ReplySource> open_source(const Request& req, std::string& error, bool& failed) override;
  AppState& app() { return app_; }

 private:
  std::shared_ptr<const CommandTable> table_;
  AppState& app_;
};

// The full table of the program.
std::shared_ptr<const CommandTable> build_command_table();

// The table as JSON, for the page's tests and for scripts: an array of {name, mode ("sync" or
// "async"), args: [{key, kind}]} sorted by name, the arguments in decoding order. Framework-supplied
// parameters keep their backticked kind ("`app`"); the page never sends them.
std::string command_manifest(const CommandTable& table);

}  // namespace zel::app
