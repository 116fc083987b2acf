/*
 * Decodes a whole WAV file to float samples, cuts them into chunks and has a background thread
 * push those to a queue at a steady pace. Reading and cutting run on the thread that calls start,
 * so a bad file is reported there and not through the queue. The feeder thread owns its chunks and
 * shares the queue, sleeper and cancel flag through shared pointers. A started source must be
 * stopped before it is started again, because assigning over a joinable std::thread ends the
 * program.
 */
#include "audio/wav_source.h"

#include <fcntl.h>
#include <sndfile.h>

#include <algorithm>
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
    // Any other encoding, compressed ones too, lands here and is refused by the caller, which
    // takes only 32-bit Float and 16-bit Int.
    default: return {"Int", 8};
  }
}

AudioError unsupported(std::string message) {
  return {AudioErrorKind::UnsupportedFormat, std::move(message)};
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
  auto layout = read_wav_layout(opened->get(), kMaxWavSamples * sizeof(float));
  if (!layout) return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", layout.error())}};
  auto sndfile = load_sndfile();
  if (!sndfile) return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", sndfile.error())}};
  const SndfileLibrary& sf = **sndfile;
  WavLayoutView view(opened->get(), *layout);
  SF_INFO info{};
  // Declared after the descriptor and the view, so it is destroyed first: closing the handle still
  // finds both alive.
  SndfileHandle file(sf.open_virtual(&view.io(), SFM_READ, &info, &view), SndfileCloser{&sf});
  if (!file) return Err{AudioError{AudioErrorKind::Other, format("cannot open WAV: {}", sf.strerror(nullptr))}};
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX) {
    return Err{AudioError{AudioErrorKind::Other, "cannot open WAV: not a WAV file"}};
  }
  // With one channel a frame is one sample, so info.frames can be compared with a limit in samples
  // below.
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

  // Refused before anything the size of the file is held: the library counts the samples from
  // the length of the data chunk.
  if (static_cast<uint64_t>(info.frames) > kMaxWavSamples) {
    return Err{unsupported(format("WAV file too long: {} samples, at most {} (one hour at 16 kHz)",
                                  static_cast<uint64_t>(info.frames), kMaxWavSamples))};
  }
  std::vector<float> samples;
  samples.reserve(static_cast<size_t>(info.frames));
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
      // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5; 32767 stays just under 1.0.
      for (sf_count_t i = 0; i < got; ++i) samples.push_back(static_cast<float>(block[i]) / 32768.0F);
    }
  }
  // Both loops stop on zero or less, so this check keeps a partly read file from passing as whole.
  if (sf.error(file.get()) != SF_ERR_NO_ERROR) return Err{unsupported(sf.strerror(file.get()))};
  return samples;
}

std::vector<std::vector<float>> cut_into_chunks(std::vector<float> samples, size_t chunk) {
  std::vector<std::vector<float>> chunks;
  // 4,000 samples give chunks of 1,600, 1,600 and 800; `chunk` must be above zero for the loop to
  // advance.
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
  // Destroying a joinable std::thread ends the program; the detached feeder uses its own copies
  // and nothing of this object.
  if (feeder_.joinable()) feeder_.detach();
}

AudioStatus WavFileSource::start(std::shared_ptr<AudioQueue> capture_queue) {
  auto samples = read_wav_samples(path_);
  if (!samples) return Err{samples.error()};
  auto chunks = cut_into_chunks(std::move(*samples));
  // Clears what an earlier stop left, before the thread exists: otherwise the new feeder could
  // return at once.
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
  // Waits out the sleep in progress, since the feeder looks at the flag only before each chunk.
  feeder_.join();
}

void feed_wav_chunks(std::vector<std::vector<float>> chunks, const std::shared_ptr<std::atomic<bool>>& cancel,
                     const std::shared_ptr<AudioQueue>& queue, const std::shared_ptr<Sleeper>& sleeper) {
  for (auto& chunk : chunks) {
    if (cancel->load()) return;
    queue->push(AudioChunk{std::move(chunk)});
    sleeper->sleep(kWavChunkInterval);
  }
  // Also reached with no chunks at all, or when the flag is set during the last sleep; a cancel
  // seen in the loop returns without an AudioEnd.
  queue->push(AudioEnd{});
}

}  // namespace tuvo::audio
