// Reading FL Studio project files, from bytes the case files spell out one
// piece a line:
//   ascii <text>   the text's bytes        hex <h h ...>  bytes in hex
//   u8|u16|u32 <n> a little-endian number  len <n>        an event's length
//   utf16 <text>   the text as UTF-16LE
// A line starting with '#' is a comment. The project comes back as its
// JSON form.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text/text.h"
#include "records/export_event.h"
#include "studio/observe/fl_project.h"
#include "studio/observe/observe.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::observe {
namespace {

// Writes the low `bytes` bytes of the value, least significant first, whatever the byte order of
// the machine. Higher bits are dropped without notice: 300 (0x12c) written as one byte leaves
// 0x2c.
void append_number(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The loop has no step of its own and relies on next_code_point moving `at` past the character it
// reads. No terminator is added, so "Song" gives exactly 8 bytes, the number its `len` line must
// state.
void append_utf16(std::string& out, std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c = text::next_code_point(utf8, at);
    if (c >= 0x10000) {
      // Characters beyond the 16-bit range become a surrogate pair, ten bits in each half. U+1F3B5
      // less 0x10000 is 0xf3b5, which gives 0xd83c and 0xdfb5, stored as 3c d8 b5 df.
      c -= 0x10000;
      append_number(out, 0xd800 + (c >> 10), 2);
      append_number(out, 0xdc00 + (c & 0x3ff), 2);
    } else {
      append_number(out, c, 2);
    }
  }
}

// The pieces are joined in order and nothing checks that a stated length fits the bytes after it,
// so a case can also spell out a damaged file.
std::string flp_bytes(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    // Only the first space separates; later ones belong to the text, so names with spaces survive
    // in `ascii` and `utf16` lines.
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::istringstream words(rest);
    if (kind == "ascii") {
      out += rest;
    } else if (kind == "hex") {
      for (std::string byte; words >> byte;) out.push_back(static_cast<char>(std::stoul(byte, nullptr, 16)));
    } else if (kind == "u8" || kind == "u16" || kind == "u32") {
      append_number(out, std::stoull(rest), kind == "u8" ? 1 : kind == "u16" ? 2 : 4);
    } else if (kind == "len") {
      std::uint64_t length = std::stoull(rest);
      // Seven bits a byte, lowest group first, with the top bit set while more follow: 300 becomes
      // ac 02. The test stands at the end of the loop so that a length of 0 still writes one byte.
      do {
        const auto group = static_cast<std::uint8_t>(length & 0x7f);
        length >>= 7;
        out.push_back(static_cast<char>(length ? group | 0x80 : group));
      } while (length);
    } else if (kind == "utf16") {
      append_utf16(out, rest);
    } else {
      ADD_FAILURE() << "unknown fixture line: " << line;
    }
  }
  return out;
}

SORVANI_TEXT_CASES(FlProjectReading, "tests/studio/observe/cases/flp",
                   [](const sorvani::testing::TextCase& c) {
                     const ExportProject project = parse_fl_project(flp_bytes(c.lines("bytes")));
                     return sorvani::testing::Outputs{
                         {"project", json::write_json_pretty(project) + "\n"}};
                   });

TEST(FlProjectFile, AProjectOverTheLimitIsNotRead) {
  sorvani::testing::TempFolder folder;
  const auto file = folder / "Huge.flp";
  { std::ofstream(file) << "FLhd"; }
  // One byte over the limit is the smallest size that must be refused.
  std::filesystem::resize_file(file, kLargestProject + 1);  // sparse: no disk used
  EXPECT_EQ(read_fl_project(file).note, "project is larger than 64 MiB; not read");
  // Shrunk to 16 bytes, the file is FLhd and twelve zero bytes. The note now speaks of its
  // contents, which shows that size alone stopped the first read.
  std::filesystem::resize_file(file, 16);
  EXPECT_EQ(read_fl_project(file).note, "project has no FLdt data chunk");
}

TEST(FlProjectFile, AProjectBesideARenderIsReportedWhole) {
  sorvani::testing::TempFolder folder;
  std::filesystem::create_directories(folder / "exports");
  // The data chunk states a length of 0, yet the events behind it must still be read. Tempo is in
  // thousandths, so 128500 comes back as 128.5, and each `len` is twice the character count of the
  // UTF-16 text after it.
  std::string bytes = flp_bytes({"ascii FLhd", "u32 6", "hex 00 00 01 00 60 00", "ascii FLdt",
                                 "u32 0", "u8 156", "u32 128500", "u8 193", "len 8",
                                 "utf16 Song", "u8 203", "len 8", "utf16 Kick", "u8 201",
                                 "len 10", "utf16 Limit"});
  { std::ofstream(folder / "Anything.flp", std::ios::binary) << bytes; }
  // The project lies one folder above the render and shares no name with it, so the search may
  // depend on neither. The text is not audio, which accounts for the single note expected below.
  sorvani::testing::write_text(folder / "exports/take.txt", "not audio");
  const ExportEvent event = observe_render(folder / "exports/take.txt", *default_project_reader());
  ASSERT_TRUE(event.project.has_value());
  EXPECT_EQ(json::write_json_compact(*event.project),
            R"({"title":"Song","tempo":128.5,"devices":["Limit"],"channels":["Kick"],"note":null})");
  EXPECT_EQ(event.notes.size(), 1u) << "only the measurement's note";
}

}  // namespace
}  // namespace sorvani::observe
