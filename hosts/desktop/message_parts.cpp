/*
 * Gathers messages sent in interleaved parts: feed appends an accepted part's text under its
 * token, and drop forgets a token in both open_ and order_, which must list the same tokens.
 */
#include "hosts/desktop/message_parts.hpp"

#include <algorithm>

namespace zel::desktop {

void MessageParts::drop(const std::string& token) {
  auto it = open_.find(token);
  if (it == open_.end()) return;
  held_ -= it->second.size();
  open_.erase(it);
  order_.erase(std::remove(order_.begin(), order_.end(), token), order_.end());
}

MessageParts::Outcome MessageParts::feed(std::string_view text) {
  if (text.empty() || (text[0] != '\x01' && text[0] != '\x02')) return {};
  const char mark = text[0];
  // The next matching mark ends the token, so the text may itself hold marks: "\x01a\x01{" gives
  // end 2, token "a" and piece "{".
  const auto end = text.find(mark, 1);
  if (end == std::string_view::npos || end == 1 || end - 1 > kMaxToken) return {Kind::Invalid, {}};
  std::string token(text.substr(1, end - 1));
  const std::string_view piece = text.substr(end + 1);
  if (!open_.count(token)) {
    while (open_.size() >= kMaxOpen && !order_.empty()) drop(order_.front());
    open_[token];
    order_.push_back(token);
  }
  if (held_ + piece.size() > kMaxBytes) {
    // The token's earlier parts go too, so a later part under it starts a new message.
    drop(token);
    return {Kind::Invalid, {}};
  }
  std::string& held = open_[token];
  held.append(piece);
  held_ += piece.size();
  if (mark == '\x01') return {Kind::Held, {}};
  Outcome out{Kind::Complete, std::move(held)};
  held.clear();
  drop(token);
  return out;
}

}  // namespace zel::desktop
