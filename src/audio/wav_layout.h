#pragma once
// The two chunks of a WAV file that hold its samples, found before the WAV library reads it. The
// library's readers of the chunks around the samples (lists, cue points, loops and the like) can
// loop for ever on a damaged one; it is shown only the format chunk and the samples.

#include <sndfile.h>

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace tuvo::audio {

struct WavLayout {
  bool big_endian = false;            // a RIFX file
  std::vector<unsigned char> header;  // RIFF header, format chunk and data chunk header
  uint64_t data_offset = 0;           // where the samples start in the file
  uint64_t data_length = 0;           // bytes of samples the file holds from there
  uint32_t data_size = 0;             // the size the data chunk's header gives
  bool streamed() const { return data_size == 0 || data_size == 0xFFFFFFFFU; }
};

// Walks the file's chunks up to its data chunk. Fails with "not a WAV file" unless it starts as a
// RIFF (or RIFX) WAVE file, and with "no 'fmt ' chunk", "damaged 'fmt ' chunk" or "no 'data'
// chunk" when the samples cannot be found. Streaming writers leave the data size at 0 or all
// ones: then the samples run to the end of the file. Finding where they end there takes those
// bytes whole in memory, so it is done only for at most `max_data_length` bytes, the most the
// caller plays: a longer stretch is all taken as samples, for the caller to refuse.
Result<WavLayout> read_wav_layout(int fd, uint64_t max_data_length);

// The file as the layout shows it (its header, then the samples read from `fd`), for the WAV
// library's virtual I/O. Holds `fd` without owning it; lives as long as the library's handle.
class WavLayoutView {
 public:
  WavLayoutView(int fd, const WavLayout& layout) : fd_(fd), layout_(layout) {}
  WavLayoutView(const WavLayoutView&) = delete;
  WavLayoutView& operator=(const WavLayoutView&) = delete;

  SF_VIRTUAL_IO& io() { return io_; }
  sf_count_t length() const { return static_cast<sf_count_t>(layout_.header.size() + layout_.data_length); }
  sf_count_t seek(sf_count_t offset, int whence);
  sf_count_t read(void* out, sf_count_t count);
  sf_count_t tell() const { return position_; }

 private:
  int fd_;
  const WavLayout& layout_;
  sf_count_t position_ = 0;
  SF_VIRTUAL_IO io_ = virtual_io();

  static SF_VIRTUAL_IO virtual_io();
};

}  // namespace tuvo::audio
