/*
 * Builds Arg values for the common shapes: flag and positional both start from option and then
 * clear the name that does not apply to them.
 */
#include "base/cli/command.h"

#include <algorithm>
#include <cctype>

namespace sorvani::cli {
namespace {

std::string long_name_of(const std::string& id) {
  std::string name = id;
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string value_name_of(const std::string& id) {
  std::string name = id;
  // toupper is undefined for negative values, which a plain char can hold for a non-ASCII byte.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

Arg option(std::string id, ValueKind kind, std::string help) {
  Arg arg;
  // Both names are derived before id is moved from below: dry_run gives dry-run and DRY_RUN.
  arg.long_name = long_name_of(id);
  arg.value_name = value_name_of(id);
  arg.id = std::move(id);
  arg.kind = kind;
  arg.help = std::move(help);
  return arg;
}

Arg flag(std::string id, std::string help) {
  Arg arg = option(std::move(id), ValueKind::Flag, std::move(help));
  arg.value_name.clear();
  return arg;
}

Arg positional(std::string id, ValueKind kind, std::string help) {
  Arg arg = option(std::move(id), kind, std::move(help));
  // With no long name and no short letter, Arg::positional() is true.
  arg.long_name.clear();
  return arg;
}

}  // namespace sorvani::cli
