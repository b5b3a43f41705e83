#pragma once
// What a killed studio left in a set's folder, removed when the studio
// starts and when the set opens: the temporary files of gone processes
// (set.json, set.mix, the live files and the tracks' decoded audio in
// .cache/audio are written through them) and,
// when no download can be running (at start-up), a guest's unfinished
// downloads (tracks/*.part). Nothing else is touched.

#include <filesystem>
#include <vector>

namespace sorvani::live {

// Gives what was removed.
std::vector<std::filesystem::path> sweep_set_leftovers(const std::filesystem::path& set_folder,
                                                       bool with_downloads);

// The same for every set under the sets folder (and the folder's own
// temporaries), at start-up: downloads included.
std::vector<std::filesystem::path> sweep_all_set_leftovers(const std::filesystem::path& sets_folder);

}  // namespace sorvani::live
