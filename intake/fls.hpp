// FLS log-note files: the tagged text that accompanies a court recording, read into case details.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/json.hpp"
#include "model/result.hpp"

namespace zel::intake {

struct FlsMetadata {
  std::optional<std::string> case_number;  // the files carry none; kept for the answer's shape
  std::optional<std::string> magistrate;
  std::optional<std::string> prosecutor;
  std::optional<std::string> clerk;
  std::optional<std::string> monitor;
  std::optional<std::string> location;
  std::optional<std::string> session_date;
  std::optional<std::string> matter;
  std::vector<std::string> charges;
  std::optional<std::string> recorded_at;
};

// The trimmed content of the leftmost element `<tag ...>content</tag>` (content may span lines).
std::optional<std::string> extract_fls_tag(std::string_view text, std::string_view tag);

// Case details of a log-note text that has already been read.
FlsMetadata parse_fls_text(std::string_view text);

// Reads the file as UTF-8 and parses it; "Failed to read FLS file: {}" when it cannot be read.
Result<FlsMetadata> parse_fls_file(const std::string& path);

// The command's answer: all ten keys (absent values as null), in ascending key order.
json::Value fls_metadata_to_json(const FlsMetadata& m);

}  // namespace zel::intake
