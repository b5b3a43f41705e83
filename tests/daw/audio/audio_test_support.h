#pragma once
// The names the loudness suite knows the shared test support by: a scratch
// folder, whole-file reads and writes, and sox and ffmpeg run without a
// shell. New tests include the "support/..." headers directly.

#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::testing {

using ScratchDir = TempFolder;

}  // namespace sorvani::testing
