/*
 * Drives PDF extraction through a separate helper program. Tests of real content use the built
 * helper, while tests of hanging and crashing put a small shell script in its place. The PDF bytes
 * come from the builder, and results are checked either directly or through read_attachment, which
 * adds the label and the empty-text rule.
 */
#include "attachments/pdf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "attachments/reader.h"
#include "pdf_builder.h"
#include "shell/log.h"
#include "support/temp_dir.h"

namespace tuvo::attachments {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::build_pdf;
using test_support::drawing_page;
using test_support::text_page;

// The helper built at the top of the build folder.
PdfOptions real_helper() { return {.helper = fs::path(TUVO_TEST_BINARY_DIR) / kPdfHelperName}; }

// A stand-in helper script with the given body.
fs::path script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  fs::path path = dir.path() / name;
  // The temporary stream closes here. Linux refuses to execute a file that is still open for
  // writing, so this must finish before the script is run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(PdfText, ReadsEveryPageInOrder) {
  auto one = extract_pdf_text(build_pdf({text_page("Hello PDF")}), real_helper());
  ASSERT_TRUE(one.ok()) << one.error().message;
  EXPECT_NE(one->find("Hello PDF"), std::string::npos);

  auto two =
      read_attachment("Report.PDF", build_pdf({text_page("First page"), text_page("Second page")}), {real_helper()});
  ASSERT_TRUE(two.ok()) << two.error().message;
  EXPECT_EQ(two->type_label, "pdf");
  auto first = two->text.find("First page");
  auto second = two->text.find("Second page");
  // Both positions must be real before they are compared, because npos is the largest size_t and
  // would make the order check misleading.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

TEST(PdfText, APageWithoutTextIsEmpty) {
  auto got = read_attachment("scan.pdf", build_pdf({drawing_page()}), {real_helper()});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, AttachmentErrorKind::Empty);
  // The PDF wording replaces the general message for files without text.
  EXPECT_EQ(got.error().message, "No text found in this PDF (a scanned PDF has only pictures of text).");
}

TEST(PdfText, APasswordProtectedPdfIsRefusedAndLogged) {
  std::vector<std::string> warnings;
  int sink = log::add_sink([&](log::Level level, std::string_view target, std::string_view message) {
    if (level == log::Level::Warn && target == "app_lib::attachments::pdf") warnings.emplace_back(message);
  });
  auto got = extract_pdf_text(build_pdf({text_page("secret")}, true), real_helper());
  // The sink captures warnings by reference, so it is removed before the assertions below can
  // return early and end that vector's life.
  log::remove_sink(sink);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, AttachmentErrorKind::Unreadable);
  EXPECT_EQ(got.error().message, "This PDF could not be read (it may be password-protected or damaged).");
  EXPECT_EQ(warnings, std::vector<std::string>{"pdf extraction failed"});
}

TEST(PdfText, NotAPdf) {
  // Four signature characters are not enough, and one space in front of a valid PDF is enough to
  // refuse it. The helper path does not exist, so the verdict cannot come from a helper's output.
  for (std::string bytes : {std::string("hello there"), std::string("%PDF"), " " + build_pdf({text_page("x")})}) {
    auto got = extract_pdf_text(bytes, {.helper = "/nonexistent/helper"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "This file is not a PDF, or it is damaged.");
  }
}

TEST(PdfText, AHangingHelperIsStoppedAtTheDeadline) {
  test::TempDir dir;
  // exec keeps the shell's process id, so the id written to the file is that of the sleep itself.
  auto hang = script(dir, "hang", "echo $$ > " + (dir.path() / "pid").string() + "\nexec sleep 30");
  auto start = std::chrono::steady_clock::now();
  auto got = extract_pdf_text(build_pdf({text_page("x")}), {.helper = hang, .deadline = 500ms});
  // Ten seconds leaves room for a slow machine yet stays far below the 30 second sleep, so waiting
  // for the helper to end by itself would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, AttachmentErrorKind::Timeout);
  EXPECT_EQ(got.error().message, "Reading this PDF took too long, so it was skipped.");
  std::ifstream pid_file(dir.path() / "pid");
  int pid = 0;
  pid_file >> pid;
  // pid stays 0 if the script never got as far as writing its file.
  ASSERT_GT(pid, 0);
  // A killed process keeps its /proc entry until its parent waits for it, so the helper must be
  // both stopped and reaped.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the helper was left running";
}

TEST(PdfText, ACrashingHelperIsContained) {
  test::TempDir dir;
  // The script ends by a signal instead of an exit code, and the message differs from the one for
  // a password-protected file.
  auto crash = script(dir, "crash", "kill -SEGV $$");
  auto got = extract_pdf_text(build_pdf({text_page("x")}), {.helper = crash});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, AttachmentErrorKind::Unreadable);
  EXPECT_EQ(got.error().message, "This PDF could not be read (it may be damaged).");
}

TEST(PdfText, TheHelperIsFoundBesideTheExecutable) {
  EXPECT_EQ(default_pdf_helper().filename(), kPdfHelperName);
  EXPECT_EQ(default_pdf_helper().parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace tuvo::attachments
