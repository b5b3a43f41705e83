#include "daw/pad/bed.h"

#include <algorithm>
#include <utility>

#include "daw/pad/audio_file.h"
#include "daw/pad/print.h"
#include "daw/render/session_render.h"

namespace sorvani::pad {

Result<std::string> render_pad_bed(Session session, std::string_view track_id, std::uint64_t from,
                                   std::uint64_t to, std::uint32_t sample_rate) {
  auto track = std::find_if(session.tracks.begin(), session.tracks.end(),
                            [&](const Track& t) { return t.id == track_id; });
  if (track == session.tracks.end()) return Error("no track " + quoted_id(track_id));
  // Everything else keeps its own mute and solo, so the usual rules decide
  // what plays under the pad.
  track->strip.mute = true;
  track->strip.solo = false;
  const std::uint64_t pre_roll = std::min<std::uint64_t>(from, 2ull * sample_rate);
  render::RenderOutput bed = render::render_session(session, from, to, pre_roll);
  if (bed.failure) return Error(*bed.failure);
  return encode_wav_in_memory(2, sample_rate, bed.samples);
}

}  // namespace sorvani::pad
