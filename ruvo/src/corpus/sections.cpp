/*
 * Cuts Markdown and LaTeX text at its headings and makes one entity per piece.
 * split_document_sections picks cut_markdown or cut_latex by the path's extension and hands the
 * pieces to make_section_entities, which derives a key from the title that is unique within the
 * file. Both cutters treat text before the first cut alike: it becomes an untitled piece if it
 * holds enough words and is dropped otherwise. When no piece comes back, the whole text becomes
 * one entity under the bare file key.
 */
#include "corpus/sections.h"

#include <map>
#include <set>

#include "base/regex/regex.h"
#include "base/text/text.h"
#include "corpus/channel_texts.h"

namespace ruvo::corpus {
namespace {

using sorvani::regex::Match;
using sorvani::regex::Pattern;

// A lead-in shorter than this says too little to be an entity of its own.
constexpr std::size_t kLeadInWords = 20;

// cut_latex reads the groups by number: 1 is the command, 2 the title. The pattern is built on the
// first call and shared afterwards.
const Pattern& latex_cut() {
  static const Pattern p = Pattern::fixed(R"re(\\(section|subsection)\*?\{([^}]*)\})re");
  return p;
}

// Counts a word at its first code point and stops at the twentieth, so a long text is not read to
// its end.
bool holds_enough_words(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const bool space = sorvani::text::is_white_space(sorvani::text::next_code_point(text, at));
    if (!space && !in_word && ++count >= kLeadInWords) return true;
    in_word = !space;
  }
  return false;
}

// The heading title of a Markdown line (already left-trimmed), or none.
std::optional<std::string> markdown_heading(std::string_view t) {
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  // The length is tested before the byte after the hashes is read. "#tag" and a bare "##" are no
  // headings.
  if (hashes < 1 || hashes > 6 || t.size() <= hashes || t[hashes] != ' ') return std::nullopt;
  std::string_view title = sorvani::text::trim(t.substr(hashes));
  while (!title.empty() && title.back() == '#') title.remove_suffix(1);
  // The second trim drops the space that stood before closing hashes: "## Usage ##" is first
  // "Usage ##", then "Usage " and at last "Usage".
  return std::string(sorvani::text::trim(title));
}

// Means a heading level only for a line markdown_heading has accepted, which cut_markdown checks
// first.
std::size_t heading_level(std::string_view t) {
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  return hashes;
}

std::vector<CorpusEntity> make_section_entities(std::vector<DocSection> sections,
                                                const std::string& file_key, bool latex) {
  std::vector<CorpusEntity> entities;
  entities.reserve(sections.size());
  std::map<std::string, std::size_t> slug_counts;
  std::set<std::string> taken;
  for (DocSection& section : sections) {
    if (latex) {
      // Stripped before the slug is made, so that LaTeX commands do not end up in the key.
      section.title = strip_latex(section.title);
      section.text = strip_latex(section.text);
    }
    std::string slug = heading_slug(section.title);
    // Taken by the untitled lead-in and by titles without an ASCII letter or digit.
    if (slug.empty()) slug = "_";
    std::size_t& count = slug_counts[slug];
    // Two "Usage" headings give "usage" and "usage-2". A later "Usage 2" has a count of its own,
    // at 1, finds "usage-2" taken and becomes "usage-2-2".
    std::string key = ++count > 1 ? slug + "-" + std::to_string(count) : slug;
    // A title can read as an earlier one's numbered form ("Usage 2" after
    // two "Usage"): the numbers go on until the key is the section's own.
    while (!taken.insert(key).second) key = slug + "-" + std::to_string(++count);
    ChannelTexts texts = section_channel_texts(sorvani::text::trim(section.title), section.text);
    entities.push_back(new_corpus_entity(file_key + "#" + key, std::move(texts)));
  }
  return entities;
}

}  // namespace

