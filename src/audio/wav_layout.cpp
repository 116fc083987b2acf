#include "audio/wav_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "base/format.h"

namespace tuvo::audio {
namespace {

// Far more than any format chunk holds (an extensible one has 40 bytes).
constexpr uint32_t kMaxFormatChunk = 64 * 1024;

bool read_at(int fd, uint64_t at, void* out, size_t n) {
  return ::pread(fd, out, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

uint32_t read32(const unsigned char* at, bool big_endian) {
  return big_endian ? (uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3])
                    : (uint32_t{at[3]} << 24 | uint32_t{at[2]} << 16 | uint32_t{at[1]} << 8 | at[0]);
}

void write32(unsigned char* at, uint32_t value, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    at[i] = static_cast<unsigned char>(value >> shift);
  }
}

bool is_chunk_id(const unsigned char* at) {
  for (int i = 0; i < 4; ++i) {
    if (at[i] < 0x20 || at[i] > 0x7E) return false;
  }
  return at[0] != ' ';
}

// Where the samples of a streamed data chunk end in `bytes` (the data to the end of the file or
// of the RIFF chunk): before the first well-formed run of chunks that reaches the end exactly,
// such as a LIST chunk a writer appended after the samples. The samples are whole frames.
size_t streamed_data_length(std::span<const unsigned char> bytes, size_t frame, bool big_endian) {
  const size_t end = bytes.size();
  // chains[i]: a run of chunks starting at byte 2i reaches the end. Chunks start on even bytes.
  std::vector<bool> chains(end / 2 + 1, false);
  for (size_t i = end / 2 + 1; i-- > 0;) {
    const size_t at = 2 * i;
    if (at + 8 > end || !is_chunk_id(&bytes[at])) continue;
    const uint64_t body_end = at + 8 + static_cast<uint64_t>(read32(&bytes[at + 4], big_endian));
    const uint64_t next = body_end + (body_end & 1U);
    chains[i] = body_end == end || next == end || (next < end && chains[next / 2]);
  }
  for (size_t at = 0; at < end; at += frame) {
    if (at % 2 == 0 && chains[at / 2]) return at;
  }
  return end / frame * frame;
}

std::vector<unsigned char> read_bytes(int fd, uint64_t at, uint64_t length) {
  std::vector<unsigned char> bytes(length);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

struct Chunk {
  unsigned char header[8];
  uint64_t body;  // where its body starts in the file
  uint32_t size;
  bool is(const char* id) const { return std::memcmp(header, id, 4) == 0; }
};

}  // namespace

Result<WavLayout> read_wav_layout(int fd, uint64_t max_data_length) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  const auto file_size = static_cast<uint64_t>(info.st_size);
  unsigned char riff[12];
  if (!read_at(fd, 0, riff, sizeof riff) || (std::memcmp(riff, "RIFF", 4) != 0 && std::memcmp(riff, "RIFX", 4) != 0) ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return fail("not a WAV file");
  }
  const bool big_endian = riff[3] == 'X';
  std::vector<unsigned char> format;
  std::optional<Chunk> data;
  // Every step moves on by at least a chunk header, so the walk ends within the file.
  for (uint64_t at = 12; at + 8 <= file_size && (format.empty() || !data);) {
    Chunk chunk{};
    if (!read_at(fd, at, chunk.header, sizeof chunk.header)) break;
    chunk.body = at + 8;
    chunk.size = read32(chunk.header + 4, big_endian);
    if (chunk.is("fmt ") && format.empty()) {
      if (chunk.size < 16 || chunk.size > kMaxFormatChunk || chunk.body + chunk.size > file_size) {
        return fail("damaged 'fmt ' chunk");
      }
      format.resize(8 + chunk.size + (chunk.size & 1U));  // a missing pad byte reads as zero
      std::memcpy(format.data(), chunk.header, sizeof chunk.header);
      if (!read_at(fd, chunk.body, format.data() + 8, chunk.size)) return fail("damaged 'fmt ' chunk");
    } else if (chunk.is("data") && !data) {
      data = chunk;
      // The samples of a streamed file run to its end: nothing after them can be found.
      if (chunk.size == 0 || chunk.size == 0xFFFFFFFFU) break;
    }
    at = chunk.body + chunk.size + (chunk.size & 1U);
  }
  if (format.empty()) return fail("no 'fmt ' chunk");
  if (!data) return fail("no 'data' chunk");

