#pragma once
// An audio input: started with the capture queue it fills with chunks, and an error or the end
// mark as its last message.

#include <memory>

#include "audio/audio_error.h"
#include "audio/audio_queue.h"
#include "base/result.h"

namespace tuvo::audio {

using AudioStatus = Result<void, AudioError>;

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual AudioStatus start(std::shared_ptr<AudioQueue> capture_queue) = 0;
  // Returns once the source's last samples are in the queue.
  virtual void stop() = 0;
};

}  // namespace tuvo::audio
