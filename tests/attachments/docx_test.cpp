/*
 * Checks text extraction from Word files at three depths: the extractor on its own, the extractor
 * behind read_attachment, and the XML event reader beneath it. Inputs are archives made in memory
 * by the builder, so a case can hold a body fragment or a whole hand-written member. Failures are
 * compared by kind and by exact message, which makes the wording part of what is tested.
 */
#include "attachments/docx.h"

#include <gtest/gtest.h>

#include "attachments/reader.h"
#include "attachments/xml_reader.h"
#include "docx_builder.h"

namespace tuvo::attachments {
namespace {

using test_support::body;
using test_support::build_zip;
using test_support::docx;

constexpr const char* kDamaged = "This Word file could not be read (it may be damaged).";

TEST(DocxText, Table) {
  struct Case {
    const char* label;
    std::string inner;
    std::string want;
  };
  // Each paragraph end tag adds one newline, so the self-closing paragraph in the last case adds
  // none and two paragraphs give a single newline. Tab elements count even inside paragraph
  // properties, which is why two tab stops put two tabs before x. An unknown name, a zero code
  // point and a surrogate each turn into nothing, leaving just the two bars between them.
  const Case cases[] = {
      {"paragraphs", "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>", "Hello\nWorld\n"},
      {"tab between runs", "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>b</w:t></w:r></w:p>", "a\tb\n"},
      {"start and end tab", "<w:p><w:r><w:t>a</w:t><w:tab></w:tab><w:t>b</w:t></w:r></w:p>", "a\tb\n"},
      {"breaks", "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t></w:r></w:p>", "a\nb\nc\n"},
      {"tab stops count",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"1\"/><w:tab w:val=\"left\" "
       "w:pos=\"2\"/></w:tabs></w:pPr><w:r><w:t>x</w:t></w:r></w:p>",
       "\t\tx\n"},
      {"text outside runs",
       "<w:p><w:r><w:instrText>HYPERLINK</w:instrText><w:delText>gone</w:delText><w:t>kept</w:t></w:r></w:p>",
       "kept\n"},
      {"references",
       "<w:p><w:r><w:t>a &amp; b &#233; &#xE9; &lt;&gt;&quot;&apos; &nbsp;|&#0;|&#xD800;</w:t></w:r></w:p>",
       "a & b \u00e9 \u00e9 <>\"' ||\n"},
      {"references outside runs", "<w:p>&amp;<w:r><w:t>x</w:t></w:r></w:p>", "x\n"},
      {"attributes and spaces",
       "<w:p w:rsidR=\"00A1\"><w:r><w:t xml:space=\"preserve\"> two  spaces </w:t></w:r></w:p>", " two  spaces \n"},
      {"line ends", "<w:p><w:r><w:t>a\r\nb\rc</w:t></w:r></w:p>", "a\nb\nc\n"},
      {"cdata and comments skipped", "<w:p><w:r><w:t>a<![CDATA[hidden]]><!-- note -->b</w:t></w:r></w:p>", "ab\n"},
      {"no runs", "<w:p/><w:p></w:p>", "\n"},
  };
  for (const auto& c : cases) {
    // Every case goes through a real archive, so unpacking is exercised along with the XML
    // handling.
    auto got = extract_docx_text(docx(c.inner));
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
    EXPECT_EQ(got.value(), c.want) << c.label;
  }
}

TEST(DocxText, ADoctypeDeclaresNothingThatExpands) {
  // Expanding lol9 would multiply by ten at three levels, giving 1,000 copies of lol. The expected
  // result is nothing at all between a and b, since names declared in the doctype stay unknown.
  // The comment holding ] and > checks that neither character ends the doctype early.
  const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [
 <!ENTITY lol "lol">
 <!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol9 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!-- a ] and a > inside a comment -->
]>
<w:document xmlns:w="x"><w:body><w:p><w:r><w:t>a&lol9;b</w:t></w:r></w:p></w:body></w:document>)";
  auto got = extract_docx_text(build_zip({{"word/document.xml", laughs}}));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got.value(), "ab\n");
}

