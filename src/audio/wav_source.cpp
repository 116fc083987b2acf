#include "audio/wav_source.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "audio/wav_chunks.h"
#include "base/format.h"

namespace tuvo::audio {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

struct SampleKind {
  const char* kind;  // "Float" or "Int"
  int bits;
};

SampleKind sample_kind(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT: return {"Float", 32};
    case SF_FORMAT_DOUBLE: return {"Float", 64};
    case SF_FORMAT_PCM_16: return {"Int", 16};
    case SF_FORMAT_PCM_24: return {"Int", 24};
    case SF_FORMAT_PCM_32: return {"Int", 32};
    default: return {"Int", 8};
  }
}

AudioError unsupported(std::string message) {
  return {AudioErrorKind::UnsupportedFormat, std::move(message)};
}

// Streaming writers leave the data size at 0 or 0xFFFFFFFF; then the data runs to the end of the
// file. Answers where the data starts when the header's size cannot be trusted.
std::optional<off_t> untrusted_data_start(int fd) {
  auto read_at = [fd](off_t at, void* out, size_t n) { return ::pread(fd, out, n, at) == static_cast<ssize_t>(n); };
  char riff[12];
  if (!read_at(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  off_t at = 12;
  for (int guard = 0; guard < 64; ++guard) {
    char header[8];
    if (!read_at(at, header, sizeof header)) return std::nullopt;
    uint32_t size = 0;
    std::memcpy(&size, header + 4, 4);
    if (std::memcmp(header, "data", 4) == 0) {
      if (size == 0 || size == 0xFFFFFFFFU) return at + 8;
      return std::nullopt;
    }
    at += 8 + static_cast<off_t>(size) + static_cast<off_t>(size & 1U);
  }
  return std::nullopt;
}

// Little-endian samples from `start` to the end of the file.
std::vector<float> read_raw_samples(int fd, off_t start, bool is_float) {
  std::vector<float> samples;
  std::vector<unsigned char> block(65536);
  off_t at = start;
  size_t width = is_float ? 4 : 2;
  for (;;) {
    ssize_t got = ::pread(fd, block.data(), block.size(), at);
    if (got <= 0) break;
    size_t whole = static_cast<size_t>(got) / width * width;
    for (size_t i = 0; i < whole; i += width) {
      if (is_float) {
        float v = 0;
        std::memcpy(&v, &block[i], 4);
        samples.push_back(v);
      } else {
        auto v = static_cast<int16_t>(block[i] | (block[i + 1] << 8));
        samples.push_back(static_cast<float>(v) / 32768.0F);
      }
    }
    if (whole == 0) break;
    at += static_cast<off_t>(whole);
  }
  return samples;
}

}  // namespace

void ThreadSleeper::sleep(std::chrono::milliseconds duration) {
  // sleep_for resumes after signals until the whole duration passed.
  std::this_thread::sleep_for(duration);
}

Result<std::vector<float>, AudioError> read_wav_samples(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", std::strerror(errno))}};
  if (auto layout = check_wav_chunks(fd); !layout) {
    ::close(fd);
    return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", layout.error())}};
  }
  SF_INFO info{};
  SndfileHandle file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
  if (!file) return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", sf_strerror(nullptr))}};
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX) {
    return Err{AudioError{AudioErrorKind::Other, "cannot open WAV: not a WAV file"}};
  }
  if (info.channels != 1 || info.samplerate != 16000) {
    return Err{
        unsupported(format("expected 16 kHz mono, got {} Hz with {} channel(s)", info.samplerate, info.channels))};
  }
  auto kind = sample_kind(info.format);
  bool is_float = std::string_view(kind.kind) == "Float" && kind.bits == 32;
  bool is_int16 = std::string_view(kind.kind) == "Int" && kind.bits == 16;
  if (!is_float && !is_int16) {
    return Err{unsupported(format("unsupported WAV sample format {}/{}-bit", kind.kind, kind.bits))};
  }

  // Read until the data ends, whatever length the header claims.
  if (auto start = untrusted_data_start(fd)) return read_raw_samples(fd, *start, is_float);
  std::vector<float> samples;
  constexpr sf_count_t kBlock = 16384;
  if (is_float) {
    std::vector<float> block(kBlock);
    for (;;) {
      sf_count_t got = sf_read_float(file.get(), block.data(), kBlock);
      if (got <= 0) break;
      samples.insert(samples.end(), block.begin(), block.begin() + got);
    }
  } else {
    std::vector<short> block(kBlock);
    for (;;) {
      sf_count_t got = sf_read_short(file.get(), block.data(), kBlock);
      if (got <= 0) break;
      for (sf_count_t i = 0; i < got; ++i) samples.push_back(static_cast<float>(block[i]) / 32768.0F);
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) return Err{unsupported(sf_strerror(file.get()))};
  return samples;
}

std::vector<std::vector<float>> cut_into_chunks(std::vector<float> samples, size_t chunk) {
  std::vector<std::vector<float>> chunks;
  for (size_t at = 0; at < samples.size(); at += chunk) {
    size_t end = std::min(samples.size(), at + chunk);
    chunks.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                        samples.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return chunks;
}

WavFileSource::WavFileSource(std::filesystem::path path, std::shared_ptr<Sleeper> sleeper,
                             std::shared_ptr<std::atomic<bool>> cancel)
    : path_(std::move(path)), sleeper_(std::move(sleeper)), cancel_(std::move(cancel)) {}

WavFileSource::~WavFileSource() {
  if (feeder_.joinable()) feeder_.detach();
}

AudioStatus WavFileSource::start(std::shared_ptr<AudioQueue> capture_queue) {
  auto samples = read_wav_samples(path_);
  if (!samples) return Err{samples.error()};
  auto chunks = cut_into_chunks(std::move(*samples));
  cancel_->store(false);
  try {
    feeder_ = std::thread(feed_wav_chunks, std::move(chunks), cancel_, std::move(capture_queue), sleeper_);
  } catch (const std::system_error& e) {
    return Err{AudioError{AudioErrorKind::Other, format("thread: {}", e.what())}};
  }
  return {};
}

void WavFileSource::stop() {
  if (!feeder_.joinable()) return;
  cancel_->store(true);
  feeder_.join();
}

void feed_wav_chunks(std::vector<std::vector<float>> chunks, const std::shared_ptr<std::atomic<bool>>& cancel,
                     const std::shared_ptr<AudioQueue>& queue, const std::shared_ptr<Sleeper>& sleeper) {
  for (auto& chunk : chunks) {
    if (cancel->load()) return;
    queue->push(AudioChunk{std::move(chunk)});
    sleeper->sleep(kWavChunkInterval);
  }
  queue->push(AudioEnd{});
}

}  // namespace tuvo::audio
