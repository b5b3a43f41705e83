#pragma once
// The three channel texts of a whole file or of one document section, by
// the kind of file: documents, LaTeX sources, and everything else read as
// program code.

#include <string>
#include <string_view>
#include <vector>

#include "corpus/entity.h"

namespace ruvo::corpus {

// `path` with its ASCII letters lower-cased by the caller; its extension
// (after the last ".", the whole path when it has none) picks the kind.
ChannelTexts file_channel_texts(std::string_view path, std::string text);

// One section cut from a document: its title and its own text.
ChannelTexts section_channel_texts(std::string_view title, std::string_view text);

// LaTeX comments, lines of preamble-like commands and every remaining
// command name removed.
std::string strip_latex(std::string_view text);

// The lines of a text: each ends at a line feed, a carriage return just
// before it is dropped, and a final line feed makes no extra empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// The part after the last "." (the whole text when it has none).
std::string_view extension_of(std::string_view path);

}  // namespace ruvo::corpus
