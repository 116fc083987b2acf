// The microphone permission where the system has none to ask for.

#include <gtest/gtest.h>

#include "audio/commands.h"
#include "audio/mic_permission.h"

namespace tuvo::audio {
namespace {

TEST(MicPermission, StatusTextsAreThePagesForm) {
  const std::vector<std::pair<MicPermission, std::string_view>> cases = {
      {MicPermission::Authorized, "authorized"}, {MicPermission::NotDetermined, "not-determined"},
      {MicPermission::Denied, "denied"},         {MicPermission::Restricted, "restricted"},
      {MicPermission::Unknown, "unknown"},
  };
  for (auto [permission, text] : cases) EXPECT_EQ(permission_status_text(permission), text);
  EXPECT_EQ(read_mic_permission(), MicPermission::Unknown);
}

// Counts calls so the test can check that start and stop are paired, and notes the capacity of the
// queue it was given.
class CountingSource final : public AudioSource {
 public:
  explicit CountingSource(bool starts) : starts_(starts) {}
  AudioStatus start(std::shared_ptr<AudioQueue> queue) override {
    // Counted before the failure branch, so a start that fails is still seen as an attempt.
    ++starts;
    capacity = queue->capacity();
    if (!starts_) return Err{AudioError{AudioErrorKind::NoDevice, "no microphone"}};
    return {};
  }
  void stop() override { ++stops; }

  int starts = 0;
  int stops = 0;
  size_t capacity = 0;

 private:
  bool starts_;
};

TEST(MicPermission, ARequestOpensTheMicrophoneForAMomentAndAnswersUnknown) {
  CountingSource opens(true);
  EXPECT_EQ(request_mic_access(opens), "unknown");
  EXPECT_EQ(opens.starts, 1);
  EXPECT_EQ(opens.stops, 1);
  // Four is also kPromptQueueCapacity: nobody drains this queue, so it only has to stay small.
  EXPECT_EQ(opens.capacity, 4U);

  CountingSource fails(false);
  EXPECT_EQ(request_mic_access(fails), "unknown") << "a failed start is ignored";
  // A source that never started must not be stopped; only a successful start is followed by one
  // stop.
  EXPECT_EQ(fails.stops, 0);
}

}  // namespace
}  // namespace tuvo::audio
