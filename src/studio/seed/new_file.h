#pragma once
// The seeds' one write the file-system layer does not offer: a file that is
// created only where nothing exists yet. Its atomic write replaces whatever
// is at the target, which would overwrite a file the producer has edited.

#include <filesystem>
#include <string_view>

#include "base/error/error.h"

namespace sorvani::studio::detail {

// Writes `bytes` to `target` only when nothing exists there, not even a
// dangling link. The bytes go to a hidden temporary file beside it, are
// flushed to disk and then moved into place without replacing anything, so a
// reader never sees half a file and a file that appeared meanwhile is kept
// (that is the error "File exists (os error 17)").
Status write_new_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace sorvani::studio::detail