TEST(DocxText, DamagedDocuments) {
  // In order: no archive, no document member, crossed end tags, a byte that is not UTF-8, a bare
  // ampersand, two root elements, and a root that is not closed. They share one kind and one
  // message, so the trace index is what tells a failing case apart.
  const std::string cases[] = {
      "plain text, not a zip",
      build_zip({{"word/other.xml", body("")}}),
      docx("<w:p><w:r><w:t>x</w:r></w:t></w:p>"),
      docx("<w:p><w:r><w:t>\xff</w:t></w:r></w:p>"),
      docx("<w:p><w:r><w:t>a & b</w:t></w:r></w:p>"),
      build_zip({{"word/document.xml", "<a></a><b></b>"}}),
      build_zip({{"word/document.xml", "<a>"}}),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto got = extract_docx_text(cases[i]);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, AttachmentErrorKind::Unreadable);
    EXPECT_EQ(got.error().message, kDamaged);
  }
}

TEST(DocxText, MemberCountLimit) {
  std::vector<std::pair<std::string, std::string>> members{
      {"word/document.xml", body("<w:p><w:r><w:t>ok</w:t></w:r></w:p>")}};
  // The document itself is the first member, so starting at 1 brings the total to exactly 20,000,
  // which is still accepted. The member added below makes 20,001 and is refused.
  for (int i = 1; i < 20'000; ++i) members.emplace_back("m/" + std::to_string(i), "");
  EXPECT_TRUE(extract_docx_text(build_zip(members)).ok());
  members.emplace_back("m/one-more", "");
  auto got = extract_docx_text(build_zip(members));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, AttachmentErrorKind::ZipBomb);
  EXPECT_EQ(got.error().message, "This Word file is not safe to open.");
}

TEST(DocxText, AMemberThatExpandsPastTheLimit) {
  // The spaces alone fill the limit, so the surrounding tags push the member over it.
  std::string huge = body(std::string(kMaxDocumentXmlBytes, ' '));
  auto bytes = build_zip({{"word/document.xml", huge}});
  // Shows that the archive stays under 1 MiB, so the refusal comes from the expanded size and not
  // from the size of the upload.
  ASSERT_LT(bytes.size(), 1u << 20);
  auto got = extract_docx_text(bytes);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, AttachmentErrorKind::ZipBomb);
  EXPECT_EQ(got.error().message, "This Word file expands to far too much text to open safely.");
}

TEST(DocxText, ThroughTheReader) {
  auto got = read_attachment("Report.DOCX",
                             docx("<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->type_label, "docx");
  // The extractor ends the last paragraph with a newline; the reader trims it.
  EXPECT_EQ(got->text, "Hello\nWorld");
  auto empty = read_attachment("x.docx", docx("<w:p/>"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, AttachmentErrorKind::Empty);
  EXPECT_EQ(empty.error().message, "This file has no text in it.");
}

TEST(XmlReader, EventsInOrder) {
  std::vector<std::string> seen;
  ASSERT_TRUE(read_xml("\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE a><?pi x?><a><b/>t&amp;<!--c--></a >",
                       [&](const XmlEvent& e) {
                         seen.push_back(std::to_string(static_cast<int>(e.type)) + ":" + std::string(e.value));
                       }));
  // The numbers are the underlying values of the event types, so reordering that enum breaks this
  // list. The byte order mark yields no event, the space in the closing tag is left out of its
  // name, and an end event with an empty value closes the stream.
  EXPECT_EQ(seen, (std::vector<std::string>{"0:<?xml version=\"1.0\"?>", "1:<!DOCTYPE a>", "2:pi x", "5:a", "7:b",
                                            "8:t", "9:amp", "3:c", "6:a", "10:"}));
}

}  // namespace
}  // namespace tuvo::attachments
