#pragma once
// The effect an insert slot holds: one of eight kinds, each with its own
// parameter record. The defaults are the settings of a fresh effect of that
// kind; a parameter missing from a stored insert takes its default.

#include <string>
#include <variant>
#include <vector>

namespace sorvani {

struct EqParams {
  double hp_hz = 0.0;  // 0 turns the high-pass off
  double low_hz = 100.0;
  double low_db = 0.0;
  double mid_hz = 1000.0;
  double mid_db = 0.0;
  double mid_q = 0.7;
  double high_hz = 8000.0;
  double high_db = 0.0;
  double lp_hz = 0.0;  // 0 turns the low-pass off
};

struct CompressorParams {
  double threshold_db = -18.0;
  double ratio = 4.0;
  double attack_ms = 10.0;
  double release_ms = 120.0;
  double knee_db = 6.0;
  double makeup_db = 0.0;
  double mix = 1.0;
  std::vector<std::string> sidechain = {};  // ids of the tracks or buses that key the detector
};

struct SaturateParams {
  double drive_db = 6.0;
  double output_db = 0.0;
  double mix = 1.0;
};

struct DelayParams {
  double beats = 0.75;
  double time_ms = 0.0;  // used instead of beats when above 0
  double feedback = 0.35;
  double damp_hz = 6000.0;
  double mix = 0.2;
  bool ping_pong = true;
};

struct ReverbParams {
  double size = 0.7;
  double damping = 0.4;
  double predelay_ms = 15.0;
  double width = 1.0;
  double mix = 0.2;
};

struct WidthParams {
  double width = 1.0;
  double mono_below_hz = 0.0;  // 0 turns the mono bass off
};

struct LimiterParams {
  double ceiling_db = -1.0;
  double release_ms = 80.0;
  double lookahead_ms = 5.0;
  double input_db = 0.0;
};

struct ClipParams {
  double input_db = 0.0;
  double ceiling_db = -1.0;
  double knee_db = 3.0;
};

// The variant index is the effect's tag: 0 "eq", 1 "compressor", 2 "saturate",
// 3 "delay", 4 "reverb", 5 "width", 6 "limiter", 7 "clip".
using Effect = std::variant<EqParams, CompressorParams, SaturateParams, DelayParams,
                            ReverbParams, WidthParams, LimiterParams, ClipParams>;

}  // namespace sorvani
