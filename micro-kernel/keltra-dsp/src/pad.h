#pragma once
// The ten pad programs: each is an operator of the table with the two
// parameters the pad's x and y drive, and the texts the pad view shows.
// Builds for wasm32 as well.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sorvani::kdsp {

struct PadProgram {
  std::string_view op;       // an operator of the table
  std::string_view x_param;  // what x drives
  std::string_view band;     // the filter word of the filter programs; empty otherwise
  std::string_view y_param;  // what y drives
};

struct PadProgramLabel {
  std::string_view id;  // copied into each take stage as its label
  std::string_view name;
  std::string_view x;
  std::string_view y;
  bool send = false;  // the processed signal is added to the dry one
};

inline constexpr std::size_t kPadProgramCount = 10;

std::span<const PadProgram> pad_programs();
std::span<const PadProgramLabel> pad_program_labels();

// What a pad position means for a program: the x parameter's value, the y
// parameter's value, and for the beat-based programs (delay, repeat, slice)
// the chosen length in frames (0 for the others). A program number past the
// table gives zeros.
struct PadParams {
  double x_value = 0;
  double y_value = 0;
  double frames = 0;
};

PadParams params_of(std::uint32_t program, double x, double y, double frames_per_beat);

}  // namespace sorvani::kdsp
