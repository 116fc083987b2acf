// The WAV reader on any file: it answers samples or an error and never crashes, hangs or
// answers more samples than the file holds bytes for (two bytes is the narrowest sample).

#include "audio/wav_source.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tuvo;
  const auto file = fuzz::scratch().write("input.wav", fuzz::as_text(data, size));
  auto samples = audio::read_wav_samples(file);
  if (!samples) {
    FUZZ_CHECK(!samples.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(samples->size() <= size / 2);
  const size_t count = samples->size();
  auto chunks = audio::cut_into_chunks(std::move(*samples));
  size_t total = 0;
  for (const auto& chunk : chunks) {
    FUZZ_CHECK(!chunk.empty() && chunk.size() <= audio::kChunkSamples);
    total += chunk.size();
  }
  FUZZ_CHECK(total == count);
  return 0;
}
