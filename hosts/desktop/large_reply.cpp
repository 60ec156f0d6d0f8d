// Long replies kept for the page to read through the scheme, rewritten into parts as they are read.
#include "hosts/desktop/large_reply.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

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

struct SocketReply::State {
  int fd = -1;
  int wait_ms = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pieces;
  bool ended = false;
  std::optional<std::string> error;
  bool gone = false;  // the reader went away: nothing more is sent or kept

  // All of `data`, waiting for room; false when the reader went away or stopped reading.
  bool send_all(const char* data, std::size_t n) const {
    for (std::size_t sent = 0; sent < n;) {
      ssize_t k = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k > 0) {
        sent += static_cast<std::size_t>(k);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, wait_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
    return true;
  }

  void run() {
    // The pieces are whole elements of one array (see ReplySource): the bracket that opens it and
    // the comma before each piece become line feeds, and so does the bracket that closes it, which
    // is the last byte of the last piece. That byte is held back until the next piece or the end
    // shows which it is; nothing else of the text needs reading.
    bool first = true;
    std::optional<char> held;
    bool ok = true;
    for (;;) {
      std::string piece;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return !pieces.empty() || ended; });
        if (pieces.empty()) break;
        piece = std::move(pieces.front());
        pieces.pop_front();
      }
      if (piece.empty()) continue;
      if (piece[0] == (first ? '[' : ',')) piece[0] = '\n';
      first = false;
      // The held byte goes on its own: put before the piece, it would move the whole piece.
      ok = !held || send_all(&*held, 1);
      held = piece.back();
      ok = ok && send_all(piece.data(), piece.size() - 1);
      if (!ok) break;
    }
    if (ok) {
      std::string tail = "\n.\n";
      {
        std::lock_guard lk(mu);
        if (error) {
          std::string text = *error;
          std::replace(text.begin(), text.end(), '\n', ' ');  // an error text is one line
          tail = "\n!" + text + "\n";
        } else if (held == ']') {
          held = '\n';
        }
      }
      if (held) tail.insert(tail.begin(), *held);
      send_all(tail.data(), tail.size());
    }
    {
      std::lock_guard lk(mu);
      gone = true;
      pieces.clear();
    }
    ::close(fd);
  }
};

SocketReply::SocketReply(int fd, int wait_ms) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->wait_ms = wait_ms;
  std::thread([state = state_] { state->run(); }).detach();
}

SocketReply::~SocketReply() { end(std::nullopt); }

bool SocketReply::piece(std::string text) {
  {
    std::lock_guard lk(state_->mu);
    if (state_->gone || state_->ended) return false;
    state_->pieces.push_back(std::move(text));
  }
  state_->cv.notify_one();
  return true;
}

void SocketReply::end(std::optional<std::string> error) {
  {
    std::lock_guard lk(state_->mu);
    if (state_->ended) return;
    state_->ended = true;
    state_->error = std::move(error);
  }
  state_->cv.notify_one();
}

std::optional<std::string_view> reply_token(std::string_view path) {
  if (!path.starts_with(kReplyPath)) return std::nullopt;
  auto token = path.substr(kReplyPath.size());
  if (token.size() != 32 || token.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return token;
}

}  // namespace zel::desktop
