#pragma once
// Whole-file reads and writes for preparing and checking test files. They
// never fail loudly: an unreadable file reads as empty, and a write that
// cannot happen leaves nothing behind for the test's checks to find.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvani::testing {

std::string read_text(const std::filesystem::path& path);
std::vector<unsigned char> read_bytes(const std::filesystem::path& path);
// Raw 32-bit floats in the machine's byte order, as sox writes with "-t f32".
std::vector<float> read_floats(const std::filesystem::path& path);

// Each write replaces the file and first makes any missing parent folders.
void write_text(const std::filesystem::path& path, std::string_view text);
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void write_floats(const std::filesystem::path& path, std::span<const float> samples);

}  // namespace sorvani::testing
