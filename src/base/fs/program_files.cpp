#include "base/fs/program_files.h"

#include "base/fs/fs.h"

namespace sorvani::fs {

std::unique_lock<std::mutex> lock_program_files() {
  static std::mutex program_files;
  return std::unique_lock(program_files);
}

Status write_program_file(const std::filesystem::path& file, std::string_view text) {
  auto one_writer = lock_program_files();
  (void)create_folders(file.parent_path());
  return write_file_atomic(file, text);
}

}  // namespace sorvani::fs
