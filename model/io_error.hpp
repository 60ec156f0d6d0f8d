// Texts of input/output failures as the user sees them.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace zel {

// "{system message} (os error {code})", the form every I/O failure text uses.
std::string os_error_text(int code);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// The advice shown instead of the system's text when the disk is full.
inline constexpr std::string_view kDiskFullAdvice =
    "Not enough disk space. Processing many files uses temporary storage. Free space on your system drive "
    "(where temp files are stored) or try fewer files at once.";

// The text to show for an I/O failure: the disk-full advice for code 28 (ENOSPC) or a text that
// says "No space left"/"no space left", otherwise `text` unchanged. `code` is 0 for errors
// without a system code.
std::string friendly_io_error(int code, std::string_view text);
inline std::string friendly_io_error(int code) { return friendly_io_error(code, os_error_text(code)); }

}  // namespace zel
