#include "daw/render/session_render.h"

#include <algorithm>

#include "daw/render/mixer.h"
#include "daw/render/voice.h"

namespace sorvani::render {

RenderOutput render_session(const Session& session, std::uint64_t from, std::uint64_t to,
                            std::uint64_t pre_roll) {
  RenderOutput output;
  std::vector<Voice> voices = build_track_voices(session, output.notes);
  check_sidechain_keys(session, output.notes);
  BusMixer mixer = build_bus_mixer(session);
  if (to > from) output.samples.reserve(static_cast<std::size_t>(2 * (to - from)));

  std::vector<char> sounded(voices.size(), 0);
  std::uint64_t s = pre_roll > from ? 0 : from - pre_roll;
  while (s < to) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - s, kRenderBlockFrames));
    for (std::size_t i = 0; i < voices.size(); ++i) sounded[i] = render_voice_block(voices[i], s, n);
    gather_voices(mixer, voices, sounded, n);
    for (std::size_t b = 0; b < mixer.bus_chains.size(); ++b) process_bus(mixer, b, s, n);
    mix_master(mixer, s, n);
    for (std::size_t j = 0; j < n; ++j) {
      if (s + j < from) continue;
      output.samples.push_back(mixer.master.left[j]);
      output.samples.push_back(mixer.master.right[j]);
    }
    s += n;
  }
  return output;
}

}  // namespace sorvani::render
