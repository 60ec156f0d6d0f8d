// The loopback prediction-service stand-in: a small HTTP/1.1 server on POSIX sockets, so that
// every request is kept byte for byte as the client sent it.
#include "tests/fakes/prediction_fake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "tests/fakes/loopback.hpp"

namespace zel::fakes {
namespace {

using nlohmann::json;

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only the view shrinks until the final copy. Text made up of blanks alone gives an empty string.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

const char* reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// Repeats until everything is sent, since one send may take only part. False means the peer can no
// longer be written to, and MSG_NOSIGNAL keeps that from raising SIGPIPE.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The header list stays empty because serve adds the JSON content type when a reply names none.
ScriptedReply json_reply(int status, const json& body) { return ScriptedReply{status, body.dump(), {}, false}; }

ScriptedReply not_found() { return json_reply(404, {{"detail", "Not found."}}); }

// The part named "content" of a multipart/form-data body: its file name and bytes.
std::optional<std::pair<std::string, std::string>> multipart_content(const std::string& content_type,
                                                                     const std::string& body) {
  auto at = content_type.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  // Everything after "boundary=" is taken, so an unquoted boundary has to be the last parameter. A
  // quoted one is cut at its closing quote: "abc" with quotes has the second quote at index 4,
  // which leaves 3 characters, abc.
  std::string boundary = content_type.substr(at + 9);
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  std::string delim = "--" + boundary;
  size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    size_t head_start = pos + delim.size();
    // Two dashes straight after the delimiter mark the end of the whole body, so no part follows.
    if (body.compare(head_start, 2, "--") == 0) break;
    head_start += 2;  // CRLF after the delimiter
    size_t head_end = body.find("\r\n\r\n", head_start);
    if (head_end == std::string::npos) return std::nullopt;
    std::string head = body.substr(head_start, head_end - head_start);
    size_t data_start = head_end + 4;
    // The CRLF in front of the next delimiter belongs to the delimiter. Searching for both
    // together keeps it out of the file's bytes, while line breaks inside the file are kept.
    size_t next = body.find("\r\n" + delim, data_start);
    if (next == std::string::npos) return std::nullopt;
    if (head.find("name=\"content\"") != std::string::npos) {
      std::string filename;
      auto f = head.find("filename=\"");
      if (f != std::string::npos) filename = head.substr(f + 10, head.find('"', f + 10) - (f + 10));
      return std::make_pair(filename, body.substr(data_start, next - data_start));
    }
    // Skipping the CRLF puts pos on the delimiter itself, as at the start of the loop.
    pos = next + 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

PredictionFake::PredictionFake(uint16_t port)
    : whisperx_output_(default_whisperx_output()), llm_output_(json::array({"Hello", " there", "."})) {
  // A failed listen throws before the thread exists, so an object that was constructed always has
  // an acceptor to join.
  listen_fd_ = listen_on_loopback(port, 64, port_);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Shutting down the listening socket wakes the blocked accept4, and joining the
// acceptor guarantees that no further workers are added. Only then are the open connections shut
// down, which wakes workers waiting in recv.
PredictionFake::~PredictionFake() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they can be joined without the lock; each worker takes mu_
    // as it ends, and joining under the lock would never finish.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string PredictionFake::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Passing nullopt turns the check off again. Scripted replies are given without looking at the
// token, since only simulate checks it.
void PredictionFake::require_token(std::optional<std::string> token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

// The prefix is compared with the whole target, query included. "/v1/files" therefore also matches
// "/v1/files/file1", and an empty prefix matches every target of that method.
void PredictionFake::script(std::string method, std::string path_prefix, ScriptedReply reply) {
  std::lock_guard lock(mu_);
  scripts_.push_back({{std::move(method), std::move(path_prefix)}, std::move(reply)});
}

// The setting is read at each poll, not when a prediction is created, so it also affects
// predictions that already exist.
void PredictionFake::set_processing_polls(int n) {
  std::lock_guard lock(mu_);
  processing_polls_ = n;
}

// Applies to every prediction that has not ended yet, because advance reads the outcome at the
// moment it ends one.
void PredictionFake::set_outcome(std::string status, json error) {
  std::lock_guard lock(mu_);
  outcome_ = std::move(status);
  outcome_error_ = std::move(error);
}

void PredictionFake::set_whisperx_output(json output) {
  std::lock_guard lock(mu_);
  whisperx_output_ = std::move(output);
}

void PredictionFake::set_whisperx_output_for(std::string name_part, json output) {
  std::lock_guard lock(mu_);
  whisperx_by_name_.emplace_back(std::move(name_part), std::move(output));
}

// Only one name part is held, so a second call replaces the first.
void PredictionFake::set_failing_file(std::string name_part, json error) {
  std::lock_guard lock(mu_);
  failing_name_ = std::move(name_part);
  failing_error_ = std::move(error);
}

void PredictionFake::set_llm_output(json output) {
  std::lock_guard lock(mu_);
  llm_output_ = std::move(output);
}

void PredictionFake::set_request_id(std::optional<std::string> value, bool send) {
  std::lock_guard lock(mu_);
  request_id_ = std::move(value);
  send_request_id_ = send;
}

// Returns a copy made under the lock, since workers may add requests while the caller looks
// through the result.
std::vector<RecordedRequest> PredictionFake::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<std::string> PredictionFake::uploaded_file(const std::string& get_url) const {
  std::lock_guard lock(mu_);
  auto slash = get_url.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // The id is the text after the last slash, so ".../v1/files/file1" looks up "file1". The host
  // and the rest of the path are not compared.
  auto it = files_.find(get_url.substr(slash + 1));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

json PredictionFake::default_whisperx_output() {
  return {
      {"detected_language", "en"},
      {"segments",
       json::array(
           {{{"start", 0.031},
             {"end", 1.254},
             {"text", " Hello world."},
             {"speaker", "SPEAKER_00"},
             {"words",
              json::array(
                  {{{"word", "Hello"}, {"start", 0.031}, {"end", 0.512}, {"score", 0.913}, {"speaker", "SPEAKER_00"}},
                   {{"word", "world."},
                    {"start", 0.6},
                    {"end", 1.254},
                    {"score", 0.874},
                    {"speaker", "SPEAKER_00"}}})}}})},
  };
}

// The time is UTC in whole seconds; the six decimals are fixed zeros that only give the text its
// shape.
std::string PredictionFake::now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
  return buf;
}

void PredictionFake::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A failure during shutdown is the expected way out. An interrupted call or a client that
      // gave up early is retried, and other errors end the loop.
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // The lock covers both lists, so a connection is registered together with its worker, and the
    // worker cannot remove its entry before both are in place.
    std::lock_guard lock(mu_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Serves one connection, which may carry many requests in turn. Bytes that arrive beyond the
// current request stay in buf and begin the next one, so buf lives outside the loop.
void PredictionFake::serve(int fd) {
  std::string buf;
  char chunk[65536];
  auto fill = [&]() {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  };
  bool open = true;
  while (open) {
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) {
        open = false;
        break;
      }
    if (!open) break;
    RecordedRequest req;
    std::string head = buf.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      auto colon = line.find(':');
      // Names keep their original spelling, and repeated headers each keep their own entry.
      if (colon != std::string::npos) req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
      pos = e + 2;
    }
    size_t consumed = head_end + 4;
    // Such a client may hold back its body until it sees this interim answer, so it has to go out
    // before the body is read.
    if (auto expect = req.header("Expect"); expect && iequals(*expect, "100-continue"))
      send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    if (auto te = req.header("Transfer-Encoding"); te && iequals(*te, "chunked")) {
      // Chunked bodies: size lines, data, and a final zero-size chunk.
      size_t p = consumed;
      while (open) {
        size_t le;
        while ((le = buf.find("\r\n", p)) == std::string::npos)
          if (!fill()) open = false;
        if (!open) break;
        // The size is hexadecimal, so "1a" means 26. Parsing stops at the first character that is
        // not a hex digit, which skips any chunk extension after a ';'.
        size_t size = std::stoul(buf.substr(p, le - p), nullptr, 16);
        // Waits for the size line's CRLF, the data and the CRLF after it. For "5\r\nhello\r\n"
        // with p at 0, le is 1, the data starts at 3 and 10 bytes are needed, so p then moves to
        // 10.
        while (buf.size() < le + 2 + size + 2)
          if (!fill()) {
            open = false;
            break;
          }
        if (!open) break;
        req.body.append(buf, le + 2, size);
        p = le + 2 + size + 2;
        if (size == 0) break;
      }
      if (!open) break;
      consumed = p;
    } else {
      size_t length = 0;
      // Without a Content-Length the body is taken as empty and reading stops at the blank line.
      if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
      while (buf.size() < consumed + length)
        if (!fill()) {
          open = false;
          break;
        }
      if (!open) break;
      req.body = buf.substr(consumed, length);
      consumed += length;
    }
    // For a chunked request raw keeps the size lines, while body holds only the joined data.
    req.raw = buf.substr(0, consumed);
    buf.erase(0, consumed);

    ScriptedReply reply = answer(req);
    // The request is already recorded by now, so a dropped one still shows up in requests().
    if (reply.drop) break;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    bool has_type = false;
    for (const auto& [k, v] : reply.headers) {
      out += k + ": " + v + "\r\n";
      if (iequals(k, "Content-Type")) has_type = true;
    }
    if (!has_type) out += "Content-Type: application/json\r\n";
    // The length is always computed from the body here, so a scripted reply need not carry that
    // header.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    if (!send_all(fd, out)) break;
    if (auto c = req.header("Connection"); c && iequals(*c, "close")) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mu_);
  // The descriptor leaves the list and is closed under the same lock. Otherwise the destructor
  // could shut down a number that the system had already given to something else.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

// Records the request, then takes the first matching script or falls back to simulate. The first
// lock must be released before simulate, which locks mu_ itself; std::mutex cannot be locked twice
// by one thread.
ScriptedReply PredictionFake::answer(const RecordedRequest& req) {
  ScriptedReply reply;
  bool scripted = false;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      if (it->first.first == req.method && req.target.rfind(it->first.second, 0) == 0) {
        reply = it->second;
        // Erasing makes the script single-use. Scripts that did not match stay queued in their
        // order for later requests.
        scripts_.erase(it);
        scripted = true;
        break;
      }
    }
  }
  if (!scripted) reply = simulate(req);
  std::lock_guard lock(mu_);
  if (send_request_id_ && !reply.drop) {
    bool has = std::any_of(reply.headers.begin(), reply.headers.end(),
                           [](const auto& h) { return iequals(h.first, "x-request-id"); });
    // A reply that already carries the header keeps it. The argument of value_or is evaluated in
    // either case, so counter_ goes up even when a fixed value is sent.
    if (!has) reply.headers.emplace_back("x-request-id", request_id_.value_or("req-" + std::to_string(++counter_)));
  }
  return reply;
}

// Holds mu_ throughout, so ids, stored files and predictions change together as seen by other
// connections. Helpers called from here, such as advance, must not lock it again.
ScriptedReply PredictionFake::simulate(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  // A missing header is an empty optional and so also differs from the expected text.
  if (token_ && req.header("Authorization") != "Token " + *token_)
    return json_reply(
        401,
        {{"title", "Unauthenticated"}, {"detail", "You did not pass a valid authentication token"}, {"status", 401}});
  const std::string& t = req.target;
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);

  if (req.method == "POST" && t == "/v1/files") {
    auto part = multipart_content(req.header("Content-Type").value_or(""), req.body);
    if (!part) return json_reply(400, {{"detail", "missing content"}});
    // Files and predictions share one counter: an upload followed by a prediction gives "file1"
    // and "pred2".
    std::string id = "file" + std::to_string(++resources_);
    files_[id] = part->second;
    file_names_[id] = part->first;
    return json_reply(201, {{"id", id},
                            {"name", part->first},
                            {"content_type", "application/octet-stream"},
                            {"size", part->second.size()},
                            {"metadata", json::object()},
                            {"created_at", now_text()},
                            {"urls", {{"get", base + "/v1/files/" + id}}}});
  }
  if (req.method == "GET" && t.rfind("/v1/files/", 0) == 0) {
    // The prefix is 10 characters long and the rest is the id. A query would count as part of it
    // and lead to 404.
    auto it = files_.find(t.substr(10));
    if (it == files_.end()) return not_found();
    return ScriptedReply{200, it->second, {{"Content-Type", "application/octet-stream"}}, false};
  }

  bool llm = false;
  std::string model;
  // The prefix has 11 characters and the suffix 12, so a target longer than 23 has a non-empty
  // name between them. "/v1/models/a/b/predictions" has 26, and the 3 from index 11 give "a/b".
  if (req.method == "POST" && t.rfind("/v1/models/", 0) == 0 && t.size() > 23 &&
      t.compare(t.size() - 12, 12, "/predictions") == 0) {
    llm = true;
    model = t.substr(11, t.size() - 23);
  }
  if (req.method == "POST" && (t == "/v1/predictions" || llm)) {
    // With exceptions turned off, malformed JSON comes back as a discarded value and is answered
    // with 422 like a missing input.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("input") || !body["input"].is_object())
      return json_reply(422, {{"detail", "input is required"}});
    if (!llm && !(body.contains("version") && body["version"].is_string()))
      return json_reply(422, {{"detail", "version is required"}});
    std::string id = "pred" + std::to_string(++resources_);
    Prediction p;
    p.llm = llm;
    if (!llm && body["input"].contains("audio_file") && body["input"]["audio_file"].is_string()) {
      const std::string url = body["input"]["audio_file"];
      auto slash = url.rfind('/');
      // Finds the upload by the last part of its address and remembers the name it was sent with,
      // which advance matches against name parts. For an unknown address the name stays empty.
      auto it = file_names_.find(slash == std::string::npos ? url : url.substr(slash + 1));
      if (it != file_names_.end()) p.file_name = it->second;
    }
    p.record = {
        {"id", id},
        {"model", llm ? model : "whisperx"},
        {"version", llm ? json("hidden") : body["version"]},
        {"input", body["input"]},
        {"logs", ""},
        {"output", nullptr},
        {"data_removed", false},
        {"error", nullptr},
        {"status", "starting"},
        {"created_at", now_text()},
        {"urls", {{"get", base + "/v1/predictions/" + id}, {"cancel", base + "/v1/predictions/" + id + "/cancel"}}}};
    // The creation reply shows "starting"; the status moves only when the prediction is read.
    predictions_[id] = p;
    return json_reply(201, p.record);
  }
  if (req.method == "GET" && t.rfind("/v1/predictions/", 0) == 0) {
    auto it = predictions_.find(t.substr(16));
    if (it == predictions_.end()) return not_found();
    // The map entry is passed by reference, so the read count and new status last until the next
    // poll.
    return json_reply(200, advance(it->second));
  }
  return not_found();
}

// Each read moves the prediction on, so time plays no part. With processing_polls_ at 1, the first
// read answers "processing" and the second gives the outcome; with 0 the first read already ends
// it. The caller must hold mu_.
json PredictionFake::advance(Prediction& p) {
  ++p.reads;
  json& r = p.record;
  if (!r.contains("started_at")) r["started_at"] = now_text();
  if (processing_polls_ < 0 || p.reads <= processing_polls_) {
    r["status"] = "processing";
    return r;
  }
  // Only an unfinished prediction is given an outcome, so later reads keep the completion time and
  // output already stored.
  if (r["status"] == "processing" || r["status"] == "starting") {
    // The empty test is needed because find reports an empty string as present in every name. A
    // match overrides outcome_, but language-model predictions are left out.
    const bool failing = !p.llm && !failing_name_.empty() && p.file_name.find(failing_name_) != std::string::npos;
    const std::string outcome = failing ? "failed" : outcome_;
    r["status"] = outcome;
    r["completed_at"] = now_text();
    if (outcome == "succeeded") {
      // Starts from the general output and lets the first matching name part replace it. The
      // pointers refer to members, which cannot change while the caller holds the lock.
      const json* output = p.llm ? &llm_output_ : &whisperx_output_;
      if (!p.llm)
        for (const auto& [part, out] : whisperx_by_name_)
          if (p.file_name.find(part) != std::string::npos) {
            output = &out;
            break;
          }
      r["output"] = *output;
      r["metrics"] = p.llm ? json{{"predict_time", 0.8}, {"input_token_count", 12}, {"output_token_count", 3}}
                           : json{{"predict_time", 4.25}};
    } else {
      // The error comes from the same source as the status: the file's own error for a name match,
      // otherwise the one given with the outcome. The output stays null.
      r["error"] = failing ? failing_error_ : outcome_error_;
    }
  }
  return r;
}

}  // namespace zel::fakes
