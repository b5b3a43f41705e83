/*
 * Suggests effect inserts that bring a target sound's profile closer to a reference's.
 * propose_inserts works in three stages: an EQ fitted to the band balance, a compressor chosen
 * from the crest difference, and a width change from the stereo widths. Each stage reads the
 * measured profiles, not what an earlier insert would leave, and adds to the proposal's inserts,
 * its notes or neither. The EQ search tunes one parameter at a time, scoring candidates in
 * parallel but choosing among them in order.
 */
#include "daw/examples/propose.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "daw/audio/block_crew.h"
#include "daw/examples/scoring.h"

namespace sorvani::examples {
namespace {

// The member pointer lets one loop in fit_eq tune any EQ parameter.
struct Step {
  double EqParams::*parameter;
  std::vector<double> candidates;
};

std::vector<double> whole_db(int low, int high) {
  std::vector<double> values;
  for (int v = low; v <= high; ++v) values.push_back(v);
  return values;
}

// Order matters: each step starts from the winners of the steps before it. One sweep tries 101
// candidates, so four sweeps and the starting point make 405 evaluations.
const std::vector<Step>& eq_steps() {
  static const std::vector<Step> steps = {
      {&EqParams::hp_hz, {0, 30, 45, 70}},
      {&EqParams::low_hz, {60, 100, 150}},
      {&EqParams::low_db, whole_db(-12, 12)},
      {&EqParams::high_hz, {3500, 6000, 9000}},
      {&EqParams::high_db, whole_db(-12, 12)},
      {&EqParams::mid_hz,
       {160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000,
        6300}},
      {&EqParams::mid_db, whole_db(-10, 10)},
      {&EqParams::mid_q, {0.7, 1.4, 2.5}},
  };
  return steps;
}

std::string format(const char* pattern, double a, double b, double c) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
  return buffer;
}

// The candidates of one step differ from the best so far in the step's own
// parameter only, so none depends on another's outcome: they are scored
// on the crew side by side, and chosen among in order as one by one.
std::vector<double> score_candidates(audio::BlockCrew* crew, const std::vector<EqParams>& trials,
                                     const std::function<double(const EqParams&)>& cost_of) {
  std::vector<double> costs(trials.size());
  auto score_share = [&](std::size_t worker, std::size_t workers) {
    // Workers take every workers-th index, so each slot of costs has one writer and needs no lock.
    // cost_of runs on several threads at once and must not change shared state.
    for (std::size_t i = worker; i < trials.size(); i += workers) costs[i] = cost_of(trials[i]);
  };
  if (crew && crew->size() > 1) {
    const std::size_t workers = crew->size();
    const std::function<void(std::size_t)> job = [&](std::size_t worker) {
      score_share(worker, workers);
    };
    // If the crew does not run the job, the call below scores every trial on this thread,
    // overwriting anything already written.
    if (crew->run(job)) return costs;
  }
  score_share(0, 1);
  return costs;
}

}  // namespace

double round_to(double value, double per_unit) {
  return std::round(value * per_unit) / per_unit;
}

EqParams fit_eq(const std::vector<double>& reference, const std::vector<double>& target,
                std::uint32_t sample_rate, std::size_t* evaluations) {
  // compute_chain_response takes the target first, the reverse of fit_eq's own parameters.
  const std::function<double(const EqParams&)> cost_of = [&](const EqParams& eq) {
    return compute_chain_response(target, reference, eq, sample_rate).cost;
  };
  const std::size_t workers = audio::crew_size();
  std::optional<audio::BlockCrew> crew;
  if (workers > 1) crew.emplace(workers);
  EqParams best;
  best.hp_hz = 0;
  best.low_hz = 100;
  best.low_db = 0;
  best.mid_hz = 1000;
  best.mid_db = 0;
  // 1.0 is not among the mid_q candidates, so once a step replaces it the search cannot return to
  // it.
  best.mid_q = 1.0;
  best.high_hz = 6000;
  best.high_db = 0;
  best.lp_hz = 0;
  // The counter is added to, not reset, and may be null.
  if (evaluations) ++*evaluations;
  double best_cost = cost_of(best);
  for (int sweep = 0; sweep < 4; ++sweep) {
    for (const Step& step : eq_steps()) {
      std::vector<EqParams> trials(step.candidates.size(), best);
      for (std::size_t i = 0; i < trials.size(); ++i) {
        trials[i].*step.parameter = step.candidates[i];
      }
      const std::vector<double> costs = score_candidates(crew ? &*crew : nullptr, trials, cost_of);
      if (evaluations) *evaluations += trials.size();
      for (std::size_t i = 0; i < trials.size(); ++i) {
        // The margin keeps the earlier choice on ties and rounding noise, and a NaN cost can never
        // win.
        if (best_cost > costs[i] + 1e-9) {
          best = trials[i];
          best_cost = costs[i];
        }
      }
    }
  }
  return best;
}

