#pragma once
// What a case puts where the code under test expects its own file or
// folder, named by one line of the case so the texts the code answers with
// stay in the case file beside it:
//
//   file <path>     a file (holding "in the way\n")
//   folder <path>   a folder (holding a file "keep")
//   fifo <path>     a FIFO (nothing ever opens its other end)
//   link <path>     a link to nothing
//
// The path is below `root`; missing parent folders are made.

#include <filesystem>
#include <string_view>

namespace sorvani::testing {

void put_in_the_way(const std::filesystem::path& root, std::string_view line);

// True when what put_in_the_way put is still there as it was: a refusal
// leaves it alone.
bool still_in_the_way(const std::filesystem::path& root, std::string_view line);

}  // namespace sorvani::testing