  WavLayout layout;
  layout.data_offset = data->body;
  const uint64_t rest = file_size - std::min(file_size, data->body);
  if (data->size == 0 || data->size == 0xFFFFFFFFU) {
    const uint32_t riff_size = read32(riff + 4, big_endian);
    const uint64_t riff_end = 8 + static_cast<uint64_t>(riff_size);
    const bool riff_written = riff_size != 0xFFFFFFFFU && riff_end > data->body && riff_end <= file_size;
    const uint64_t stretch = riff_written ? riff_end - data->body : rest;
    uint64_t length = stretch;
    if (stretch <= max_data_length) {
      const auto bytes = read_bytes(fd, data->body, stretch);
      const unsigned char* block_align = &format[20];
      const size_t frame =
          std::max<size_t>(1, big_endian ? block_align[0] << 8 | block_align[1] : block_align[1] << 8 | block_align[0]);
      length = streamed_data_length(bytes, frame, big_endian);
    }
    layout.data_length = std::min<uint64_t>(length, 0xFFFFFFFEU);
  } else {
    layout.data_length = std::min<uint64_t>(data->size, rest);
  }
  layout.header.assign(riff, riff + sizeof riff);
  layout.header.insert(layout.header.end(), format.begin(), format.end());
  layout.header.insert(layout.header.end(), data->header, data->header + sizeof data->header);
  write32(layout.header.data() + layout.header.size() - 4, static_cast<uint32_t>(layout.data_length), big_endian);
  const uint64_t riff_size = layout.header.size() - 8 + layout.data_length;
  write32(layout.header.data() + 4, static_cast<uint32_t>(std::min<uint64_t>(riff_size, 0xFFFFFFFFU)), big_endian);
  return layout;
}

sf_count_t WavLayoutView::seek(sf_count_t offset, int whence) {
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = position_;
  if (whence == SEEK_END) base = length();
  if (offset < -base) return -1;
  position_ = base + offset;
  return position_;
}

sf_count_t WavLayoutView::read(void* out, sf_count_t count) {
  auto* bytes = static_cast<unsigned char*>(out);
  const auto header_size = static_cast<sf_count_t>(layout_.header.size());
  sf_count_t done = 0;
  if (position_ < header_size && count > 0) {
    const sf_count_t n = std::min(count, header_size - position_);
    std::memcpy(bytes, layout_.header.data() + position_, static_cast<size_t>(n));
    done = n;
    position_ += n;
  }
  while (done < count && position_ < length()) {
    const sf_count_t n = std::min(count - done, length() - position_);
    const auto at = layout_.data_offset + static_cast<uint64_t>(position_ - header_size);
    const ssize_t got = ::pread(fd_, bytes + done, static_cast<size_t>(n), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the file shrank: what was read is all there is
    done += got;
    position_ += got;
  }
  return done;
}

SF_VIRTUAL_IO WavLayoutView::virtual_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* self) { return static_cast<WavLayoutView*>(self)->length(); };
  io.seek = [](sf_count_t offset, int whence, void* self) {
    return static_cast<WavLayoutView*>(self)->seek(offset, whence);
  };
  io.read = [](void* out, sf_count_t count, void* self) { return static_cast<WavLayoutView*>(self)->read(out, count); };
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* self) { return static_cast<WavLayoutView*>(self)->tell(); };
  return io;
}

}  // namespace tuvo::audio
