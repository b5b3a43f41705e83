// The reference unit of the compile budget (compile_budget.py): compiled
// without the compiler cache in every build, so the budget knows how fast
// this machine compiles today. Standard library only, so its cost does not
// move as the project's code does; about as heavy as a typical unit here.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace compile_reference {

struct Entry {
  std::string name;
  std::vector<double> values;
  std::optional<std::string> note;
};

using Value = std::variant<std::monostate, bool, long, double, std::string>;

std::string describe(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        std::ostringstream out;
        if constexpr (std::is_same_v<T, std::monostate>) out << "none";
        else if constexpr (std::is_same_v<T, bool>) out << (v ? "true" : "false");
        else out << v;
        return out.str();
      },
      value);
}

std::map<std::string, double> totals(const std::vector<Entry>& entries) {
  std::map<std::string, double> out;
  for (const auto& e : entries) {
    out[e.name] += std::accumulate(e.values.begin(), e.values.end(), 0.0);
  }
  return out;
}

std::vector<std::string> sorted_names(const std::unordered_map<std::string, Entry>& by_name) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : by_name) names.push_back(name);
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

std::unique_ptr<std::function<std::string(const Value&)>> describer() {
  return std::make_unique<std::function<std::string(const Value&)>>(describe);
}

}  // namespace compile_reference
