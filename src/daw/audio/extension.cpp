// Apart from the decoder, so that a program that only reads WAV files (the
// measurement's probe) links without FFmpeg's libraries.
#include "daw/audio/decode.h"

#include "base/text/text.h"

namespace sorvani::audio {

std::string file_extension_hint(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  return text::is_valid_utf8(ext) ? ext : std::string();
}

}  // namespace sorvani::audio
