// The Word writer: the parts, their XML, and a round trip through LibreOffice when it is there.
#include "package/docx.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "package/zip.hpp"
#include "tests/temp_dir.hpp"

namespace zel::package {
namespace {

// Checks the writer at three depths: the paragraph XML for awkward input, the exact document and
// archive contents, and a conversion by LibreOffice where it is installed. The expected strings
// are spelled out here, the declaration included, rather than shared with the writer, so a changed
// constant there fails a test. Two small helpers cut the paragraphs out of a document and build
// the expected ones.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Cuts out what lies between the fixed head and the section properties. Text cannot fake the end
// mark, because its "<" is escaped. The fallback string matches no expected value, so a changed
// layout fails the comparison instead of going unnoticed.
std::string paragraphs_of(const std::string& doc) {
  const std::string open = "  <w:body>\n    ";
  size_t a = doc.find(open);
  size_t b = doc.find("\n    <w:sectPr>");
  if (a == std::string::npos || b == std::string::npos) return "<layout broken>";
  return doc.substr(a + open.size(), b - a - open.size());
}

// Does no escaping of its own: callers pass the text as it should appear in the XML.
std::string p(std::string_view t) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(t) + "</w:t></w:r></w:p>"; }

TEST(Docx, OneParagraphPerLineEscapedAndCleaned) {
  struct Case {
    std::string text;
    std::string paragraphs;
  };
  // Four line ends give five paragraphs, the last holding a space. EF BF BE and EF BF BF are
  // well-formed UTF-8 for U+FFFE and U+FFFF, so they test the XML rule, while FF and C3 test the
  // decoder. The NUL is appended as a separate string because a literal would end at it.
  const Case cases[] = {
      {"", p(" ")},
      {"a\r\nb\rc\nd\n", p("a") + p("b") + p("c") + p("d") + p(" ")},
      {"\r\r\n", p(" ") + p(" ") + p(" ")},
      {"x < y & z > w", p("x &lt; y &amp; z &gt; w")},
      {"\"quoted\" and 'single'", p("\"quoted\" and 'single'")},
      {"   ", p("   ")},
      {"tab\there", p("tab\there")},
      {"bell\x07 vt\x0b nul" + std::string(1, '\0') + "!", p("bell vt nul!")},
      {"\x01\x02", p(" ")},
      {"keep é 名 😀 drop \xef\xbf\xbe\xef\xbf\xbf", p("keep é 名 😀 drop ")},
      {"bad \xff\xc3 bytes", p("bad  bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(paragraphs_of(docx_document_xml(c.text)), c.paragraphs);
  }
}

TEST(Docx, DocumentLayoutIsExact) {
  // Compared as a whole, so the indentation counts too: paragraphs follow each other with nothing
  // between them, and the line break comes only before the section properties.
  const std::string expected = std::string(kDecl) +
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
      "  <w:body>\n"
      "    " + p("one") + p("two") + "\n"
      "    <w:sectPr>\n"
      "      <w:pgSz w:w=\"12240\" w:h=\"15840\"/>\n"
      "      <w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/>\n"
      "      <w:cols w:space=\"708\"/>\n"
      "      <w:docGrid w:linePitch=\"360\"/>\n"
      "    </w:sectPr>\n"
      "  </w:body>\n"
      "</w:document>";
  EXPECT_EQ(docx_document_xml("one\ntwo"), expected);
}

TEST(Docx, ArchiveHoldsTheFourPartsInOrderWithOneTime) {
  auto bytes = build_docx_bytes("Hello & goodbye");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto zip = ZipReader::open(std::make_unique<MemoryInput>(*bytes));
  ASSERT_TRUE(zip.ok()) << zip.error();
  const auto& es = zip->entries();
  // Stops the test on a wrong count, since the loop below indexes four entries without checking.
  ASSERT_EQ(es.size(), 4u);
  const std::string names[] = {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                               "word/document.xml"};
  // Holds three bodies for four names; the last part is compared with the output of
  // docx_document_xml instead.
  const std::string bodies[] = {
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
      "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
      "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
      "  <Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
      "</Types>",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
      "  <Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>\n"
      "</Relationships>",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>",
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(es[i].name, names[i]);
    // Method 8 is deflate in the ZIP format, so a part that was merely stored fails here.
    EXPECT_EQ(es[i].method, 8);
    EXPECT_FALSE(es[i].encrypted());
    auto text = zip->read_all(es[i]);
    ASSERT_TRUE(text.ok()) << text.error();
    if (i < 3) EXPECT_EQ(*text, std::string(kDecl) + bodies[i]);
    else EXPECT_EQ(*text, docx_document_xml("Hello & goodbye"));
  }
  // Same text, same parts: only the time stamps may differ between two archives.
  auto again = build_docx_bytes("Hello & goodbye");
  ASSERT_TRUE(again.ok());
  // Only sizes are compared: the clock may move on between the two builds, but ZIP time stamps
  // have a fixed width and leave the length unchanged.
  EXPECT_EQ(again->size(), bytes->size());
}

TEST(Docx, LibreOfficeReadsTheLinesBack) {
  if (std::system("command -v libreoffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "libreoffice is not installed";
  test::TempDir dir;
  // Mixes CR LF with LF, markup characters, a leading tab, a forbidden control character and a
  // final line end.
  const std::string text = "First line\r\nx < y & z > w\n\ttabbed\x01 line\n\"quoted\"\n";
  auto bytes = build_docx_bytes(text);
  ASSERT_TRUE(bytes.ok());
  auto doc = dir.path() / "out.docx";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the converter opens it.
  std::ofstream(doc, std::ios::binary) << *bytes;
  // HOME points into the temporary folder so the converter's profile stays out of the user's own,
  // and the cd makes out.txt land there as well.
  std::string cmd = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                    "' libreoffice --headless --convert-to txt:Text out.docx >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string got = test::slurp(dir.path() / "out.txt");
  // Drops a UTF-8 byte order mark if the converter wrote one; the expected text has none.
  if (got.rfind("\xef\xbb\xbf", 0) == 0) got.erase(0, 3);
  // The last line is a space because the text ends with a line end, which yields a final empty
  // paragraph that the writer fills.
  std::string want = "First line\nx < y & z > w\n\ttabbed line\n\"quoted\"\n \n";
  // The converter may end lines with CR LF and trim the final blank line's space.
  std::string norm;
  for (char c : got)
    if (c != '\r') norm.push_back(c);
  // Leaves the last two characters, that space and its LF, out of the comparison. Output that
  // stops earlier still fails, as its prefix is then shorter.
  EXPECT_EQ(norm.substr(0, want.size() - 2), want.substr(0, want.size() - 2));
}

}  // namespace
}  // namespace zel::package
