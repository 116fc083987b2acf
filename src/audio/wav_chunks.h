#pragma once
// The chunk layout of a WAV file, checked before the WAV library parses it. The library's
// readers of the chunks around the samples can loop forever on a damaged one (a list whose
// entries run past it); the samples need only the format and data chunks, and a sound file of
// any other kind is refused anyway.

#include "base/result.h"

namespace tuvo::audio {

// Fails with "not a WAV file" unless the open file starts as a RIFF (or RIFX) WAVE file, and
// with "damaged 'LIST' chunk" when a list chunk runs past the end of the file or holds anything
// but whole entries (an entry whose size points back makes the library read it for ever).
Status check_wav_chunks(int fd);

}  // namespace tuvo::audio
