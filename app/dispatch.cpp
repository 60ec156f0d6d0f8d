// Argument decoding with the exact failure texts, the table, and the dispatcher.
#include "app/dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "jobs/runtime.hpp"

namespace zel::app {
namespace detail {

// Turns a named request into one reply. Dispatcher finds the entry in the table and calls its run
// function, which decodes the arguments in their declared order, calls the body and writes JSON or
// an error text. The argument kinds share a few templates that separate absent, null and present
// values and wrap each conversion failure with the key and command. Synchronous entries finish on
// the calling thread, while asynchronous ones share ownership of the table with their task. The
// table hands out pointers into its own map, so it has to outlive them.
std::string wrap_arg_failure(std::string_view key, std::string_view command, std::string_view inner) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(inner);
  return s;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
  return s;
}

// Arguments that are not an object count as having no keys, so a payload of [1] fails with the
// missing-key text rather than a type error.
const json::Value* lookup(const Payload& p, std::string_view key) {
  if (!p.args.is_object()) return nullptr;
  auto it = p.args.find(key);
  if (it == p.args.end()) return nullptr;
  return &*it;
}

}  // namespace detail

namespace arg {
namespace {

// For a value of the wrong JSON type, such as 3.0 where an i64 is expected; a number of the right
// type but out of range uses invalid_value instead.
std::string invalid_type(const json::Value& v, std::string_view expected) {
  return "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const json::Value& v, std::string_view expected) {
  return "invalid value: " + json::describe(v) + ", expected " + std::string(expected);
}

// Looks up a key under the common rules. Returns the failure text, or sets *out (nullptr = absent).
std::optional<std::string> find(const Context& c, std::string_view key, const json::Value** out) {
  // A bytes payload has no keys to look up, so this test comes first and makes optional arguments
  // fail as well.
  if (c.payload.bytes) return detail::bytes_payload(c.command, key);
  *out = detail::lookup(c.payload, key);
  return std::nullopt;
}

Result<std::string> as_string(const json::Value& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Integers are accepted as numbers, so 2 becomes 2.0. Magnitudes above 2^53 may be rounded.
Result<double> as_f64(const json::Value& v) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  return err(invalid_type(v, "f64"));
}

// Integer of a kind's range [lo, hi], with the kind's expectation text.
template <class T>
Result<T> as_int(const json::Value& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Comparing as uint64_t keeps large values intact: 2147483648 exceeds the i32 maximum
    // 2147483647 and is refused before the narrowing cast.
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return err(invalid_value(v, expected));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the cast to uint64_t, which would turn -5 into
      // 18446744073709551611.
      if (i < 0) return err(invalid_value(v, expected));
      if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return err(invalid_value(v, expected));
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) || i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return err(invalid_value(v, expected));
    }
    return static_cast<T>(i);
  }
  // Floating point values end here even when they are whole.
  return err(invalid_type(v, expected));
}

// Only an absent key counts as missing. A null goes on to the converter, so for a text it fails as
// "invalid type: null, expected a string".
template <class T, class Conv>
Result<T> required(const Context& c, std::string_view key, Conv conv) {
  const json::Value* v = nullptr;
  if (auto f = find(c, key, &v)) return err(detail::wrap_arg_failure(key, c.command, *f));
  if (!v) return err(detail::wrap_arg_failure(key, c.command, detail::missing_key(c.command, key)));
  auto r = conv(*v);
  if (!r) return err(detail::wrap_arg_failure(key, c.command, r.error()));
  return T(r.take());
}

// Absent and null both give an empty optional, but a present value of the wrong type is still an
// error.
template <class T, class Conv>
Result<std::optional<T>> optional(const Context& c, std::string_view key, Conv conv) {
  const json::Value* v = nullptr;
  if (auto f = find(c, key, &v)) return err(detail::wrap_arg_failure(key, c.command, *f));
  if (!v || v->is_null()) return std::optional<T>{};
  auto r = conv(*v);
  if (!r) return err(detail::wrap_arg_failure(key, c.command, r.error()));
  return std::optional<T>(r.take());
}

// Keeps three cases apart: an absent key leaves the field alone, null clears it, and a value sets
// it. The pointer test must come before is_null(), which would otherwise dereference a null
// pointer.
template <class T, class Conv>
Result<Patch<T>> patch(const Context& c, std::string_view key, Conv conv) {
  const json::Value* v = nullptr;
  if (auto f = find(c, key, &v)) return err(detail::wrap_arg_failure(key, c.command, *f));
  if (!v) return Patch<T>::keep();
  if (v->is_null()) return Patch<T>::clear();
  auto r = conv(*v);
  if (!r) return err(detail::wrap_arg_failure(key, c.command, r.error()));
  return Patch<T>::set(r.take());
}

// Stops at the first item that fails and returns its bare text without a position; the caller adds
// the key and command. An empty array gives an empty list.
template <class T, class Conv>
Result<std::vector<T>> list(const json::Value& v, Conv conv) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto r = conv(item);
    if (!r) return r.take_error();
    out.push_back(r.take());
  }
  return out;
}

// Each converter ties an integer type to the type name its failure texts show.
auto i64_conv = [](const json::Value& v) { return as_int<int64_t>(v, "i64"); };
auto i32_conv = [](const json::Value& v) { return as_int<int32_t>(v, "i32"); };
auto u32_conv = [](const json::Value& v) { return as_int<uint32_t>(v, "u32"); };

}  // namespace