Proposal propose_inserts(const SoundProfile& reference, const SoundProfile& target,
                         std::uint32_t sample_rate) {
  Proposal proposal;
  const EqParams eq = fit_eq(reference.bands, target.bands, sample_rate);
  // Frequencies and Q do not count here: with every gain at 0 and no high-pass, a moved mid_hz
  // alone adds no insert.
  if (eq.hp_hz > 0 || std::fabs(eq.low_db) >= 1 || std::fabs(eq.mid_db) >= 1 ||
      std::fabs(eq.high_db) >= 1) {
    proposal.inserts.push_back(Insert{Effect(eq), false});
  } else {
    proposal.notes.push_back("the spectral shapes already agree to within the EQ's 1 dB steps");
  }

  const double u = target.crest_db - reference.crest_db;
  if (u > 2) {
    CompressorParams compressor;
    compressor.sidechain = {};
    // At ratio 4 each dB over the threshold loses 0.75 dB, so dividing by 0.75 sets how far below
    // the peak to start. With u = 6 and a peak of -3 dB, the threshold is -11 dB: 8 dB over, 6 dB
    // taken off, and 3 dB of makeup.
    compressor.threshold_db = round_to(target.peak_db - u / 0.75, 10);
    compressor.ratio = 4;
    compressor.attack_ms = 15;
    compressor.release_ms = 120;
    compressor.knee_db = 6;
    compressor.makeup_db = round_to(u / 2, 10);
    compressor.mix = 1;
    proposal.inserts.push_back(Insert{Effect(compressor), false});
    proposal.notes.push_back(
        format("the reference is %.1f dB less dynamic (crest %.1f vs %.1f dB): a compressor "
               "takes about that off the peaks",
               u, reference.crest_db, target.crest_db));
  } else if (u < -2) {
    proposal.notes.push_back(
        format("the reference is %.1f dB more dynamic (crest %.1f vs %.1f dB); this studio has "
               "no transient shaper, so loosen any compression on the target instead",
               -u, reference.crest_db, target.crest_db));
  }

  const double r = reference.width;
  const double t = target.width;
  // Tested before the target, so two mono sounds get only this note. It also keeps a near-zero
  // reference from collapsing the target's width.
  if (r < 0.01) {
    proposal.notes.push_back(
        "the reference is mono, so its width says nothing about stereo placement; width is left "
        "as it is");
  } else if (t < 0.01) {
    if (r > 0.05) {
      char buffer[160];
      std::snprintf(buffer, sizeof buffer,
                    "the target is mono, so a width change cannot widen it; the reference's "
                    "width is %.2f",
                    r);
      proposal.notes.push_back(buffer);
    }
  } else {
    // Width is a share of energy, so the square root turns the ratio into an amplitude factor:
    // 0.09 against 0.04 gives 1.5. The t < 0.01 branch above keeps the divisor away from zero, and
    // factors within 0.15 of 1 add no insert.
    const double k = std::min(std::sqrt(r / t), 2.0);
    if (std::fabs(k - 1) > 0.15) {
      WidthParams width;
      width.width = round_to(k, 100);
      width.mono_below_hz = r < t ? 120 : 0;
      proposal.inserts.push_back(Insert{Effect(width), false});
    }
  }
  return proposal;
}

}  // namespace sorvani::examples
