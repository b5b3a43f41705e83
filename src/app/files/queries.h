#pragma once
// The query records of the file and media routes.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json/record.h"

namespace sorvani::app {

struct BrowseQuery {
  std::string path;  // empty when absent
};

struct FileQuery {
  std::string path;  // required
};

struct MediaQuery {
  std::optional<std::string> t;  // the pairing token, for audio elements
};

}  // namespace sorvani::app

namespace sorvani::json {

template <>
struct Record<app::BrowseQuery> {
  static constexpr std::string_view name = "BrowseQuery";
  static constexpr auto fields = std::tuple{field("path", &app::BrowseQuery::path, defaulted)};
};

template <>
struct Record<app::FileQuery> {
  static constexpr std::string_view name = "FileQuery";
  static constexpr auto fields = std::tuple{field("path", &app::FileQuery::path)};
};

template <>
struct Record<app::MediaQuery> {
  static constexpr std::string_view name = "MediaQuery";
  static constexpr auto fields = std::tuple{field("t", &app::MediaQuery::t, defaulted)};
};

}  // namespace sorvani::json
