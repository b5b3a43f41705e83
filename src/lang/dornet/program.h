#pragma once
// A parsed dornet program (.drn): searches for earlier work, each specified
// by what it excludes (`seek … not { … } toward { … } via { … } until …
// [otherwise decline] yield …`), and the ambient floor below which nothing
// in the program resolves.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/check_report.h"
#include "records/runtime_graph.h"

namespace sorvani::dornet {

struct SeekRung {
  std::string name;
  double at = 0;  // the rung's power; 0 when not written or not a number
};

struct SeekClause {
  std::string target;
  std::vector<std::string> excludes;  // at least one
  std::string toward;                 // the clause's tokens joined by single spaces
  std::vector<SeekRung> via;
  std::string until;
  bool otherwise_decline = false;
  std::string yields;
  std::size_t line = 1;  // of `seek`
};

struct DornetProgram {
  std::optional<double> floor;
  std::vector<SeekClause> seeks;
};

using DornetParse = std::variant<DornetProgram, Diagnostic>;

DornetParse parse_dornet(std::string_view text);

// Judges a parsed program against the resolution its back end delivers.
CheckReport check_dornet(const DornetProgram& program, double backend_resolution);

// The first node, in ascending byte order of node names, that emits a value
// on the channel `name` or on a channel below it ("cut.cutoff" below "cut").
std::optional<std::string> find_stage_for_param(const std::map<std::string, Node>& nodes,
                                                std::string_view name);

}  // namespace sorvani::dornet
