#pragma once
// The query records of the file and media routes.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json/record.h"

namespace sorvani::files {

struct BrowseQuery {
  std::string path;  // empty when absent
};

struct FileQuery {
  std::string path;  // required
};

struct MediaQuery {
  std::optional<std::string> t;  // the pairing token, for audio elements
};

}  // namespace sorvani::files

namespace sorvani::json {

template <>
struct Record<files::BrowseQuery> {
  static constexpr std::string_view name = "BrowseQuery";
  static constexpr auto fields = Fields{field("path", &files::BrowseQuery::path, defaulted | file_path)};
};

template <>
struct Record<files::FileQuery> {
  static constexpr std::string_view name = "FileQuery";
  static constexpr auto fields = Fields{field("path", &files::FileQuery::path)};
};

template <>
struct Record<files::MediaQuery> {
  static constexpr std::string_view name = "MediaQuery";
  static constexpr auto fields = Fields{field("t", &files::MediaQuery::t, defaulted)};
};

}  // namespace sorvani::json