std::string heading_slug(std::string_view title) {
  const std::string lower = sorvani::text::to_lower(title);
  std::string slug;
  for (std::size_t at = 0; at < lower.size();) {
    const char32_t c = sorvani::text::next_code_point(lower, at);
    // Letters outside ASCII count as separators here, so "Über uns" gives "ber-uns".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) {
      slug += static_cast<char>(c);
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::vector<DocSection> cut_markdown(std::string_view text, std::uint64_t section_level) {
  std::vector<DocSection> sections;
  std::string title;
  std::string current;
  bool open = false;
  bool in_fence = false;
  auto append = [&](std::string_view line) {
    current += line;
    current += '\n';
  };
  for (std::string_view line : split_lines(text)) {
    const std::string_view t = sorvani::text::trim_start(line);
    // Fence lines stay in the text, and the state they flip keeps a "# comment" in a code block
    // from cutting a section.
    if (t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"))) {
      in_fence = !in_fence;
      append(line);
      continue;
    }
    if (in_fence) {
      append(line);
      continue;
    }
    std::optional<std::string> heading = markdown_heading(t);
    // Deeper headings stay in the body: at level 2 a "### Notes" line is plain text of the section
    // around it.
    if (!heading || heading_level(t) > section_level) {
      append(line);
      continue;
    }
    // Until the first cut `current` holds the lead-in, which has no title.
    if (open) {
      sections.push_back({std::move(title), std::move(current)});
    } else if (holds_enough_words(current)) {
      sections.push_back({std::string(), std::move(current)});
    }
    open = true;
    title = std::move(*heading);
    // Needed in both cases: a short lead-in is thrown away here, and a string that was moved from
    // has no certain contents.
    current.clear();
  }
  // Without a cut nothing is added, not even a long lead-in, and the caller falls back to the
  // whole file.
  if (open) sections.push_back({std::move(title), std::move(current)});
  return sections;
}

std::vector<DocSection> cut_latex(std::string_view text, std::uint64_t section_level) {
  std::string_view region = text;
  // Leaves the preamble out when the marker is there. The match positions below count from
  // `region`, so slices and groups must be taken from it and not from `text`.
  if (const std::size_t start = text.find("\\begin{document}"); start != std::string_view::npos) {
    region = text.substr(start);
  }
  std::vector<Match> cuts;
  for (Match& m : latex_cut().find_all(region)) {
    // Below level 2 a \subsection cuts nothing and stays in its section's text.
    if (section_level >= 2 || m.group(region, 1) == "section") cuts.push_back(std::move(m));
  }
  std::vector<DocSection> sections;
  if (cuts.empty()) return sections;
  const std::string_view lead_in = region.substr(0, cuts.front().whole.start);
  if (holds_enough_words(lead_in)) sections.push_back({std::string(), std::string(lead_in)});
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::size_t start = cuts[i].whole.end;
    // A section runs to the next cut, the last one to the end of the region.
    const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1].whole.start : region.size();
    sections.push_back({std::string(cuts[i].group(region, 2)),
                        std::string(region.substr(start, end - start))});
  }
  return sections;
}

std::vector<CorpusEntity> split_document_sections(std::string key, std::string_view path,
                                                  std::string text, std::uint64_t section_level) {
  const std::string lower_path = sorvani::text::ascii_lower(path);
  const std::string_view extension = extension_of(lower_path);
  std::vector<CorpusEntity> entities;
  if (extension == "md" || extension == "markdown") {
    entities = make_section_entities(cut_markdown(text, section_level), key, false);
  } else if (extension == "tex") {
    entities = make_section_entities(cut_latex(text, section_level), key, true);
  }
  // `key` and `text` are still whole here, as the cutters work on views and copy what they keep;
  // only the fallback moves them away.
  if (!entities.empty()) return entities;
  entities.push_back(new_corpus_entity(std::move(key), file_channel_texts(lower_path, std::move(text))));
  return entities;
}

}  // namespace ruvo::corpus
