#include "audio/wav_source.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>

#include "audio/sndfile_library.h"
#include "audio/wav_layout.h"
#include "base/format.h"
#include "platform/regular_file.h"

namespace tuvo::audio {
namespace {

struct SndfileCloser {
  const SndfileLibrary* library;
  void operator()(SNDFILE* file) const { library->close(file); }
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

uint32_t le32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

bool is_chunk_id(const unsigned char* at) {
  for (int i = 0; i < 4; ++i) {
    if (at[i] < 0x20 || at[i] > 0x7E) return false;
  }
  return at[0] != ' ';
}

// Where the samples of a streamed data chunk end in `bytes` (the data to the end of the file
// or of the RIFF chunk): before the first well-formed run of chunks that reaches the end
// exactly, such as a LIST chunk a writer appended after the samples. `frame` is the size of
// one sample; the samples are whole frames.
size_t streamed_data_length(std::span<const unsigned char> bytes, size_t frame) {
  const size_t end = bytes.size();
  // chains[i]: a run of chunks starting at byte 2i reaches the end. Chunks start on even bytes.
  std::vector<bool> chains(end / 2 + 1, false);
  for (size_t i = end / 2 + 1; i-- > 0;) {
    const size_t at = 2 * i;
    if (at + 8 > end || !is_chunk_id(&bytes[at])) continue;
    const uint64_t body_end = at + 8 + static_cast<uint64_t>(le32(&bytes[at + 4]));
    const uint64_t next = body_end + (body_end & 1U);
    chains[i] = body_end == end || next == end || (next < end && chains[next / 2]);
  }
  for (size_t at = 0; at < end; at += frame) {
    if (at % 2 == 0 && chains[at / 2]) return at;
  }
  return end / frame * frame;
}

// A streamed little-endian data chunk's raw bytes, without the chunks a writer appended after
// the samples; nothing when the header's data size can be trusted.
std::optional<std::vector<unsigned char>> streamed_data(int fd, const WavLayout& layout, size_t frame) {
  if (!layout.streamed() || layout.big_endian) return std::nullopt;
  std::vector<unsigned char> bytes(layout.data_length);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(layout.data_offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(streamed_data_length(std::span(bytes).first(done), frame));
  return bytes;
}

// Little-endian samples, whole frames only.
std::vector<float> decode_raw_samples(std::span<const unsigned char> bytes, bool is_float) {
  std::vector<float> samples;
  const size_t width = is_float ? 4 : 2;
  samples.reserve(bytes.size() / width);
  for (size_t i = 0; i + width <= bytes.size(); i += width) {
    if (is_float) {
      float v = 0;
      std::memcpy(&v, &bytes[i], 4);
      samples.push_back(v);
    } else {
      auto v = static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8));
      samples.push_back(static_cast<float>(v) / 32768.0F);
    }
  }
  return samples;
}

}  // namespace

void ThreadSleeper::sleep(std::chrono::milliseconds duration) {
  // sleep_for resumes after signals until the whole duration passed.
  std::this_thread::sleep_for(duration);
}

Result<std::vector<float>, AudioError> read_wav_samples(const std::filesystem::path& path) {
  // The path is the user's: a link is followed, a FIFO or a device is refused without waiting.
  auto opened = platform::open_regular_file(path, O_RDONLY, platform::Links::Follow);
  if (!opened) return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", opened.error().message)}};
  auto layout = read_wav_layout(opened->get());
  if (!layout) return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", layout.error())}};
  auto sndfile = load_sndfile();
  if (!sndfile) return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", sndfile.error())}};
  const SndfileLibrary& sf = **sndfile;
  const int fd = opened->get();
  WavLayoutView view(fd, *layout);
  SF_INFO info{};
  SndfileHandle file(sf.open_virtual(&view.io(), SFM_READ, &info, &view), SndfileCloser{&sf});
  if (!file) return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", sf.strerror(nullptr))}};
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

  // A streamed header's size: read to where the samples really end.
  if (auto data = streamed_data(fd, *layout, is_float ? 4 : 2)) return decode_raw_samples(*data, is_float);
  std::vector<float> samples;
  constexpr sf_count_t kBlock = 16384;
  if (is_float) {
    std::vector<float> block(kBlock);
    for (;;) {
      sf_count_t got = sf.read_float(file.get(), block.data(), kBlock);
      if (got <= 0) break;
      samples.insert(samples.end(), block.begin(), block.begin() + got);
    }
  } else {
    std::vector<short> block(kBlock);
    for (;;) {
      sf_count_t got = sf.read_short(file.get(), block.data(), kBlock);
      if (got <= 0) break;
      for (sf_count_t i = 0; i < got; ++i) samples.push_back(static_cast<float>(block[i]) / 32768.0F);
    }
  }
  if (sf.error(file.get()) != SF_ERR_NO_ERROR) return Err{unsupported(sf.strerror(file.get()))};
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
