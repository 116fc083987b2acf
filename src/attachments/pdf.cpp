/*
 * Gets the text of a PDF by running a helper program on a temporary copy of the document and
 * collecting its standard output. The object that owns the copy has to live until the helper has
 * ended, since its destructor removes the file, whichever way the function returns. The helper's
 * outcome is then sorted into a timeout, a refusal, another failure or text.
 */
#include "attachments/pdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/text.h"
#include "platform/process.h"
#include "shell/log.h"

namespace tuvo::attachments {
namespace {

namespace fs = std::filesystem;

AttachmentError unreadable(std::string message) {
  return {AttachmentErrorKind::Unreadable, std::move(message)};
}

// A private copy of the document for the helper, removed when done.
class TempCopy {
 public:
  static std::optional<TempCopy> write(std::string_view bytes) {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    std::string pattern = (folder / "tuvo-pdf-XXXXXX").string();
    // Fills in the XXXXXX in place, so pattern holds the real file name from here on. The file is
    // created readable and writable by its owner only.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Takes the path over before the first write, so a failure below also removes the half-written
    // file.
    TempCopy copy(pattern);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return std::nullopt;
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return copy;
  }
  // Empties the other object's path, so that only one of the two removes the file.
  TempCopy(TempCopy&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;
  TempCopy& operator=(TempCopy&&) = delete;
  ~TempCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  explicit TempCopy(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

fs::path default_pdf_helper() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return kPdfHelperName;
  return self.parent_path() / kPdfHelperName;
}

Result<std::string, AttachmentError> extract_pdf_text(std::string_view bytes, const PdfOptions& options) {
  if (bytes.size() < 5 || !bytes.starts_with("%PDF-"))
    return Err{unreadable("This file is not a PDF, or it is damaged.")};

  auto copy = TempCopy::write(bytes);
  if (!copy) return Err{unreadable("This file could not be read.")};

  platform::ProcessOptions process;
  process.argv = {(options.helper ? *options.helper : default_pdf_helper()).string(), copy->path()};
  process.capture_stdout = true;
  auto output = platform::run_process(process, options.deadline, kMaxPdfTextBytes);
  if (!output.ok()) return Err{unreadable("This file could not be read.")};
  // Tested before the exit code, which says nothing about the document once the helper was stopped
  // at the deadline.
  if (output->timed_out)
    return Err{AttachmentError{AttachmentErrorKind::Timeout, "Reading this PDF took too long, so it was skipped."}};
  if (output->exit_code == kPdfHelperRefused) {
    log::warn("app_lib::attachments::pdf", "pdf extraction failed");
    return Err{unreadable("This PDF could not be read (it may be password-protected or damaged).")};
  }
  if (output->exit_code != 0) return Err{unreadable("This PDF could not be read (it may be damaged).")};
  // The helper cuts its output at a byte count, which can split a character in two, so the text is
  // made valid UTF-8 here.
  return text::to_valid_utf8(output->stdout_text);
}

}  // namespace tuvo::attachments
