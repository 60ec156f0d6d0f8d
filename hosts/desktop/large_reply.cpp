// Long replies kept for the page to read through the scheme, rewritten into parts as they are read.
#include "hosts/desktop/large_reply.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zel::desktop {

void ReplyParts::rewrite(char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char& c = data[i];
    ++since_break_;
    if (in_string_) {
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        in_string_ = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '[':
      case '{':
        if (depth_++ == 0 && c == '[') c = '\n';
        break;
      case ']':
      case '}':
        if (--depth_ == 0 && c == ']') c = '\n';
        break;
      case ',':
        if (depth_ == 1 && since_break_ >= kPartBytes) {
          c = '\n';
          since_break_ = 0;
        }
        break;
      case '\n':
      case '\r':
        c = ' ';
        break;
      default:
        break;
    }
  }
}

namespace {

bool starts_an_array(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '[';
}

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

LargeReply::LargeReply(std::string body) : body_(std::move(body)), size_(body_.size()), parts_(starts_an_array(body_)) {
  // The first whole page of the text.
  const auto base = reinterpret_cast<std::uintptr_t>(body_.data());
  release_from_ = (base + page_size() - 1) / page_size() * page_size() - base;
}

std::size_t LargeReply::read(char* out, std::size_t n) {
  n = std::min(n, size_ - at_);
  if (n == 0) return 0;
  std::memcpy(out, body_.data() + at_, n);
  if (parts_) rewriter_.rewrite(out, n);
  at_ += n;
  // Whole pages of the text that lie behind the reading point are handed back to the system; what
  // they held is never read again, and the string's own bookkeeping sits before its first byte, on
  // a page that is never handed back. Done a few megabytes at a time, to keep the calls few.
  constexpr std::size_t kReleaseStep = std::size_t{4} << 20;
  if (at_ >= release_from_ + kReleaseStep || at_ == size_) {
    const auto base = reinterpret_cast<std::uintptr_t>(body_.data());
    const std::uintptr_t from = base + release_from_;
    const std::uintptr_t to = (base + at_) / page_size() * page_size();
    if (to > from) {
      madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
      release_from_ = to - base;
    }
  }
  return n;
}

const LargeReply& LargeReplies::keep(std::string token, std::string body) {
  auto& kept = kept_[std::move(token)];
  kept = std::make_unique<LargeReply>(std::move(body));
  return *kept;
}

std::unique_ptr<LargeReply> LargeReplies::take(std::string_view token) {
  auto it = kept_.find(token);
  if (it == kept_.end()) return nullptr;
  auto reply = std::move(it->second);
  kept_.erase(it);
  return reply;
}

std::optional<std::string_view> reply_token(std::string_view path) {
  if (!path.starts_with(kReplyPath)) return std::nullopt;
  auto token = path.substr(kReplyPath.size());
  if (token.size() != 32 || token.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return token;
}

}  // namespace zel::desktop
