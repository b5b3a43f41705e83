#pragma once
// Private file helpers of the seeds, to be replaced by the shared
// file-system layer.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/error/error.h"

namespace sorvani::studio::detail {

// "<strerror> (os error N)".
Error os_error(int error_number);

// Writes `bytes` to `target` only when nothing exists there, not even a
// dangling link. The bytes go to a hidden temporary file beside it, are
// flushed to disk and then moved into place without replacing anything, so a
// reader never sees half a file and a file that appeared meanwhile is kept
// (that is the error "File exists (os error 17)").
Status write_new_file(const std::filesystem::path& target, std::string_view bytes);

// mkdir with any missing parents; an existing folder is fine.
Status create_folder_all(const std::filesystem::path& folder);

}  // namespace sorvani::studio::detail
