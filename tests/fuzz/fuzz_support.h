#pragma once
// What the fuzz targets share: a scratch folder for the readers that take a path, a small
// reader of structured input, and a check that ends the run with a message when a property of
// the reader under test does not hold (libFuzzer reports the abort as a finding).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "support/temp_dir.h"

namespace tuvo::fuzz {

[[noreturn]] inline void fail_check(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::tuvo::fuzz::fail_check(#condition, __FILE__, __LINE__))

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A private folder for the whole run (under TMPDIR, which the fuzz script points at a memory
// file system), removed at exit. `clear` empties it between inputs.
class ScratchDir {
 public:
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

  void clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path(), ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  // Writes `bytes` as the file `name` in the folder and answers its path.
  [[nodiscard]] std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    auto file = path() / std::string(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail_check("cannot write the input file", __FILE__, __LINE__);
    return file;
  }

 private:
  test::TempDir dir_;
};

// One scratch folder per process, made on first use.
inline const ScratchDir& scratch() {
  static const auto dir = std::make_unique<ScratchDir>();
  return *dir;
}

// Takes values off the front of the input; what is left stays for the reader under test.
class InputCursor {
 public:
  InputCursor(const uint8_t* data, size_t size) : rest_(as_text(data, size)) {}

  uint8_t byte() {
    if (rest_.empty()) return 0;
    auto value = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }
  uint32_t number(uint32_t below) { return below == 0 ? 0 : (uint32_t{byte()} << 8 | byte()) % below; }
  // Bytes up to the next `separator` (which is dropped), or all that is left.
  std::string_view until(char separator) {
    auto at = rest_.find(separator);
    auto piece = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return piece;
  }
  std::string_view take(size_t count) {
    auto piece = rest_.substr(0, std::min(count, rest_.size()));
    rest_.remove_prefix(piece.size());
    return piece;
  }
  [[nodiscard]] std::string_view rest() const { return rest_; }
  [[nodiscard]] bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace tuvo::fuzz
