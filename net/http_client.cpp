// libcurl behind one call: a fresh handle per request, so requests share nothing.
#include "net/http_client.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "model/text.hpp"
#include "net/curl_library.hpp"

namespace zel::net {
namespace {

// The answer's body, refused past its cap: a service that answers without end fills no memory.
struct BodySink {
  // Not owned: points at the response's body in exchange, which must outlive the transfer.
  std::string* body;
  size_t cap;
  // Lets exchange tell a refused answer from other write failures, as libcurl reports both with
  // the same code.
  bool over = false;
};

// Called by libcurl for each chunk of the body. Any return value other than the chunk's byte count
// makes the transfer fail.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  // Compares with the room left instead of adding to the size, so the sum cannot overflow; the
  // difference cannot wrap because the body never grows past the cap. With a cap of 10 and 8 bytes
  // held, a chunk of 2 is taken and a chunk of 3 refused.
  if (size * n > sink->cap - sink->body->size()) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, size * n);
  return size * n;
}

// Called with one complete header line at a time, line ending included and without a terminating
// zero, hence the explicit length.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * n);
  // A new status line starts the headers of another response (100 Continue, for one).
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();
    return size * n;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers comes through here. It is skipped but reported as
  // consumed, since a smaller count would abort the transfer.
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() &&
         (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  // Copies, because libcurl's buffer is valid only during the call. Repeated names are kept in
  // order of arrival.
  headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * n;
}

// The file part is read from the caller's buffer, so the bytes are not copied into the form.
struct PartCursor {
  std::string_view data;
  // Next byte to hand out; stays between 0 and data.size().
  size_t pos;
};

// Hands out the next piece and moves the cursor. Ten bytes read through a 4-byte buffer come as 4,
// 4 and 2, and a further call returns 0, the end of the data.
size_t read_part(char* buf, size_t size, size_t n, void* user) {
  auto* c = static_cast<PartCursor*>(user);
  size_t len = std::min(size * n, c->data.size() - c->pos);
  std::copy_n(c->data.data() + c->pos, len, buf);
  c->pos += len;
  return len;
}

// Lets libcurl rewind the part when it has to send the body again. An offset equal to the size is
// accepted: the next read then returns 0.
int seek_part(void* user, curl_off_t offset, int origin) {
  auto* c = static_cast<PartCursor*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > c->data.size()) return CURL_SEEKFUNC_FAIL;
  c->pos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The deleters carry the function table because libcurl is opened at run time and there is no
// linked function to name.
struct CurlDeleter {
  const CurlLibrary* lib;
  void operator()(CURL* c) const { lib->easy_cleanup(c); }
};
struct SlistDeleter {
  const CurlLibrary* lib;
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
};
struct MimeDeleter {
  const CurlLibrary* lib;
  void operator()(curl_mime* m) const { lib->mime_free(m); }
};

// An option's value goes through a variadic call that reads a long, a curl_off_t or a pointer;
// anything else (an int) would be read wrongly, so it does not compile.
template <class T>
void set_option(const CurlLibrary* lib, CURL* h, CURLoption option, T value) {
  // For example, 0L compiles as a value and a plain 0 does not.
  static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T> ||
                std::is_null_pointer_v<T>);
  lib->easy_setopt(h, option, value);
}

// Rounds up: 1500 ms gives 2 and 1 ms gives 1. Rounding down would turn a limit below one second
// into 0, which switches libcurl's low-speed check off.
long whole_seconds_up(std::chrono::milliseconds d) { return static_cast<long>((d.count() + 999) / 1000); }

}  // namespace