Result<std::string> Text::decode(const Context& c) const { return required<std::string>(c, key, as_string); }
Result<std::optional<std::string>> OptText::decode(const Context& c) const {
  return optional<std::string>(c, key, as_string);
}
Result<int64_t> Integer::decode(const Context& c) const { return required<int64_t>(c, key, i64_conv); }
Result<int32_t> SmallInt::decode(const Context& c) const { return required<int32_t>(c, key, i32_conv); }
Result<std::optional<int64_t>> OptInteger::decode(const Context& c) const {
  return optional<int64_t>(c, key, i64_conv);
}
Result<std::optional<int32_t>> OptSmallInt::decode(const Context& c) const {
  return optional<int32_t>(c, key, i32_conv);
}
Result<std::optional<uint32_t>> OptCount::decode(const Context& c) const {
  return optional<uint32_t>(c, key, u32_conv);
}
Result<double> Number::decode(const Context& c) const { return required<double>(c, key, as_f64); }
Result<std::optional<double>> OptNumber::decode(const Context& c) const { return optional<double>(c, key, as_f64); }
Result<Patch<std::string>> PatchText::decode(const Context& c) const { return patch<std::string>(c, key, as_string); }
Result<Patch<double>> PatchNumber::decode(const Context& c) const { return patch<double>(c, key, as_f64); }
Result<std::vector<std::string>> TextList::decode(const Context& c) const {
  // The list is converted inside required(), so a bad item is reported under the list's key.
  return required<std::vector<std::string>>(c, key, [](const json::Value& v) { return list<std::string>(v, as_string); });
}
Result<std::vector<double>> NumberList::decode(const Context& c) const {
  return required<std::vector<double>>(c, key, [](const json::Value& v) { return list<double>(v, as_f64); });
}

// Never looks at the payload, so a bytes payload does not matter here. The pointer is borrowed
// from the application state, and a null one becomes an error before the body can see it.
Result<jobs::JobManager*> Manager::decode(const Context& c) const {
  if (!c.app.jobs)
    return err("state not managed for field `" + std::string(key) + "` on command `" + std::string(c.command) +
               "`. You must call `.manage()` before using this command");
  return c.app.jobs;
}

Result<PendingOpenZelPaths*> State::decode(const Context& c) const {
  if (!c.app.pending)
    return err("state not managed for field `" + std::string(key) + "` on command `" + std::string(c.command) +
               "`. You must call `.manage()` before using this command");
  return c.app.pending;
}

}  // namespace arg

// The name is copied first because the entry is moved in the same call. Adding a name again
// replaces the earlier entry, including its open_source.
void CommandTable::insert(Entry e) {
  std::string name = e.name;
  entries_.insert_or_assign(std::move(name), std::move(e));
}

// Does nothing unless the command is already in the table, synchronous and without arguments, so
// it must follow sync(). The source function receives no payload, which is why arguments rule it
// out.
void CommandTable::pieces(std::string_view name, std::function<Result<std::unique_ptr<ReplySource>>()> open) {
  auto it = entries_.find(std::string(name));
  if (it != entries_.end() && it->second.mode == Mode::Sync && it->second.args.empty())
    it->second.open_source = std::move(open);
}

const Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<const Entry*> CommandTable::entries() const {
  std::vector<const Entry*> out;
  out.reserve(entries_.size());
  for (const auto& [_, e] : entries_) out.push_back(&e);
  // The hash map has no defined order; sorting makes the listing and the manifest the same from
  // run to run.
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
  return out;
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, AppState& app) : table_(std::move(table)), app_(app) {}

bool Dispatcher::invoke(Request req, ReplyFn reply) {
  const Entry* e = table_->find(req.name);
  // For an unknown name the reply function is not called; the caller has to answer.
  if (!e) return false;
  if (e->mode == Mode::Sync) {
    reply(e->run(req.payload, app_));
    return true;
  }
  auto table = table_;  // keeps the entry alive for the task
  // Only the table is shared with the task. The state is a plain pointer and must outlive every
  // spawned task.
  AppState* app = &app_;
  // Decoding happens inside the task too, so even an argument error arrives through the later
  // reply.
  runtime::spawn([table, e, app, payload = std::move(req.payload), reply = std::move(reply)]() {
    Reply r;
    try {
      r = e->run(payload, *app);
    } catch (const std::exception& ex) {
      r = Reply{false, ex.what()};
    } catch (...) {
      r = Reply{false, "unexpected failure"};
    }
    // The call sits outside the try block, so an exception from the reply function itself cannot
    // cause a second reply.
    reply(std::move(r));
  });
  return true;
}

// A null result has two meanings: with failed false the command has no piecewise form, and with
// failed true opening it went wrong and error holds the text. In the first case error is left
// untouched.
std::unique_ptr<ReplySource> Dispatcher::open_source(const Request& req, std::string& error, bool& failed) {
  failed = false;
  const Entry* e = table_->find(req.name);
  if (!e || !e->open_source) return nullptr;
  auto source = e->open_source();
  if (!source) {
    failed = true;
    error = source.error();
    return nullptr;
  }
  return source.take();
}

std::optional<Mode> Dispatcher::mode_of(std::string_view name) const {
  const Entry* e = table_->find(name);
  if (!e) return std::nullopt;
  return e->mode;
}

std::string command_manifest(const CommandTable& table) {
  json::Writer w;
  w.begin_array();
  for (const Entry* e : table.entries()) {
    w.begin_object();
    w.key("name");
    w.string(e->name);
    w.key("mode");
    w.string(e->mode == Mode::Sync ? "sync" : "async");
    w.key("args");
    w.begin_array();
    // Arguments keep their decoding order, which also decides which failure is reported when
    // several are bad.
    for (const ArgSpec& a : e->args) {
      w.begin_object();
      w.key("key");
      w.string(a.key);
      w.key("kind");
      w.string(a.kind);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace zel::app
