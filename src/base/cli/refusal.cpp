/*
 * Builds the finished Exit from a Refusal: the text grows in a fixed order, and a part whose field
 * is empty is left out, so a caller fills in only what applies.
 */
#include "base/cli/refusal.h"

namespace sorvani::cli {

namespace {

std::string quote_list_value(const std::string& value) {
  bool spaced = value.find_first_of(" \t\n\r") != std::string::npos;
  return spaced ? "\"" + value + "\"" : value;
}

}  // namespace

Exit refuse(const Refusal& refusal) {
  std::string out = "error: " + refusal.message;
  if (!refusal.list.empty()) {
    out += "\n  [" + refusal.list_name + ": ";
    for (std::size_t i = 0; i < refusal.list.size(); ++i) {
      if (i != 0) out += ", ";
      out += quote_list_value(refusal.list[i]);
    }
    out += "]";
  }
  bool suggested = !refusal.suggested.empty();
  if (suggested) {
    out += "\n\n  tip: ";
    if (refusal.suggested.size() == 1) {
      out += "a similar " + refusal.suggested_kind + " exists: ";
    } else {
      out += "some similar " + refusal.suggested_kind + "s exist: ";
    }
    for (std::size_t i = 0; i < refusal.suggested.size(); ++i) {
      if (i != 0) out += ", ";
      out += "'" + refusal.suggested[i] + "'";
    }
  }
  if (!refusal.tips.empty()) {
    // One blank line sets the tips apart. The suggestion above has already opened with one, so
    // adding another here would split the two groups of tip lines.
    if (!suggested) out += "\n";
    for (const std::string& tip : refusal.tips) out += "\n  tip: " + tip;
  }
  if (!refusal.usage.empty()) out += "\n\nUsage: " + refusal.usage;
  out += "\n\nFor more information, try '--help'.\n";
  return Exit{2, Stream::Err, out};
}

}  // namespace sorvani::cli