Limits limits_for(RequestKind kind) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  // Answers are JSON of at most a long recording's words; tens of megabytes is ample.
  constexpr size_t kJsonAnswerBytes = size_t{64} << 20;
  switch (kind) {
    case RequestKind::Status: return {seconds(5), seconds(10), seconds(20), kJsonAnswerBytes};
    case RequestKind::Call: return {seconds(10), seconds(30), minutes(2), kJsonAnswerBytes};
    case RequestKind::Upload: return {seconds(10), seconds(60), minutes(30), kJsonAnswerBytes};
    case RequestKind::Push: return {seconds(10), seconds(60), minutes(15), kJsonAnswerBytes};
  }
  // Reached only by a value outside the cases above; it gets the same limits as Status.
  return {seconds(5), seconds(10), seconds(20), kJsonAnswerBytes};
}

// Scans in order of arrival and returns a copy of the first match, so a repeated header yields its
// first value. A header sent empty gives "", an absent one nullopt.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

// Fails as a Result when a header is malformed, libcurl cannot be opened or the form cannot be
// built. Trouble with the transfer itself is put in resp.error of a returned response. An HTTP
// status such as 404 is neither: it arrives as an ordinary answer.
Result<HttpResponse> exchange(const HttpRequest& req) {
  // A line break would end the header early and start another, and a colon in the name would move
  // the split between name and value. Checked first, before libcurl is opened.
  for (const auto& [k, v] : req.headers)
    if (has_line_break(k) || has_line_break(v) || k.find(':') != std::string::npos) return err("invalid header value");

  ZEL_TRY(lib, curl_library());
  HttpResponse resp;
  std::unique_ptr<CURL, CurlDeleter> curl(lib->easy_init(), CurlDeleter{lib});
  if (!curl) {
    // The flag is true only here, where no transfer could be started; the errors below set it to
    // false.
    resp.error = TransferError{true, {}, {}};
    return resp;
  }
  CURL* h = curl.get();
  // Zeroed so that it reads as an empty string when libcurl has no detail to add.
  char errbuf[CURL_ERROR_SIZE] = {0};

  set_option(lib, h, CURLOPT_URL, req.url.c_str());
  set_option(lib, h, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(lib, h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect is returned to the caller as the answer, with its 3xx status and Location header.
  set_option(lib, h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  set_option(lib, h, CURLOPT_NOSIGNAL, 1L);
  set_option(lib, h, CURLOPT_ERRORBUFFER, errbuf);
  BodySink sink{&resp.body, req.limits.max_answer_bytes};
  set_option(lib, h, CURLOPT_WRITEFUNCTION, on_body);
  set_option(lib, h, CURLOPT_WRITEDATA, &sink);
  // Refuses an answer by its announced length before the body is read; BodySink counts the bytes
  // for answers that announce none.
  set_option(lib, h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.limits.max_answer_bytes));
  set_option(lib, h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.limits.connect.count()));
  set_option(lib, h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.limits.total.count()));
  // Together with the next option: a transfer that stays below one byte per second for the stall
  // time is given up, however much of the total time is left.
  set_option(lib, h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set_option(lib, h, CURLOPT_LOW_SPEED_TIME, whole_seconds_up(req.limits.stall));
  set_option(lib, h, CURLOPT_HEADERFUNCTION, on_header);
  set_option(lib, h, CURLOPT_HEADERDATA, &resp.headers);
  // Bodies are in memory already; waiting for "100 Continue" only adds a delay.
  std::unique_ptr<curl_slist, SlistDeleter> headers(lib->slist_append(nullptr, "Expect:"), SlistDeleter{lib});
  // To libcurl, a name followed by a bare colon means that the header it would add by itself is
  // left out.
  for (const auto& name : req.suppressed_headers) {
    std::string line = name + ":";
    // The list is released before the append, because reset would otherwise free the old head,
    // which slist_append returns again for a list that is not empty.
    headers.reset(lib->slist_append(headers.release(), line.c_str()));
  }
  for (const auto& [k, v] : req.headers) {
    // An empty value needs libcurl's "Name;" form, which sends the header with nothing after the
    // colon; "Name:" would suppress it.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    headers.reset(lib->slist_append(headers.release(), line.c_str()));
  }
  // libcurl keeps the pointer and does not copy the list, so it has to live until the transfer is
  // over.
  set_option(lib, h, CURLOPT_HTTPHEADER, headers.get());

  // Declared after the handle and thus destroyed before it, like the header list.
  std::unique_ptr<curl_mime, MimeDeleter> mime(nullptr, MimeDeleter{lib});
  // read_part and seek_part work on this local during easy_perform, so it must stay in scope until
  // then.
  PartCursor part_cursor{req.multipart ? std::string_view(req.multipart->data) : std::string_view(), 0};
  // A file part takes precedence: with both set, req.body is not sent.
  if (req.multipart) {
    mime.reset(lib->mime_init(h));
    curl_mimepart* part = lib->mime_addpart(mime.get());
    if (!part) return err("Multipart error: cannot add part");
    const FilePart& f = *req.multipart;
    // The size is passed so that libcurl knows the part's length beforehand. The null argument is
    // the cleanup callback: the cursor is a local and needs none.
    if (lib->mime_name(part, f.field_name.c_str()) != CURLE_OK ||
        lib->mime_filename(part, f.file_name.c_str()) != CURLE_OK ||
        lib->mime_type(part, f.content_type.c_str()) != CURLE_OK ||
        lib->mime_data_cb(part, static_cast<curl_off_t>(f.data.size()), read_part, seek_part, nullptr, &part_cursor) !=
            CURLE_OK)
      return err("Multipart error: cannot build part");
    set_option(lib, h, CURLOPT_MIMEPOST, mime.get());
  } else if (req.body) {
    // The bytes are not copied, so req must stay alive through the transfer. The explicit size
    // lets the body contain zero bytes.
    set_option(lib, h, CURLOPT_POSTFIELDS, req.body->data());
    set_option(lib, h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
  }
  set_option(lib, h, CURLOPT_CUSTOMREQUEST, nullptr);
  // CUSTOMREQUEST replaces just the verb: a PUT with a body is prepared like a POST and sent as
  // "PUT". A GET with a body takes that branch too, since HTTPGET would drop the body.
  if (req.method == "GET" && !req.body && !req.multipart)
    set_option(lib, h, CURLOPT_HTTPGET, 1L);
  else if (req.method != "POST")
    set_option(lib, h, CURLOPT_CUSTOMREQUEST, req.method.c_str());

  CURLcode rc = lib->easy_perform(h);
  // Read even after a failure; it stays 0 when no response arrived.
  lib->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  char* ct = nullptr;
  // The string belongs to the handle, so it is copied before the handle is cleaned up.
  if (lib->easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) resp.content_type = ct;
  // Tested before the general case, as a chunk refused by on_body also sets rc and would otherwise
  // be reported as a mere write error.
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) {
    resp.body.clear();
    // clear alone keeps the capacity, which may be close to the cap; this asks for the memory
    // back.
    resp.body.shrink_to_fit();
    const size_t cap = req.limits.max_answer_bytes;
    // Whole multiples of 2^20 are shown in MB: the 64 << 20 of limits_for reads "64 MB", while
    // 1500000 reads "1500000 bytes".
    std::string size = cap >= (size_t{1} << 20) && cap % (size_t{1} << 20) == 0 ? fmt::format("{} MB", cap >> 20)
                                                                               : fmt::format("{} bytes", cap);
    resp.error = TransferError{false, fmt::format("the answer is larger than {}", size), {}};
  } else if (rc != CURLE_OK) {
    // Holds libcurl's general text for the code and the detail from errbuf. The status, headers
    // and partial body received so far stay in the response.
    resp.error = TransferError{false, lib->easy_strerror(rc), errbuf};
  }
  return resp;
}

std::string status_text(long status) {
  // Stays null for a code without a case below, which the last line turns into a placeholder.
  const char* phrase = nullptr;
  switch (status) {
    case 100:
      phrase = "Continue";
      break;
    case 101:
      phrase = "Switching Protocols";
      break;
    case 102:
      phrase = "Processing";
      break;
    case 200:
      phrase = "OK";
      break;
    case 201:
      phrase = "Created";
      break;
    case 202:
      phrase = "Accepted";
      break;
    case 203:
      phrase = "Non Authoritative Information";
      break;
    case 204:
      phrase = "No Content";
      break;
    case 205:
      phrase = "Reset Content";
      break;
    case 206:
      phrase = "Partial Content";
      break;
    case 207:
      phrase = "Multi-Status";
      break;
    case 208:
      phrase = "Already Reported";
      break;
    case 226:
      phrase = "IM Used";
      break;
    case 300:
      phrase = "Multiple Choices";
      break;
    case 301:
      phrase = "Moved Permanently";
      break;
    case 302:
      phrase = "Found";
      break;
    case 303:
      phrase = "See Other";
      break;
    case 304:
      phrase = "Not Modified";
      break;
    case 305:
      phrase = "Use Proxy";
      break;
    case 307:
      phrase = "Temporary Redirect";
      break;
    case 308:
      phrase = "Permanent Redirect";
      break;
    case 400:
      phrase = "Bad Request";
      break;
    case 401:
      phrase = "Unauthorized";
      break;
    case 402:
      phrase = "Payment Required";
      break;
    case 403:
      phrase = "Forbidden";
      break;
    case 404:
      phrase = "Not Found";
      break;
    case 405:
      phrase = "Method Not Allowed";
      break;
    case 406:
      phrase = "Not Acceptable";
      break;
    case 407:
      phrase = "Proxy Authentication Required";
      break;
    case 408:
      phrase = "Request Timeout";
      break;
    case 409:
      phrase = "Conflict";
      break;
    case 410:
      phrase = "Gone";
      break;
    case 411:
      phrase = "Length Required";
      break;
    case 412:
      phrase = "Precondition Failed";
      break;
    case 413:
      phrase = "Payload Too Large";
      break;
    case 414:
      phrase = "URI Too Long";
      break;
    case 415:
      phrase = "Unsupported Media Type";
      break;
    case 416:
      phrase = "Range Not Satisfiable";
      break;
    case 417:
      phrase = "Expectation Failed";
      break;
    case 418:
      phrase = "I'm a teapot";
      break;
    case 421:
      phrase = "Misdirected Request";
      break;
    case 422:
      phrase = "Unprocessable Entity";
      break;
    case 423:
      phrase = "Locked";
      break;
    case 424:
      phrase = "Failed Dependency";
      break;
    case 426:
      phrase = "Upgrade Required";
      break;
    case 428:
      phrase = "Precondition Required";
      break;
    case 429:
      phrase = "Too Many Requests";
      break;
    case 431:
      phrase = "Request Header Fields Too Large";
      break;
    case 451:
      phrase = "Unavailable For Legal Reasons";
      break;
    case 500:
      phrase = "Internal Server Error";
      break;
    case 501:
      phrase = "Not Implemented";
      break;
    case 502:
      phrase = "Bad Gateway";
      break;
    case 503:
      phrase = "Service Unavailable";
      break;
    case 504:
      phrase = "Gateway Timeout";
      break;
    case 505:
      phrase = "HTTP Version Not Supported";
      break;
    case 506:
      phrase = "Variant Also Negotiates";
      break;
    case 507:
      phrase = "Insufficient Storage";
      break;
    case 508:
      phrase = "Loop Detected";
      break;
    case 510:
      phrase = "Not Extended";
      break;
    case 511:
      phrase = "Network Authentication Required";
      break;
    default:
      break;
  }
  // The number is kept in either case: 404 gives "404 Not Found", 599 gives "599 <unknown status
  // code>".
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

}  // namespace zel::net
