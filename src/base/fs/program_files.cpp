#include "base/fs/program_files.h"

namespace sorvani::fs {

std::unique_lock<std::mutex> lock_program_files() {
  static std::mutex program_files;
  return std::unique_lock(program_files);
}

}  // namespace sorvani::fs
