/*
 * Builds WAV files in a temporary folder and checks what the reader and the playing source make of
 * them. Some files come from shared helpers; others are put together byte by byte from u32le,
 * chunk and wave, so that a size in a header can disagree with the bytes behind it. Tests of
 * read_wav_samples compare samples or error texts. Tests of WavFileSource start it on a queue and
 * count the messages: chunks of samples, then one AudioEnd unless the source was stopped first.
 * The sleeper passed in decides whether playing takes real time.
 */
#include "audio/wav_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "wav_test_files.h"

namespace tuvo::audio {
namespace {

// Returns at once and notes the call, so a file plays without waiting and its pauses can be
// counted. The mutex is needed because the source sleeps on its feeder's thread while the test
// asks for the count on its own.
class CountingSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return sleeps_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// Keeps the end marker as the last element. An empty pop uses up one of the 200 rounds too, so a
// source that sends no end gives a list without the marker instead of an endless loop.
std::vector<AudioMessage> read_until_end(AudioQueue& queue) {
  std::vector<AudioMessage> out;
  for (int i = 0; i < 200; ++i) {
    auto m = queue.pop();
    if (!m) continue;
    out.push_back(*m);
    if (std::holds_alternative<AudioEnd>(*m)) break;
  }
  return out;
}

// GoogleTest makes a new fixture object for each test, so each has its own folder and two tests
// can both use "long.wav".
struct WavFiles : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path file(const std::string& name) { return dir.path() / name; }
};

TEST_F(WavFiles, PlaysSixteenBitSamplesInChunksThenEnds) {
  std::vector<float> samples(4000);
  // A ramp from 0 to 0.495 that repeats every 100 samples, so sample 99 is the top of the first
  // ramp.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 200.0F;
  ASSERT_TRUE(test::write_wav(file("a.wav"), samples, 16000, 1, SF_FORMAT_PCM_16));
  auto sleeper = std::make_shared<CountingSleeper>();
  WavFileSource source(file("a.wav"), sleeper, std::make_shared<std::atomic<bool>>(true));
  auto queue = make_audio_queue(kCaptureQueueCapacity);
  ASSERT_TRUE(source.start(queue));
  auto messages = read_until_end(*queue);
  // Stopped after the end marker has arrived: a stop during play ends the feeder without AudioEnd,
  // and the count of four would fail.
  source.stop();
  ASSERT_EQ(messages.size(), 4U);
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 3; ++i) sizes.push_back(std::get<AudioChunk>(messages[i]).samples.size());
  // 4000 samples make two full chunks of 1600 (100 ms at 16 kHz) and a rest of 800, sent short and
  // not padded.
  EXPECT_EQ(sizes, (std::vector<size_t>{1600, 1600, 800}));
  // 0.495 * 32768 is 16220.16, which 16 bits cannot hold exactly, hence a tolerance of one step.
  EXPECT_NEAR(std::get<AudioChunk>(messages[0]).samples[99], 99.0F / 200.0F, 1.0F / 32768.0F);
  EXPECT_TRUE(std::holds_alternative<AudioEnd>(messages[3]));
  EXPECT_EQ(sleeper->count(), 3U);  // one after every chunk, the last included
}

