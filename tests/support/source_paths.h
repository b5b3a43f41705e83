#pragma once
// Where the checkout and the build folder are, for tests that read fixtures
// or start the built programs. Only test_support is compiled with the two
// folders, so every other test source compiles to the same object in any
// checkout and a compiler cache serves it across them.

namespace sorvani::testing {

const char* source_dir();
const char* binary_dir();

}  // namespace sorvani::testing
