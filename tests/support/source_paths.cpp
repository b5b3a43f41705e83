/*
 * Hands out two folder paths that macros fix at compile time.
 */
#include "support/source_paths.h"

namespace sorvani::testing {

const char* source_dir() { return SORVANI_CHECKOUT_DIR; }
const char* binary_dir() { return SORVANI_BUILD_DIR; }

}  // namespace sorvani::testing
