// Long escaped strings taken out of a part of a long list before the page's engine parses it.
//
// The engine's JSON parser reads a string with escapes a character at a time through a growing
// buffer: a transcript's stored words (a megabyte of JSON text kept as one string, a quote escaped
// every few bytes) cost it several times what the same bytes cost unescaped. The page's module
// instead decodes such strings itself, hands the engine the rest of the part with `null` in their
// places, and puts each string in its place afterwards: the value is the one the engine's parse of
// the whole part gives. Only the members of the part's top-level objects are taken out, and only
// where putting them back cannot differ from that parse (see lift_long_strings); anything else stays
// in the text for the engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel::desktop {

// From this length of its text on, a string with escapes is decoded by the module.
inline constexpr std::size_t kLongString = std::size_t{16} << 10;

// One string taken out: the member `key` of the part's element number `element` (from 0).
struct LongString {
  std::size_t element = 0;
  std::string key;
  std::string_view text;  // decoded, UTF-8 as it stood in the reply; in `texts` (below)
};

// For `line`, the inside of an array (elements separated by commas): fills `rest` with the line
// whose long escaped member strings are `null`, and `taken` with them, in the order they stand.
// False, with `rest` and `taken` to be ignored, when nothing was taken out or the line is to go to
// the engine as it stands: a line the module does not follow to its end (the engine then reports
// what is wrong with it), an object whose keys repeat or are escaped, a "__proto__" member.
// A string whose escapes name a lone surrogate, or whose decoded text is not UTF-8, stays in the
// text. The decoded strings are kept in `texts`, which their views point into until its next use.
// `from` is kLongString but for tests.
bool lift_long_strings(std::string_view line, std::string& rest, std::vector<LongString>& taken, std::string& texts,
                       std::size_t from = kLongString);

}  // namespace zel::desktop