TEST_F(WavFiles, FloatSamplesPassUnchanged) {
  // 1.0 is one step above the largest 16-bit value, 32767 / 32768, so a detour through 16 bits
  // would show in the exact comparison.
  std::vector<float> samples = {0.25F, -0.125F, 0.0F, 1.0F};
  ASSERT_TRUE(test::write_wav(file("f.wav"), samples, 16000, 1, SF_FORMAT_FLOAT));
  auto read = read_wav_samples(file("f.wav"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, samples);
}

TEST_F(WavFiles, ReadsToTheEndOfTheDataWhateverTheHeaderClaims) {
  std::vector<int16_t> samples(3000, 8192);
  // 0 and all ones stand for a size the writer did not know; 6000 is the true one, 3000 samples of
  // two bytes.
  for (uint32_t claimed : {0U, 0xFFFFFFFFU, 6000U}) {
    test::write_wav_with_claimed_size(file("c.wav"), samples, claimed);
    auto read = read_wav_samples(file("c.wav"));
    ASSERT_TRUE(read) << claimed << ": " << read.error().message;
    EXPECT_EQ(read->size(), 3000U) << claimed;
    EXPECT_FLOAT_EQ(read->back(), 0.25F);
  }
}

// Little-endian chunk bytes for hand-made files.
std::string u32le(uint32_t v) {
  // Each cast keeps the low eight bits: 16000 is 0x3E80 and becomes 80 3E 00 00.
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// `claimed` replaces the size in the header and leaves the body as it is, which is how the damaged
// and streamed chunks are made.
std::string chunk(const std::string& id, const std::string& body, std::optional<uint32_t> claimed = std::nullopt) {
  std::string out = id + u32le(claimed.value_or(static_cast<uint32_t>(body.size()))) + body;
  // RIFF chunks start at even offsets. The pad byte is not counted in the size: "TAG" has size 3
  // but takes 12 bytes with its header.
  if (body.size() % 2 == 1) out.push_back('\0');
  return out;
}
std::string wave(const std::string& chunks) {
  // 16 kHz mono 16-bit PCM.
  const std::string fmt =
      std::string("\x01\x00\x01\x00", 4) + u32le(16000) + u32le(32000) + std::string("\x02\x00\x10\x00", 4);
  const std::string body = "WAVE" + chunk("fmt ", fmt) + chunks;
  // The RIFF size leaves out its own eight header bytes but counts "WAVE" and the chunks.
  return "RIFF" + u32le(static_cast<uint32_t>(body.size())) + body;
}

TEST_F(WavFiles, AStreamedDataChunkEndsWhereItsSamplesEnd) {
  std::vector<int16_t> samples(3000, 8192);
  // The last sample differs from the rest, so a reader that stops early or runs on into the next
  // chunk changes either the count or the last value.
  samples.back() = -16384;
  // The length 23 is given because the literal holds zero bytes. It is odd, so chunk adds a pad
  // byte and the list takes 32 bytes.
  const std::string list = chunk("LIST", std::string("INFOISFT\x0b\0\0\0streamer 1\0", 23));
  const std::string tags = chunk("id3 ", "TAG");
  const uint32_t data_bytes = 6000;
  struct Case {
    const char* label;
    uint32_t claimed;
    std::string trailing;
    std::optional<uint32_t> riff;
  };
  // 36 is what a RIFF size covers before the samples: "WAVE" (4), the format chunk (24) and the
  // data header (8). With both trailing chunks it comes to 36 + 6000 + 32 + 12 = 6080. In the last
  // case it is 6036, so the RIFF chunk ends with the last sample and the text behind it must not
  // be read as sound.
  const Case cases[] = {
      {"a LIST chunk after the samples", 0, list, std::nullopt},
      {"two chunks, the last with a pad byte", 0xFFFFFFFFU, list + tags, 0xFFFFFFFFU},
      {"a RIFF size that covers the chunks", 0, list + tags, 36 + data_bytes + list.size() + tags.size()},
      {"bytes past the RIFF chunk", 0, "junk after the file", 36 + data_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_wav_with_claimed_size(file("s.wav"), samples, c.claimed, c.trailing, c.riff);
    auto read = read_wav_samples(file("s.wav"));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->size(), 3000U);
    EXPECT_FLOAT_EQ(read->back(), -0.5F);
  }
}

// A file longer than the source plays is refused before its samples are read, whatever its
// header claims. The files are sparse: their gigabytes take no disk.
TEST_F(WavFiles, RefusesAFileLongerThanTheLongestItPlays) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  constexpr uint64_t kHeader = 44;
  struct Case {
    const char* label;
    uint32_t claimed;
    uint64_t file_size;
    uint64_t samples;  // what the refusal names
  };
  // The refusal counts the bytes in the file, not the claim: 4 GiB less the header gives
  // 2147483626 samples, although 0xFFFFFFFE would claim 2147483647. The last two cases sit one
  // sample past the limit of 57600000, which is 3600 s at 16000 per second.
  const Case cases[] = {
      {"a declared size of 4 GiB", 0xFFFFFFFEU, k4GiB, (k4GiB - kHeader) / 2},
      {"streamed, the size all ones", 0xFFFFFFFFU, k4GiB, (k4GiB - kHeader) / 2},
      {"streamed, the size 0", 0, k4GiB, (k4GiB - kHeader) / 2},
      {"one sample too many", (kMaxWavSamples + 1) * 2, kHeader + (kMaxWavSamples + 1) * 2, kMaxWavSamples + 1},
      {"one sample too many, streamed", 0, kHeader + (kMaxWavSamples + 1) * 2, kMaxWavSamples + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_wav_with_claimed_size(file("long.wav"), {}, c.claimed);
    // The header is written first and the file stretched afterwards; the added bytes read as
    // zeros.
    std::filesystem::resize_file(file("long.wav"), c.file_size);
    auto read = read_wav_samples(file("long.wav"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, AudioErrorKind::UnsupportedFormat);
    EXPECT_EQ(read.error().message,
              "WAV file too long: " + std::to_string(c.samples) + " samples, at most 57600000 (one hour at 16 kHz)");
  }
}

TEST_F(WavFiles, AnEmptyDataSectionEndsAtOnce) {
  ASSERT_TRUE(test::write_wav(file("e.wav"), {}, 16000, 1, SF_FORMAT_PCM_16));
  auto sleeper = std::make_shared<CountingSleeper>();
  WavFileSource source(file("e.wav"), sleeper, std::make_shared<std::atomic<bool>>(false));
  auto queue = make_audio_queue(kCaptureQueueCapacity);
  ASSERT_TRUE(source.start(queue));
  auto messages = read_until_end(*queue);
  source.stop();
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<AudioEnd>(messages[0]));
  // Pauses follow chunks, so a file without chunks has none.
  EXPECT_EQ(sleeper->count(), 0U);
}

TEST_F(WavFiles, RefusesOtherFormatsWithExactMessages) {
  struct Case {
    std::string name;
    int rate, channels, subformat;
    AudioErrorKind kind;
    std::string message;
  };
  // Each case gets one property wrong, so its message does not depend on the order of the checks.
  // Intact files of another format are UnsupportedFormat; a file that is missing or damaged is
  // Other.
  for (const auto& c : std::vector<Case>{
           {"stereo.wav", 16000, 2, SF_FORMAT_PCM_16, AudioErrorKind::UnsupportedFormat,
            "expected 16 kHz mono, got 16000 Hz with 2 channel(s)"},
           {"cd.wav", 44100, 1, SF_FORMAT_PCM_16, AudioErrorKind::UnsupportedFormat,
            "expected 16 kHz mono, got 44100 Hz with 1 channel(s)"},
           {"deep.wav", 16000, 1, SF_FORMAT_PCM_24, AudioErrorKind::UnsupportedFormat,
            "unsupported WAV sample format Int/24-bit"},
           {"double.wav", 16000, 1, SF_FORMAT_DOUBLE, AudioErrorKind::UnsupportedFormat,
            "unsupported WAV sample format Float/64-bit"},
       }) {
    // Samples are interleaved, so stereo needs 200 values for 100 frames.
    std::vector<float> samples(static_cast<size_t>(c.channels) * 100, 0.1F);
    ASSERT_TRUE(test::write_wav(file(c.name), samples, c.rate, c.channels, c.subformat));
    auto read = read_wav_samples(file(c.name));
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, c.kind) << c.name;
    EXPECT_EQ(read.error().message, c.message);
  }
  auto missing = read_wav_samples(file("missing.wav"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AudioErrorKind::Other);
  EXPECT_EQ(missing.error().message, "cannot open WAV: No such file or directory");
  std::ofstream(file("junk.wav")) << "this is not a sound file at all";
  auto junk = read_wav_samples(file("junk.wav"));
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().message.starts_with("cannot open WAV: ")) << junk.error().message;
}

// The WAV library's readers of lists and other chunks loop for ever on the damaged ones here; it
// is shown only the format chunk and the samples.
TEST_F(WavFiles, OnlyTheFormatAndTheSamplesReachTheWavLibrary) {
  const std::string samples("\x01\x00\x02\x00\x03\x00", 6);
  const std::string fmt =
      std::string("\x01\x00\x01\x00", 4) + u32le(16000) + u32le(32000) + std::string("\x02\x00\x10\x00", 4);
  // A well-formed list, with an odd entry that needs its pad byte, to set against the damaged
  // ones. Their size 0xfffffff7 is -9 as a signed number: added after an eight-byte entry header,
  // it leads to one byte before the entry began.
  const std::string entries = chunk("ISFT", "tuvo") + chunk("ICMT", "odd");
  // An entry whose size, read as a signed number, points back before itself.
  const std::string backwards = std::string(4, '\xff') + u32le(0xfffffff7);
  // A list type where a chunk belongs, then an entry that points back (found by fuzzing).
  const std::string info_alone =
      "INFO" + u32le(12) + std::string("\x01\x00\x01\x00", 4) + u32le(0xfffffff7) + std::string("\x00\x00\x00\xb3", 4);
  // Unlike wave, adds no format chunk, so a case can leave it out, shorten it or put it after the
  // samples.
  auto riff = [](const std::string& chunks) {
    return "RIFF" + u32le(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // empty: the samples are read
    // Dividing by 32768 is exact in a float, so the samples can be compared for equality.
    std::vector<float> read = {1 / 32768.0F, 2 / 32768.0F, 3 / 32768.0F};
  };
  // A data chunk before the format is accepted when it declares its size, but not when it is
  // streamed with size 0. A data chunk that claims 6000 bytes and holds 6 still gives its three
  // samples, while a format chunk that is too short or runs past the end is refused.
  const Case cases[] = {
      // Files the fuzzer found.
      {"list-past-the-end", wave(chunk("LIST", "INFO" + std::string(36, '\xff') + u32le(0xfffffff7), 0x2b0005)),
       "cannot open WAV: no 'data' chunk"},
      {"list-type-read-as-entry",
       "RIFF" + u32le(52) + "WAVE" + chunk("LIST", std::string("\x01\x00\x01\x00", 4) + u32le(0xfffffff7) + u32le(0)),
       "cannot open WAV: no 'fmt ' chunk"},
      {"info-chunk-alone", "RIFF" + u32le(52) + "WAVE" + info_alone + std::string("\xff\xff\xff\x00", 4),
       "cannot open WAV: no 'fmt ' chunk"},
      {"entry-points-back", wave(chunk("LIST", "INFO" + backwards) + chunk("data", samples)), ""},
      {"entry-points-back-after-the-data", wave(chunk("data", samples) + chunk("LIST", "INFO" + backwards)), ""},
      {"entry-points-back-after-streamed-data", wave(chunk("data", samples, 0) + chunk("LIST", "INFO" + backwards)),
       ""},
      // Found next: no samples, then a list the library reads for ever.
      {"entry-points-back-after-no-streamed-samples",
       wave(chunk("data", "", 0) + chunk("LIST", "INFO" + backwards)),
       "",
       {}},
      {"info-chunk-before-the-data", wave(info_alone + chunk("data", samples)), ""},
      {"cue-points-past-the-chunk", wave(chunk("cue ", u32le(0x7fffffff)) + chunk("data", samples)), ""},
      {"whole-list", wave(chunk("LIST", "INFO" + entries) + chunk("data", samples)), ""},
      {"data-before-the-format", riff(chunk("data", samples) + chunk("fmt ", fmt)), ""},
      {"data-cut-short", wave(chunk("data", samples, 6000)), ""},
      {"not-wave", "RIFF" + u32le(4) + "AVI ", "cannot open WAV: not a WAV file"},
      {"format-too-short", riff(chunk("fmt ", fmt.substr(0, 8)) + chunk("data", samples)),
       "cannot open WAV: damaged 'fmt ' chunk"},
      {"format-past-the-end", riff(chunk("fmt ", fmt, 400) + chunk("data", samples)),
       "cannot open WAV: damaged 'fmt ' chunk"},
      {"streamed-before-the-format", riff(chunk("data", samples, 0) + chunk("fmt ", fmt)),
       "cannot open WAV: no 'fmt ' chunk"},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read.
    std::ofstream(file(c.name), std::ios::binary) << c.bytes;
    auto read = read_wav_samples(file(c.name));
    if (c.message.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().message;
      EXPECT_EQ(*read, c.read) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().kind, AudioErrorKind::Other) << c.name;
      EXPECT_EQ(read.error().message, c.message) << c.name;
    }
  }
}

TEST_F(WavFiles, BigEndianFilesAreRead) {
  // These are 8192, -4096 and 16384 steps of 1/32768, so 16 bits hold them exactly and one
  // comparison serves both formats.
  std::vector<float> samples = {0.25F, -0.125F, 0.5F};
  for (int subformat : {SF_FORMAT_PCM_16, SF_FORMAT_FLOAT}) {
    ASSERT_TRUE(test::write_wav(file("rifx.wav"), samples, 16000, 1, subformat | SF_ENDIAN_BIG));
    std::ifstream in(file("rifx.wav"), std::ios::binary);
    std::string magic(4, '\0');
    in.read(magic.data(), 4);
    // Makes sure the helper really wrote a big-endian file; a RIFF file would pass the rest
    // without touching the byte order.
    ASSERT_EQ(magic, "RIFX");
    auto read = read_wav_samples(file("rifx.wav"));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, samples) << subformat;
  }
}

TEST_F(WavFiles, StopEndsTheFeederBeforeItsNextChunkWithoutEnd) {
  // Five seconds of sound, 50 chunks, so the file is far from its end when the stop comes.
  ASSERT_TRUE(test::write_wav(file("long.wav"), std::vector<float>(16000UL * 5, 0.1F), 16000, 1, SF_FORMAT_PCM_16));
  WavFileSource source(file("long.wav"), std::make_shared<ThreadSleeper>(), std::make_shared<std::atomic<bool>>(false));
  auto queue = make_audio_queue(kCaptureQueueCapacity);
  ASSERT_TRUE(source.start(queue));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  source.stop();
  size_t chunks = 0;
  bool ended = false;
  // Emptied after the stop, without waiting: the first empty pop ends the loop.
  while (auto m = queue->pop(std::chrono::milliseconds(0))) {
    chunks += std::holds_alternative<AudioChunk>(*m) ? 1 : 0;
    ended = ended || std::holds_alternative<AudioEnd>(*m);
  }
  EXPECT_GE(chunks, 2U);
  // At 100 ms of sound a chunk, about three are due in 250 ms; the wide bounds leave room for a
  // slow machine.
  EXPECT_LT(chunks, 10U);
  EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace tuvo::audio
