// Saving a transcript's words: plain text, the word list as JSON text and the rendered text.
#pragma once

#include <optional>
#include <string>

#include "model/result.hpp"

namespace zel::intake {

// Checks that `raw_json` is JSON ("Invalid raw_json: {}" otherwise, without opening the
// database), then stores the three texts with a new completion time on the row of `id`; the
// rendered text defaults to the full text. An id that matches no row changes nothing.
Status update_transcript_data(const std::string& id, const std::string& full_text, const std::string& raw_json,
                              const std::optional<std::string>& rendered_text);

}  // namespace zel::intake
