/*
 * Covers the reader's path from a name and raw bytes to a labelled, cleaned piece of text or a
 * typed error. Whole attachments come first, then the helpers for text, names and percent escapes,
 * and last the JSON form of results and errors. Several tables sit right on a limit, so changing
 * one of those limits needs a matching change here.
 */
#include "attachments/reader.h"

#include <gtest/gtest.h>

namespace tuvo::attachments {
namespace {

// A result flattened for comparison: label_or_kind holds the type label on success and the kind's
// name on failure.
struct Outcome {
  bool ok;
  std::string label_or_kind;
  std::string message;  // for failures
};

Outcome outcome(std::string_view name, std::string bytes) {
  auto got = read_attachment(name, std::move(bytes));
  if (got.ok()) return {true, got->type_label, {}};
  return {false, std::string(kind_name(got.error().kind)), got.error().message};
}

TEST(ReadAttachment, ExtensionTable) {
  // Joined from parts because a string built from a plain literal would stop at the NUL.
  const std::string nul_text = std::string("abc") + '\0' + "def";
  struct Case {
    std::string name;
    std::string bytes;
    Outcome want;
  };
  // Names without a usable extension, including a leading or a trailing dot, get the label "text".
  // A NUL makes a known text extension "binary" but an unknown one "unsupported". The search for
  // it covers the first 8,192 bytes: at offset 8,191 it is found, at 8,192 it is not. Blank means
  // nothing is left after cleaning, so a lone zero-width joiner, which cleaning keeps, still
  // counts as text.
  const Case cases[] = {
      {"Data.JSON", "{}", {true, "json"}},
      {"notes.md", "# hi", {true, "md"}},
      {"README", "read me", {true, "text"}},
      {".env", "A=1", {true, "text"}},
      {"notes.", "x", {true, "text"}},
      {"data.xyz", "plain", {true, "xyz"}},
      {"photo.PNG", "x", {false, "unsupported", "This kind of file (.png) is not supported yet."}},
      {"archive.tar.gz", "x", {false, "unsupported", "This kind of file (.gz) is not supported yet."}},
      {"data.xyz", nul_text, {false, "unsupported", "This kind of file is not supported yet."}},
      {"data.txt", nul_text, {false, "binary", "This file looks like a binary file, not text."}},
      {"late.txt", std::string(8'192, 'a') + '\0', {true, "txt"}},
      {"early.txt", std::string(8'191, 'a') + '\0', {false, "binary", "This file looks like a binary file, not text."}},
      {"blank.txt", " \r\n\t\u200b\ufeff\x01", {false, "empty", "This file has no text in it."}},
      {"joiner.txt", "\u200d", {true, "txt"}},
      {"a.txt", "", {false, "empty", "This file has no text in it."}},
  };
  for (const auto& c : cases) {
    auto got = outcome(c.name, c.bytes);
    EXPECT_EQ(got.ok, c.want.ok) << c.name;
    EXPECT_EQ(got.label_or_kind, c.want.label_or_kind) << c.name;
    EXPECT_EQ(got.message, c.want.message) << c.name;
  }
}

TEST(ReadAttachment, SizeLimit) {
  EXPECT_TRUE(read_attachment("a.txt", std::string(kMaxFileBytes, 'a')).ok());
  auto over = read_attachment("a.txt", std::string(kMaxFileBytes + 1, 'a'));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, AttachmentErrorKind::TooLarge);
  EXPECT_EQ(over.error().message, "This file is 5.0 MB; the limit is 5 MB per file.");
  // A megabyte here is 1,048,576 bytes: 6,000,000 divided by that is 5.72, shown as 5.7.
  EXPECT_EQ(size_message(6'000'000), "This file is 5.7 MB; the limit is 5 MB per file.");
}

TEST(ReadAttachment, TextIsCleanedTrimmedAndBounded) {
  auto got = read_attachment("a.txt", "  line one\r\nline\x07 two\rthree\u202e\xff  \n");
  ASSERT_TRUE(got.ok());
  // Both kinds of carriage return become newlines, the bell and the direction mark vanish, and the
  // byte that is not UTF-8 becomes the replacement character.
  EXPECT_EQ(got->text, "line one\nline two\nthree\ufffd");
  EXPECT_FALSE(got->truncated);
  // Counts the original bytes, before cleaning and trimming.
  EXPECT_EQ(got->size_bytes, 34u);

  std::string exact;
  // Two bytes per character, so a limit counted in bytes would cut this text at half its length.
  for (size_t i = 0; i < kMaxTextChars; ++i) exact += "\u00e9";
  auto whole = read_attachment("e.txt", exact);
  ASSERT_TRUE(whole.ok());
  EXPECT_FALSE(whole->truncated);
  auto cut = read_attachment("e.txt", exact + "x");
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->text, exact);
}

TEST(SanitizeText, DropsControlsAndInvisibleFormatting) {
  EXPECT_EQ(sanitize_text("a\tb\nc"), "a\tb\nc");
  // A CRLF pair gives one newline and a lone CR gives one too, so the closing CR, CR, LF gives
  // two.
  EXPECT_EQ(sanitize_text("a\r\nb\rc\r\r\n"), "a\nb\nc\n\n");
  using namespace std::string_literals;  // a literal that keeps its NUL byte
  EXPECT_EQ(sanitize_text("\x00\x1f\x7f\u0085\u009f"s), "");
  EXPECT_EQ(sanitize_text("a\0b\x1f c"s), "ab c");
  EXPECT_EQ(sanitize_text("\u200b\u200c\u200e\u200f\u202a\u202e\u2060\u2066\u2069\ufeff"), "");
  // The dropped ranges have gaps: U+2060 and U+2066 are removed above, while U+2061 and U+2065
  // between them stay.
  EXPECT_EQ(sanitize_text("\u200d\u2061\u2065\u00a0"), "\u200d\u2061\u2065\u00a0");
}

TEST(CleanAttachmentName, Table) {
  // Both slash styles separate folders, and the last part is kept. Tabs and newlines turn into
  // spaces here, although sanitize_text keeps them. A name with nothing left becomes "attachment".
  const std::pair<std::string, std::string> cases[] = {
      {"docs/../secret.txt", "secret.txt"},
      {"C:\\Users\\me\\notes.md", "notes.md"},
      {"   ", "attachment"},
      {"", "attachment"},
      {"a\tb\nc.txt", "a b c.txt"},
      {"\u200bname\u202e.txt", "name.txt"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_attachment_name(in), want) << in;
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "\u00e9";
  // 400 bytes are 200 of these two-byte characters, so the limit counts characters and does not
  // split one.
  EXPECT_EQ(clean_attachment_name(long_name), long_name.substr(0, 400));
}

TEST(DecodeFileName, Table) {
  // Escapes are decoded to bytes first and read as UTF-8 afterwards, so two escapes can form one
  // letter and %ff becomes the replacement character. Incomplete or invalid escapes stay as
  // written, and a plus sign is not a space.
  const std::pair<std::string, std::string> cases[] = {
      {"My%20Notes.md", "My Notes.md"},   {"100%25", "100%"}, {"50%", "50%"}, {"%zz", "%zz"}, {"a+b", "a+b"},
      {"%C3%A9t%C3%A9", "\u00e9t\u00e9"}, {"%ff", "\ufffd"},  {"", ""},       {"%4", "%4"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_file_name(in), want) << in;
}

TEST(AttachmentRecords, Serialise) {
  Attachment a{"n.txt", "txt", 3, "abc", false};
  // Comparing the dumped string fixes the order of the keys as well as their values.
  EXPECT_EQ(serialize_attachment(a).dump(),
            R"({"name":"n.txt","type_label":"txt","size_bytes":3,"text":"abc","truncated":false})");
  EXPECT_EQ(serialize_attachment_error({AttachmentErrorKind::ZipBomb, "m"}).dump(),
            R"({"kind":"zip-bomb","message":"m"})");
  const AttachmentErrorKind kinds[] = {AttachmentErrorKind::TooLarge, AttachmentErrorKind::Unsupported,
                                       AttachmentErrorKind::Binary,   AttachmentErrorKind::Empty,
                                       AttachmentErrorKind::Folder,   AttachmentErrorKind::Unreadable,
                                       AttachmentErrorKind::Timeout,  AttachmentErrorKind::ZipBomb};
  std::vector<std::string> names;
  for (auto k : kinds) names.emplace_back(kind_name(k));
  EXPECT_EQ(names, (std::vector<std::string>{"too-large", "unsupported", "binary", "empty", "folder", "unreadable",
                                             "timeout", "zip-bomb"}));
}

}  // namespace
}  // namespace tuvo::attachments
