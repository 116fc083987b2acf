#pragma once
// WAV files for tests, written with libsndfile or byte by byte.

#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tuvo::test {

inline bool write_wav(const std::filesystem::path& path, std::span<const float> interleaved, int rate, int channels,
                      int subformat) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subformat;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  sf_write_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()));
  sf_close(file);
  return true;
}

// A 16-bit mono 16 kHz WAV whose header gives `claimed_bytes` as the data size, with `trailing`
// (chunks, say) after the samples. The RIFF size is `riff_size` when given, else what the
// claimed data size makes it.
inline void write_wav_with_claimed_size(const std::filesystem::path& path, const std::vector<int16_t>& samples,
                                        uint32_t claimed_bytes, std::string_view trailing = {},
                                        std::optional<uint32_t> riff_size = std::nullopt) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(riff_size ? *riff_size : claimed_bytes == 0xFFFFFFFFU ? 0xFFFFFFFFU : 36 + claimed_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(claimed_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  out.write(trailing.data(), static_cast<std::streamsize>(trailing.size()));
}

}  // namespace tuvo::test
