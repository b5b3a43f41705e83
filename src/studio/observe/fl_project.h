#pragma once
// Reading an FL Studio project file (".flp") for what the studio shows of
// it: the tempo, the title, the channels and the devices. The file is a
// "FLhd" header, then a "FLdt" chunk of events, each an id byte and data
// whose size follows from the id (1, 2 or 4 bytes, or a length of up to
// five 7-bit groups and that many bytes); the texts are UTF-16.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "records/export_event.h"

namespace sorvani::observe {

// A project larger than this is not read: real ones are far smaller, and
// the file is read whole.
inline constexpr std::uint64_t kLargestProject = 64ull << 20;

// The project the bytes hold. Never fails: bytes that are not a project
// give a project whose `note` says why; an event cut off by the end of
// the bytes is read only as far as the bytes go.
ExportProject parse_fl_project(std::string_view bytes);

// The project in a file: "project unreadable: ..." when it cannot be read,
// "project is larger than 64 MiB; not read" when it is too large.
ExportProject read_fl_project(const std::filesystem::path& file);

}  // namespace sorvani::observe
