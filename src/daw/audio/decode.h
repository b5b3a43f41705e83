#pragma once
// Decoding any common audio file into interleaved stereo floats at the
// file's own sample rate. Blocking; holds no state between calls.

#include <string>

#include "base/error/error.h"
#include "daw/audio/decoded_audio.h"

namespace sorvani {

// Reads and decodes the whole file. Containers: WAV, FLAC, MP3, ADTS AAC,
// MP4/M4A/MOV, Matroska/WebM, Ogg; codecs: PCM, IMA and MS ADPCM, FLAC, MP3,
// AAC, ALAC, Vorbis. A mono track is duplicated into both channels and
// channels beyond the second are dropped.
Result<DecodedAudio> decode_audio_file(const std::string& path);

// The extension that hints the container: the text after the file name's
// last dot, unless that dot is the name's first character or the text is
// not valid UTF-8. Empty otherwise.
std::string file_extension_hint(const std::string& path);

}  // namespace sorvani
