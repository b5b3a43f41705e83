#pragma once
// How plan lines are cut: into words at Unicode white space, and into
// fields at a separator that stands outside double quotes.

#include <string>
#include <string_view>
#include <vector>

namespace sorvani::plan {

// Words at runs of white space (any Unicode white space); none empty.
std::vector<std::string_view> split_words(std::string_view text);

// Fields at every `separator` outside double quotes (each '"' switches),
// each trimmed; a last field that is empty is dropped.
std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator);

// The words joined by one space.
std::string join_words(const std::vector<std::string_view>& words);

}  // namespace sorvani::plan
