// The Word document writer: plain text in, the bytes of a minimal WordprocessingML package out.
#pragma once

#include <string>
#include <string_view>

#include "model/result.hpp"

namespace zel::package {

// One paragraph per line of `text` (CR LF and lone CR count as line ends). Characters that
// XML 1.0 forbids are dropped so the document always opens; everything else is kept.
Result<std::string> build_docx_bytes(std::string_view text);

// The text of "word/document.xml" for `text` (what build_docx_bytes stores).
std::string docx_document_xml(std::string_view text);

}  // namespace zel::package
