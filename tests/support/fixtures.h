#pragma once
// Reading a test's fixture files, failing the test when one is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"

namespace sorvani::testing {

// The file's text; a test failure (and empty text) when there is no such file.
inline std::string read_fixture(const std::filesystem::path& path) {
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "cannot open " << path.string();
  return read_text(path);
}

}  // namespace sorvani::testing
