// tuvo-pdf-text FILE: writes the text of every page of a PDF to standard output, in page order.
// Runs under its own memory and processor limits; exit code 3 means the document was refused.

#include <sys/resource.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-page.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRefused = 3;
constexpr size_t kMaxInput = 5'242'881;
constexpr size_t kMaxOutput = 16u << 20;

void limit(int resource, rlim_t value) {
  rlimit current{};
  if (::getrlimit(resource, &current) != 0) return;
  rlimit wanted{value, value};
  if (current.rlim_max != RLIM_INFINITY && current.rlim_max < value) wanted = {current.rlim_max, current.rlim_max};
  ::setrlimit(resource, &wanted);
}

void quiet(const std::string&, void*) {}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer builds reserve far more address space than this for their shadow memory.
  limit(RLIMIT_AS, rlim_t{1} << 30);  // 1 GiB of address space
#endif
  limit(RLIMIT_CPU, 20);  // seconds; the caller's deadline is shorter
  limit(RLIMIT_CORE, 0);
  limit(RLIMIT_FSIZE, 0);  // it writes no files
  if (argc != 2) return 2;

  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return 2;
  std::vector<char> data;
  data.reserve(kMaxInput);
  char buffer[65'536];
  while (in && data.size() < kMaxInput) {
    in.read(buffer, sizeof buffer);
    data.insert(data.end(), buffer, buffer + in.gcount());
  }

  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!document || document->is_locked()) return kRefused;

  size_t written = 0;
  const int pages = document->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    poppler::byte_array text = page->text().to_utf8();
    if (i > 0) text.insert(text.begin(), '\n');
    size_t room = kMaxOutput - written;
    size_t n = std::min(room, text.size());
    if (n > 0 && std::fwrite(text.data(), 1, n, stdout) != n) return 2;
    written += n;
    if (written >= kMaxOutput) break;
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}
