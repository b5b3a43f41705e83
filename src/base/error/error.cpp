#include "base/error/error.h"

#include <cstdio>

namespace sorvani {

Error Error::context(std::string outer) const {
  std::vector<std::string> chain;
  chain.reserve(causes.size() + 1);
  chain.push_back(message);
  chain.insert(chain.end(), causes.begin(), causes.end());
  Error wrapped(std::move(outer), std::move(chain));
  wrapped.kind = kind;
  return wrapped;
}

std::string Error::one_line() const {
  std::string line = message;
  for (const auto& cause : causes) {
    line += ": ";
    line += cause;
  }
  return line;
}

std::string Error::report() const {
  std::string text = message;
  if (causes.empty()) return text;
  text += "\n\nCaused by:";
  if (causes.size() == 1) {
    text += "\n    ";
    text += causes.front();
    return text;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "\n%5zu: ", i);
    text += number;
    text += causes[i];
  }
  return text;
}

std::string error_report_line(const Error& error) {
  return "Error: " + error.report() + "\n";
}

}  // namespace sorvani
