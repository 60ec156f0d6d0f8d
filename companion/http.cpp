// libcurl client of the companion service.
#include "companion/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "model/text.hpp"

namespace zel::companion {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

bool header_safe(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& req) {
  global_init();
  if (req.bearer && !header_safe(*req.bearer)) return err("the API key holds characters that cannot be sent in a header");
  CURL* h = curl_easy_init();
  if (!h) return err("could not create an HTTP client");
  HttpResponse resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  // Only the headers the service expects; curl's own Accept and Expect are switched off.
  headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");
  std::string auth;
  if (req.bearer) {
    auth = "Authorization: Bearer " + *req.bearer;
    headers = curl_slist_append(headers, auth.c_str());
  }
  if (req.json_body) headers = curl_slist_append(headers, "Content-Type: application/json");

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
  if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    static const std::string kEmpty;
    const std::string& b = req.json_body ? *req.json_body : kEmpty;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(b.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, b.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  char* ct = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) resp.content_type = ct;
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? fmt::format("{}: {}", curl_easy_strerror(rc), errbuf) : curl_easy_strerror(rc);
    if (resp.status == 0) return err(text);
    resp.body_error = text;  // the status and headers arrived, the body did not
  }
  return resp;
}

std::string decode_body_text(const std::string& body, const std::string& content_type) {
  std::string ct = lower(content_type);
  size_t at = ct.find("charset=");
  std::string charset;
  if (at != std::string::npos) {
    charset = ct.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; "));
    charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
  }
  if (charset == "iso-8859-1" || charset == "latin1") {
    std::string out;
    for (unsigned char c : body) {
      if (c < 0x80) {
        out.push_back(char(c));
      } else {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }
  return to_utf8_lossy(body);
}

}  // namespace zel::companion
