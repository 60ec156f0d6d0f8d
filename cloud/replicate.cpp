// The prediction-service client. Every call reads the settings, makes its own requests and keeps
// nothing; tokens go only into the Authorization header and never into a log line or error text.
#include "cloud/replicate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/http_client.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/text.hpp"
#include "net/curl_library.hpp"

namespace zel::cloud {
namespace {

// Talks to the prediction service over HTTP: uploads a file, starts and reads speech predictions,
// and runs a language model by creating a prediction and polling it until it ends. Each request
// function reads the settings, picks a token, builds a request on the client's base address and
// sends it through perform. A transfer failure, a status outside 200 to 299 and an unreadable body
// come back as separate error texts, except that the poll loop retries on a bad status.
// replicate_base_url chooses the address, and base_url_allowed accepts plain http only for
// loopback hosts.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  // An IPv6 host in a URL stands in brackets, which inet_pton does not accept: "[::1]" becomes
  // "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string h(host);
  in_addr v4{};
  // The address is in network byte order, so it is swapped before the top byte is taken:
  // 0x7F000001 >> 24 is 127. The whole 127 block therefore counts as loopback.
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // Other names are not looked up, so a name that would resolve to this machine is still refused.
  return false;
}

std::string auth_value(const std::string& token) { return "Token " + token; }

// x-request-id of a successful answer, when every byte is a tab or visible ASCII.
std::optional<std::string> request_id_of(const HttpResponse& r) {
  auto v = r.header("x-request-id");
  if (!v) return std::nullopt;
  for (unsigned char ch : *v)
    if (ch != '\t' && (ch < 0x20 || ch > 0x7E)) return std::nullopt;
  return v;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Model names are "owner/name": each part is its own segment.
std::string encode_model_path(std::string_view model) {
  std::string out;
  size_t i = 0;
  while (true) {
    // Encoding the whole name at once would turn its slash into %2F. A name without a slash is
    // encoded as one segment.
    size_t slash = model.find('/', i);
    out += encode_path_segment(model.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
    if (slash == std::string_view::npos) break;
    out += '/';
    i = slash + 1;
  }
  return out;
}

// The last component of a path, a trailing separator ignored; none for "", "/" and "..".
std::optional<std::string> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b.wav/" has lost its last slash by now and gives "b.wav". A lone "/" is kept by the loop
  // above, so the name after it is empty and the result is none.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  if (name == ".") return std::nullopt;
  return std::string(name);
}

Result<ReplicatePrediction> read_prediction(const HttpResponse& r) {
  auto p = replicate_prediction_from_json(r.body);
  if (!p) return err(fmt::format("Invalid JSON: {}", p.error()));
  ReplicatePrediction out = p.take();
  // An id in the body wins; the header only fills a gap.
  if (!out.requestId) out.requestId = request_id_of(r);
  return out;
}

// A missing key, a value of another type and a value that is not an object all give nothing, so
// callers need no checks of their own.
std::optional<std::string> text_member(const json::Value& v, const char* key) {
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Unlike text_member this accepts any type, but null counts as absent.
std::optional<json::Value> value_member(const json::Value& v, const char* key) {
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end() && !it->is_null()) return *it;
  }
  return std::nullopt;
}

}  // namespace

