// Word document writer over the ZIP writer.
#include "package/docx.hpp"

#include <fmt/format.h>

#include "model/text.hpp"
#include "package/zip.hpp"

namespace zel::package {

namespace {

// Plain text becomes a four-part ZIP archive built in memory. One path normalises the line ends,
// escapes each line and wraps it in a paragraph between a fixed head and tail; the other writes
// three constant parts and then that document through the ZIP writer. The part names appear both
// in the constants and in the entry names, so the two must change together. The bytes are handed
// out only after the archive has been finished.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The Default for "xml" alone would label the main document as generic XML; the Override gives
// that one part its Word type.
constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
    "  <Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
    "</Types>";

// The target is relative to the package root and must equal the entry name "word/document.xml",
// since a reader finds the document through this relationship.
constexpr std::string_view kPackageRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    "  <Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>\n"
    "</Relationships>";

constexpr std::string_view kDocumentRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

constexpr std::string_view kDocumentHead =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
    "  <w:body>\n"
    "    ";

// Lengths are in twentieths of a point, 1440 to the inch: 12240 by 15840 is 8.5 by 11 inches, with
// one-inch margins.
constexpr std::string_view kDocumentTail =
    "\n"
    "    <w:sectPr>\n"
    "      <w:pgSz w:w=\"12240\" w:h=\"15840\"/>\n"
    "      <w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" "
    "w:footer=\"708\" w:gutter=\"0\"/>\n"
    "      <w:cols w:space=\"708\"/>\n"
    "      <w:docGrid w:linePitch=\"360\"/>\n"
    "    </w:sectPr>\n"
    "  </w:body>\n"
    "</w:document>";

// The gaps are deliberate: most control characters, the surrogates D800 to DFFF, and FFFE and FFFF
// fall outside the ranges.
bool xml_allowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends one line, escaped, without the characters XML 1.0 forbids (and without bytes that
// are not UTF-8, which no XML reader accepts either).
void append_escaped_line(std::string& out, std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    const Utf8Char u = decode_utf8(line, i);
    if (!u.valid) {
      // Skipping a single byte lets decoding resume at the next one: in FF C3 20 the first two
      // bytes are dropped and the space survives.
      ++i;
      continue;
    }
    const char32_t c = u.cp;
    const size_t len = u.len;
    if (xml_allowed(c)) {
      // Quotes stay as they are because the result is only used as element content, never inside
      // an attribute.
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out.append(line.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

std::string docx_document_xml(std::string_view text) {
  // Every line end becomes one LF first, so the loop below splits on a single character. CR CR LF
  // turns into two LFs and hence three paragraphs.
  std::string norm;
  norm.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      norm.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      norm.push_back(text[i]);
    }
  }
  std::string out(kDecl);
  out += kDocumentHead;
  size_t start = 0;
  // Runs at least once, so empty text still gives a paragraph. After a final LF, start equals the
  // size, which substr accepts, and one last empty line is written.
  for (;;) {
    size_t nl = norm.find('\n', start);
    std::string_view line = std::string_view(norm).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += "<w:p><w:r><w:t xml:space=\"preserve\">";
    size_t before = out.size();
    append_escaped_line(out, line);
    // Comparing output sizes catches both an empty line and one whose characters were all dropped;
    // either gets a single space.
    if (out.size() == before) out.push_back(' ');
    out += "</w:t></w:r></w:p>";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  out += kDocumentTail;
  return out;
}

Result<std::string> build_docx_bytes(std::string_view text) {
  MemoryOutput out;
  ZipWriterOptions opt;
  opt.time = dos_date_time_now();
  ZipWriter zip(out, opt);
  // Both message texts are format strings chosen at run time, so the compiler cannot check them;
  // each may hold one placeholder at most, or fmt throws.
  auto part = [&](std::string_view name, std::string_view body, std::string_view start_text,
                  std::string_view write_text) -> Status {
    if (auto s = zip.start_entry(name); !s) return err(fmt::format(fmt::runtime(start_text), s.error()));
    std::string content(kDecl);
    content += body;
    if (auto s = zip.write(content); !s) return err(fmt::format(fmt::runtime(write_text), s.error()));
    return {};
  };
  ZEL_CHECK(part("[Content_Types].xml", kContentTypes, "Failed to write [Content_Types].xml: {}",
                 "Failed to write content types: {}"));
  ZEL_CHECK(part("_rels/.rels", kPackageRels, "Failed to write _rels/.rels: {}",
                 "Failed to write package relationships: {}"));
  ZEL_CHECK(part("word/_rels/document.xml.rels", kDocumentRels, "Failed to write document relationships: {}",
                 "Failed to write document rels payload: {}"));
  // Not sent through the helper above, which would put a second XML declaration in front of the
  // one this text already has.
  std::string doc = docx_document_xml(text);
  if (auto s = zip.start_entry("word/document.xml"); !s)
    return err(fmt::format("Failed to write word/document.xml: {}", s.error()));
  if (auto s = zip.write(doc); !s) return err(fmt::format("Failed to write document payload: {}", s.error()));
  if (auto s = zip.finish(); !s) return err(fmt::format("Failed to finalize docx archive: {}", s.error()));
  return std::move(out.bytes());
}

}  // namespace zel::package
