#pragma once
// The song under the pad: the rest of the mix over the span a track is
// played over, so the pad view can loop the two together.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "records/session_fwd.h"

namespace sorvani::pad {

// The master over frames [from, to) of `session` with the track `track_id`
// muted (and not soloed), as the bytes of a stereo 32-bit float WAV at
// `sample_rate`. Up to two seconds before `from` are rendered first so the
// effects have settled. Fails with "no track "<id>"" when no track has the
// id, or with the encoder's reason.
Result<std::string> render_pad_bed(Session session, std::string_view track_id, std::uint64_t from,
                                   std::uint64_t to, std::uint32_t sample_rate);

}  // namespace sorvani::pad
