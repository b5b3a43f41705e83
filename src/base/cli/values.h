#pragma once
// Reading one argument value by its kind, with the reasons the refusals give.

#include <string>
#include <string_view>
#include <variant>

#include "base/cli/command.h"
#include "base/cli/parse.h"

namespace sorvani::cli {

struct ValueError {
  enum class Kind {
    Missing,        // "a value is required for ..."
    Invalid,        // "invalid value '<shown>' for ...: <reason>"
    NotPossible,    // "invalid value '<shown>' for ..." and the possible values
    InvalidUtf8,    // "invalid UTF-8 was detected in one or more arguments"
  };
  Kind kind;
  std::string shown;   // the value as the message shows it
  std::string reason;  // Invalid only
};

std::variant<Value, ValueError> read_value(const Arg& arg, std::string_view raw);

}  // namespace sorvani::cli