PollClock PollClock::real() {
  // The steady clock does not jump when the system time is set, so the poll deadline keeps its
  // length.
  return PollClock{[] { return std::chrono::steady_clock::now(); },
                   [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

bool base_url_allowed(std::string_view url) {
  // Parsed by the same library that will connect, so the host checked is the host reached.
  // Without the library no address is allowed, and the request itself says why.
  auto lib = net::curl_library();
  if (!lib) return false;
  const net::CurlLibrary* c = *lib;
  // The handle is released by the cleanup function of the same loaded library that made it, on
  // every return path.
  std::unique_ptr<CURLU, decltype(c->url_cleanup)> u(c->url(), c->url_cleanup);
  // The copy supplies the terminating zero that a string_view may lack. With no flags set, an
  // address without a scheme is an error instead of being guessed.
  if (!u || c->url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  // Copies the part out and frees libcurl's string at once. An absent part and a failed read both
  // give nothing.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* v = nullptr;
    if (c->url_get(u.get(), which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    std::string out(v);
    c->free(v);
    return out;
  };
  // Requests append paths such as "/v1/files" to this address. After a query or fragment that path
  // would become part of it and never reach the server as a path.
  if (part(CURLUPART_QUERY) || part(CURLUPART_FRAGMENT) || part(CURLUPART_USER) || part(CURLUPART_PASSWORD))
    return false;
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  if (*scheme == "https") return true;
  if (*scheme == "http") return is_loopback_host(*host);
  return false;
}

std::string replicate_base_url() {
  const char* env = std::getenv(std::string(kBaseUrlEnv).c_str());
  // An empty variable counts as unset and gives no warning.
  if (env && *env) {
    std::string_view v(env);
    if (base_url_allowed(v)) {
      std::string out(v);
      while (!out.empty() && out.back() == '/') out.pop_back();
      return out;
    }
    spdlog::warn("{} ignored: only https addresses or loopback hosts are used", kBaseUrlEnv);
  }
  return std::string(kReplicateBaseUrl);
}

std::string encode_path_segment(std::string_view s) {
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  std::string out;
  // The bytes are read as unsigned because isalnum is undefined for negative values. Text is
  // encoded byte by byte, so a space becomes %20 and "é" in UTF-8 becomes %C3%A9.
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') out.push_back(static_cast<char>(ch));
    else out += fmt::format("%{:02X}", ch);
  }
  return out;
}

// Sends the file as one multipart field and returns the "get" address from the answer. The token
// is checked before the file is read, so a missing token costs no disk work.
Result<std::string> upload_file_to_replicate(const ReplicateClient& c, const std::string& file_path) {
  spdlog::info("Uploading file to Replicate: {}", file_path);
  ZEL_TRY(settings, c.settings());
  if (!settings.replicate_token) return err("Replicate token not configured");
  // The whole file is held in memory, then handed to the request by take() below.
  auto data = read_file(file_path);
  if (!data) return err(fmt::format("Failed to read file: {}", data.error()));
  // The name travels in the multipart header, so a path with no usable last part, or one that is
  // not UTF-8, is refused before sending.
  auto name = last_component(file_path);
  if (!name || !is_valid_utf8(*name)) return err("Invalid file name");

  HttpRequest req;
  req.method = "POST";
  req.url = c.base_url + "/v1/files";
  req.headers = {{"Authorization", auth_value(*settings.replicate_token)}};
  req.multipart = FilePart{"content", *name, "application/octet-stream", data.take()};
  req.limits = net::limits_for(net::RequestKind::Upload);
  auto resp = perform(req);
  if (!resp) return err(fmt::format("HTTP error: {}", resp.error()));
  if (!is_success(resp->status))
    return err(fmt::format("File upload failed: {} - {}", status_text(resp->status), resp->body));
  auto urls = json::from_text<UrlsResp>(resp->body);
  if (!urls) return err(fmt::format("Invalid JSON: {}", urls.error()));
  return urls->urls.get;
}

Result<ReplicatePrediction> create_replicate_prediction(const ReplicateClient& c, const CreatePredictionArgs& a) {
  ZEL_TRY(settings, c.settings());
  std::string token;
  // A token passed with the call wins over the stored one; an empty string means none was passed.
  // With neither, the call fails before any request.
  if (!a.apiToken.empty()) token = a.apiToken;
  else if (settings.replicate_token) token = *settings.replicate_token;
  else return err("Replicate token not configured");
  // This token is optional: when both sources lack it, an empty string is sent.
  std::string hf = !a.hfToken.empty() ? a.hfToken : settings.hf_token.value_or("");

  spdlog::info("Creating Replicate prediction for: {}", a.audioUrl);
  // Only the audio address, the access token and the prompt vary between calls; the other options
  // are fixed here.
  json::Value input = {
      {"align_output", true},
      {"audio_file", a.audioUrl},
      {"batch_size", 2},
      {"debug", false},
      {"diarization", true},
      {"huggingface_access_token", hf},
      {"initial_prompt", a.prompt},
      {"language", "en"},
      {"language_detection_max_tries", 5},
      {"language_detection_min_prob", 0},
      {"temperature", 0},
      {"vad_offset", 0.363},
      {"vad_onset", 0.5},
  };
  json::Value body = {{"input", std::move(input)}, {"version", a.modelVersion}};
  // Without a webhook address neither key appears in the body. With one, the filter asks for a
  // notice on completion only.
  if (a.webhookUrl) {
    body["webhook"] = *a.webhookUrl;
    body["webhook_events_filter"] = json::Value::array({"completed"});
  }

  HttpRequest req;
  req.method = "POST";
  req.url = c.base_url + "/v1/predictions";
  req.headers = {{"Authorization", auth_value(token)}, {"Content-Type", "application/json"}};
  req.body = json::write(body);
  req.limits = net::limits_for(net::RequestKind::Call);
  auto resp = perform(req);
  if (!resp) return err(fmt::format("HTTP error: {}", resp.error()));
  if (!is_success(resp->status))
    return err(fmt::format("Replicate API error: {} - {}", status_text(resp->status), resp->body));
  return read_prediction(*resp);
}

Result<ReplicatePrediction> get_replicate_prediction(const ReplicateClient& c, const std::string& prediction_id) {
  spdlog::info("Getting Replicate prediction: {}", prediction_id);
  ZEL_TRY(settings, c.settings());
  if (!settings.replicate_token) return err("Replicate token not configured");
  HttpRequest req;
  // The id is encoded so that a slash in it stays inside the segment: "a/b" becomes "a%2Fb". No
  // method is set, which leaves the request's default.
  req.url = c.base_url + "/v1/predictions/" + encode_path_segment(prediction_id);
  req.headers = {{"Authorization", auth_value(*settings.replicate_token)}};
  req.limits = net::limits_for(net::RequestKind::Call);
  auto resp = perform(req);
  if (!resp) return err(fmt::format("HTTP error: {}", resp.error()));
  if (!is_success(resp->status))
    return err(fmt::format("Prediction fetch failed: {} - {}", status_text(resp->status), resp->body));
  return read_prediction(*resp);
}

// Creates the prediction, then polls once per interval until it succeeds, fails, is canceled or
// runs past the deadline. The caller's thread is blocked for all that time.
Result<LlmRunResult> run_replicate_llm(const ReplicateClient& c, const LlmArgs& a) {
  ZEL_TRY(settings, c.settings());
  if (!settings.replicate_token) return err("Replicate token not configured. Add one in Settings \xE2\x86\x92 API Tokens.");
  const std::string auth = auth_value(*settings.replicate_token);
  std::string model = a.modelVersion ? *a.modelVersion : std::string(kDefaultLlmModel);
  json::Value body = {{"input",
                       {{"max_tokens", 16384},
                        {"prompt", a.userText},
                        {"system_prompt", a.systemPrompt},
                        {"temperature", 0.1},
                        {"top_p", 0.9}}}};
  spdlog::info("[run_replicate_llm] Creating LLM prediction via model {} ({} chars of input)", model,
               a.userText.size());

  HttpRequest create;
  create.method = "POST";
  // The model is named in the path, so the body carries only the input, unlike
  // create_replicate_prediction, which sends a version.
  create.url = c.base_url + "/v1/models/" + encode_model_path(model) + "/predictions";
  create.headers = {{"Authorization", auth}, {"Content-Type", "application/json"}};
  create.body = json::write(body);
  create.limits = net::limits_for(net::RequestKind::Call);
  auto created = perform(create);
  if (!created) return err(fmt::format("HTTP error creating prediction: {}", created.error()));
  if (!is_success(created->status))
    return err(fmt::format("Replicate API error ({}): {}", status_text(created->status), created->body));
  // Taken from the create answer and kept for the result; the poll answers' ids are not used.
  std::optional<std::string> request_id = request_id_of(*created);
  auto created_json = json::parse(created->body);
  if (!created_json) return err(fmt::format("Invalid JSON from create: {}", created_json.error()));
  auto id = text_member(*created_json, "id");
  if (!id) return err("No prediction id in response");
  spdlog::info("[run_replicate_llm] Prediction created: {}", *id);

  // The time starts once the create answer has been read, so a slow create does not shorten the
  // polling.
  const auto deadline = c.clock.now() + kLlmDeadline;
  HttpRequest poll;
  poll.url = c.base_url + "/v1/predictions/" + encode_path_segment(*id);
  poll.headers = {{"Authorization", auth}};
  poll.limits = net::limits_for(net::RequestKind::Call);
  json::Value last;
  while (true) {
    // The check comes before the sleep, so a last poll can start slightly late: a check at 299.5 s
    // passes, the sleep ends at 300.5 s, and a success found then still counts.
    if (c.clock.now() > deadline) return err("LLM prediction timed out after 5 minutes");
    c.clock.sleep(kLlmPollInterval);
    auto resp = perform(poll);
    if (!resp) return err(fmt::format("Poll HTTP error: {}", resp.error()));
    // A bad status is taken as passing and retried until the deadline, while a failed transfer or
    // malformed JSON ends the run.
    if (!is_success(resp->status)) continue;
    auto parsed = json::parse(resp->body);
    if (!parsed) return err(fmt::format("Poll JSON error: {}", parsed.error()));
    // Kept outside the loop because the output and the details of the result are read from the
    // final answer.
    last = parsed.take();
    auto status = text_member(last, "status");
    // An answer without a text status, or with one not named below, leads to another round.
    if (!status) continue;
    if (*status == "succeeded") break;
    if (*status == "failed" || *status == "canceled")
      return err(fmt::format("LLM prediction {}: {}", *status, text_member(last, "error").value_or("Unknown error")));
  }

  std::string text;
  // The loop ends only after a status was found in this value, so it is known to be an object
  // here.
  auto output = last.find("output");
  if (output != last.end() && output->is_string()) {
    text = output->get<std::string>();
  } else if (output != last.end() && output->is_array()) {
    // Output may arrive in pieces, joined without separators: ["Hel", "lo"] gives "Hello". Pieces
    // that are not text are skipped, and an empty array gives an empty text, not an error.
    for (const auto& piece : *output)
      if (piece.is_string()) text += piece.get<std::string>();
  } else {
    return err("Unexpected output format from LLM");
  }
  spdlog::info("[run_replicate_llm] Prediction succeeded ({} chars)", text.size());

  LlmRunResult r;
  r.text = std::move(text);
  r.predictionId = *id;
  // These details are optional: one that is missing or of the wrong type stays empty and does not
  // fail a finished run.
  r.metrics = value_member(last, "metrics");
  r.usage = value_member(last, "usage");
  r.predictionStatus = text_member(last, "status");
  r.predictionCreatedAt = text_member(last, "created_at");
  r.predictionStartedAt = text_member(last, "started_at");
  r.predictionCompletedAt = text_member(last, "completed_at");
  r.predictionError = text_member(last, "error");
  r.requestId = request_id;
  r.model = model;
  return r;
}

}  // namespace zel::cloud
