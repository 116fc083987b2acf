#include "audio/wav_chunks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/format.h"

namespace tuvo::audio {
namespace {

struct ChunkHeader {
  char id[4];
  uint32_t size;
};

class ChunkReader {
 public:
  ChunkReader(int fd, bool big_endian) : fd_(fd), big_endian_(big_endian) {}

  bool read_id(off_t at, ChunkHeader& header) const { return ::pread(fd_, header.id, 4, at) == 4; }

  bool read(off_t at, ChunkHeader& header) const {
    unsigned char bytes[8];
    if (::pread(fd_, bytes, sizeof bytes, at) != static_cast<ssize_t>(sizeof bytes)) return false;
    std::memcpy(header.id, bytes, 4);
    header.size = big_endian_
                      ? (uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 | uint32_t{bytes[6]} << 8 | bytes[7])
                      : (uint32_t{bytes[7]} << 24 | uint32_t{bytes[6]} << 16 | uint32_t{bytes[5]} << 8 | bytes[4]);
    return true;
  }

 private:
  int fd_;
  bool big_endian_;
};

bool is(const ChunkHeader& header, const char* id) {
  return std::memcmp(header.id, id, 4) == 0;
}

Err<std::string> damaged(const ChunkHeader& header) {
  std::string id;
  for (char c : header.id) id.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  return fail(format("damaged '{}' chunk", id));
}

// A list chunk holds its type ("INFO", "adtl") and then entries that fill it to its end, each
// padded to an even size (the last pad byte may be missing). The library reads a list marker by
// marker: the two list types stand alone, a zero marker ends the list, anything else is an
// entry with a size; an entry whose size runs past the list makes it jump back and read again.
Status check_list(const ChunkReader& reader, const ChunkHeader& list, off_t begin, off_t end) {
  if (list.size < 4) return damaged(list);
  if (list.size <= 8) return {};  // read as one marker and skipped
  off_t at = begin;
  while (at < end) {
    ChunkHeader entry{};
    if (at + 4 <= end && reader.read_id(at, entry) && (is(entry, "INFO") || is(entry, "adtl"))) {
      at += 4;
      continue;
    }
    if (at + 8 > end || !reader.read(at, entry)) return damaged(list);
    if (std::memcmp(entry.id, "\0\0\0\0", 4) == 0) return {};
    const off_t entry_end = at + 8 + static_cast<off_t>(entry.size);
    if (entry_end > end) return damaged(list);
    at = entry_end + static_cast<off_t>(entry.size & 1U);
  }
  return {};
}

}  // namespace

Status check_wav_chunks(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  const off_t file_size = info.st_size;
  unsigned char riff[12];
  if (::pread(fd, riff, sizeof riff, 0) != static_cast<ssize_t>(sizeof riff) ||
      (std::memcmp(riff, "RIFF", 4) != 0 && std::memcmp(riff, "RIFX", 4) != 0) ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return fail("not a WAV file");
  }
  const ChunkReader reader(fd, riff[3] == 'X');
  off_t at = 12;
  ChunkHeader chunk{};
  while (at + 8 <= file_size && reader.read(at, chunk)) {
    const off_t body = at + 8;
    const off_t end = body + static_cast<off_t>(chunk.size);
    if (is(chunk, "data")) {
      // A streaming writer leaves the size at 0 or all ones: the samples run to the end.
      if (chunk.size == 0 || chunk.size == 0xFFFFFFFFU || end >= file_size) return {};
    } else if (is(chunk, "LIST")) {
      if (end > file_size) return damaged(chunk);
      if (auto list = check_list(reader, chunk, body, end); !list) return list;
    } else if (end > file_size) {
      return {};  // the library judges the rest as before
    }
    at = end + static_cast<off_t>(chunk.size & 1U);
  }
  return {};
}

}  // namespace tuvo::audio
