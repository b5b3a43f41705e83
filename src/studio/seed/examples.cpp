#include "studio/seed/examples.h"

namespace sorvani::seed {

// The dornet example, written as `dornet/recall.drn`.
const std::string_view kRecallDrn = R"TEXT(-- recall.drn
-- Finding work you already made. The exclusions are the specification:
-- twenty versions were rejected, and what they were rejected FOR is the
-- only description of the survivor that was ever precise.

floor 0.02                 -- nothing here resolves finer

seek reese_growl
  not    { thin, undistorted, mono }
  toward { region(that_2019_growl) }
  via    { rung spectral   at 0.45
        >> rung annotation at 0.30
        >> rung model      at 0.55 }
  until  closure
  otherwise decline
  yield  found

observe found as result
assert result.residue >= 0.02
  emit "residue fell below the declared floor"

-- The three rungs fail in unrelated ways, which is the point: spectral
-- measures the material, annotation recalls what was written at the time,
-- and model reads the accumulated graph. Three prompts to one model would
-- be one rung, and the checker would refuse the program.
)TEXT";

// The keltra example, written as `keltra/reese.klx`.
const std::string_view kReeseKlx = R"TEXT(-- reese.klx
-- Declaring a sound by what it must satisfy, not by the steps that make it.
-- The compiler answers a question a procedure never poses: is this
-- reachable with the stages I have, and if not, by how much do I fall short?

floor 0.02

medium air {
  ceiling: -1.0
}

species reese {
  source { operators: 2, ratio: 1.0, index: 3.5 }
  motion { rate: 0.3, depth: 0.8 }
}

construct bass {
  stage fm_source
  stage resample
  stage saturate

  target {
    crest    >= 6.0#0.5      -- half a decibel is what a meter delivers
    midrange >= 0.40#0.05
    width    <= 0.85#0.02
  }

  via { rung fm_source at 0.40
     >> rung resample  at 0.35
     >> rung saturate  at 0.55 }
}

observe bass as result
assert result.tau < 1.0
  emit "a stage is engulfed by its own separator"

-- Composite power is 1 - (0.60)(0.65)(0.45) = 0.8245. Writing
-- crest >= 6.0#0.001 instead would be refused: no instrument in this chain
-- resolves a thousandth of a decibel.
)TEXT";

// The plan seeded into any project without a `plans` folder.
const std::string_view kShortPlan = R"TEXT(-- A plan: hear part of the song under changes, one pass after another.
-- range <start> to <end>     the loop (m:ss, seconds, or `bars 12-15`)
-- pass <name>                one variation; `play 4` loops it four times
--   <track id | bus <id> | master | "the hats">: <change> [from <time>] [to <time>]
--   changes: mute, solo, gain -6, pan -0.5, or an effect with parameters:
--            eq, compressor, saturate, delay, reverb, width, limiter, clip
--   keep                     start from the previous pass's changes

range 0:00 to 0:08

pass as it is
  play 2
)TEXT";

// The plan seeded into the example song, whose tracks it names.
const std::string_view kLongPlan = R"TEXT(-- A plan: hear part of the song under changes, one pass after another.
-- Press Play plan (or ask the chat to play it). Each pass is rendered with
-- its changes and played as many times as it says, one after another.
--
-- Between 0:15 and 0:20 the hats, the funk drum loop and the radio voice
-- play. The djembe does not play there: it plays from 1:29.7 to 1:49 and
-- again from 2:57.9, so its pass loops at 1:30 instead.

plan hats, drums and the djembe
range 0:15 to 0:20          -- the loop (m:ss, seconds, or bars: range bars 12-15)
preroll 2s                  -- rendered first, so reverbs and delays are running

pass as it is
  play 2

pass a delay on the hats
  "the hats": delay beats 0.75 feedback 0.35 mix 0.3
  play 4

pass the drum loop drops out
  keep                                   -- start from the previous pass
  old-funk-drum-loop-drums: mute from 0:17
  play 4

pass a room on the drum loop instead
  old-funk-drum-loop-drums: reverb size 0.75 damping 0.4 mix 0.35
  master: limiter ceiling_db -1 input_db 3
  play 4

pass the djembe, dry then in a room
  range 1:30 to 1:35
  djembe-drums: reverb size 0.7 mix 0.4 from 1:32.5
  play 4
)TEXT";

// The session of the first project: "untitled", 48000 Hz, tempo 120, a tail of
// 4 s, a neutral master. Written by hand in the indented session form until
// the session writer takes over.
const std::string_view kUntitledSessionJson = R"TEXT({
  "name": "untitled",
  "sample_rate": 48000,
  "tempo": 120.0,
  "tracks": [],
  "buses": [],
  "master": {
    "gain_db": 0.0,
    "pan": 0.0,
    "mute": false,
    "solo": false,
    "inserts": []
  },
  "tail_seconds": 4.0
})TEXT";

}  // namespace sorvani::seed
