// Where the audio tools write: the private temporary base, "zel_outputs", the data folder and
// transcript folders; names made unique while in use; sanitisers, error texts and number texts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "model/result.hpp"

namespace zel::audio {

namespace fs = std::filesystem;

// The program's private scratch folder (mode 0700, owned by this user) inside the system
// temporary folder, created on first use without following links.
Result<fs::path> temp_base();
// "zel_outputs" inside the temporary base, created when missing. Failures carry
// friendly_io_error's text.
Result<fs::path> outputs_dir();
// True when `p` lies inside the temporary base (the program's own scratch and outputs).
bool is_in_temp_base(const fs::path& p);

// The transcript's folder with its subfolders, created on demand; refuses ids that are not
// one plain folder name.
Result<fs::path> get_transcript_dir(const std::string& transcript_id);

// A path reserved for one call while the claim lives. When another live claim holds the
// wanted name, "_2", "_3", ... is put before the extension.
class NameClaim {
 public:
  NameClaim() = default;
  NameClaim(NameClaim&&) noexcept;
  NameClaim& operator=(NameClaim&&) noexcept;
  ~NameClaim();
  const fs::path& path() const { return path_; }

  // A name that is already on disk is passed over too (a second call in the same second would
  // otherwise write over, or on failure remove, the first call's result), unless `reuse_existing`
  // says the caller means to replace its own earlier file of that name.
  static NameClaim claim(const fs::path& dir, const std::string& stem, const std::string& ext,
                         bool reuse_existing = false);

 private:
  fs::path path_;
};

// The text to show for an input/output failure ("... (os error N)"), with the disk-full advice.
std::string friendly_io_error(const std::error_code& ec);

std::string sanitize_stem_ascii(std::string_view stem);
std::string sanitize_stem_unicode(std::string_view stem);

// Unicode white space trimmed from both ends.
std::string trim_unicode(std::string_view s);
// The path's last-component stem (its file name without the last extension), or nullopt
// when the path has no file name or it is not valid UTF-8.
std::optional<std::string> file_stem_text(const std::string& path);

// Shortest decimal text that reads back as the same double, never with an exponent
// (3 -> "3", 0.1 -> "0.1", 1e-7 -> "0.0000001").
std::string plain_number(double d);
// Exactly `decimals` decimals, correctly rounded.
std::string fixed_number(double d, int decimals);
// Shortest form with ".0" for whole values (as the debug form of a float shows it).
std::string debug_number(double d);
// Lenient decimal parse: sign, digits, fraction, exponent, inf/infinity/nan in any case.
std::optional<double> parse_decimal(std::string_view s);

int64_t unix_seconds();

}  // namespace zel::audio
