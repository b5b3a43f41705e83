#pragma once
// Markdown and LaTeX documents cut into sections, one entity each, keyed by
// the file's key, "#" and a slug of the heading.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/entity.h"

namespace ruvo::corpus {

// One cut piece of a document, in document order.
struct DocSection {
  std::string title;  // empty for the lead-in before the first cut
  std::string text;   // without its heading line
};

// The entities of one file under --unit section: its sections, or one
// whole-file entity when it is no Markdown or LaTeX document or no heading
// cuts it. Never empty.
std::vector<CorpusEntity> split_document_sections(std::string key, std::string_view path,
                                                  std::string text, std::uint64_t section_level);

// The title lower-cased, ASCII letters and digits kept, every run of other
// characters one "-", none at either end.
std::string heading_slug(std::string_view title);

// The sections of a document, before they become entities.
std::vector<DocSection> cut_markdown(std::string_view text, std::uint64_t section_level);
std::vector<DocSection> cut_latex(std::string_view text, std::uint64_t section_level);

}  // namespace ruvo::corpus
