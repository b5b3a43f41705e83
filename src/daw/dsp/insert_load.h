#pragma once
// What a session's inserts may cost a render, and the check of it. Each
// insert is a processor built for every render of the session, and the
// time-based ones keep audio in lines (a delay of a minute holds 44 MB at
// 48 kHz): without a bound, a few kilobytes of session could ask for
// gigabytes. The count is taken on what is stored (a bypassed insert is
// stored, so it counts); the lines on what a render builds (a bypassed
// insert is not built).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/effect.h"
#include "records/session_strips.h"

namespace sorvani::dsp {

// The most inserts one strip (a track's, a bus's or the master's) holds.
// Desktop studios give a channel about as many slots: Pro Tools 10,
// Cubase 16, FL Studio's mixer 10.
inline constexpr std::size_t kMostInsertsPerStrip = 16;

// The most audio the lines of a session's inserts hold together, in bytes:
// every delay line, reverb and limiter look-ahead of every strip (about
// eleven one-minute delays at 48 kHz, or a thousand reverbs).
inline constexpr std::uint64_t kMostInsertLineBytes = std::uint64_t{512} << 20;

// The bytes of audio the processor of `effect` keeps in its lines, built
// as build_insert_processor builds it: a delay's two lines, a reverb's
// combs, all-passes and pre-delay, a limiter's look-ahead. 0 for the
// kinds that keep only a few numbers of state.
std::uint64_t insert_line_bytes(const Effect& effect, std::uint32_t sample_rate, double tempo);

struct InsertLoadProblem {
  enum class Kind { inserts, lines };
  Kind kind = Kind::inserts;
  std::string message;  // what is past the ceiling, naming the ceiling
  std::string remedy;   // what to do
};

// The first ceiling a session's strips (session_strips) pass, or none: a
// strip with more inserts than kMostInsertsPerStrip, in their order, else
// lines past kMostInsertLineBytes in all at the session's rate and tempo.
std::optional<InsertLoadProblem> insert_load_problem(const std::vector<NamedStrip>& strips,
                                                     std::uint32_t sample_rate, double tempo);

// The problem as one text: "<message>: <remedy>".
std::string insert_load_text(const InsertLoadProblem& problem);

}  // namespace sorvani::dsp
