/*
 * Turns the three channel texts of a file, section or directory into an entity, and gives units
 * and channels their printed names. new_corpus_entity picks the first channel that is not blank,
 * lets first_words cut the snippet from it, and then moves all three texts into the entity. The
 * name functions return an empty view for a value outside their enum.
 */
#include "corpus/entity.h"

#include "base/text/text.h"

namespace ruvo::corpus {
namespace {

constexpr std::size_t kSnippetWords = 28;

}  // namespace

std::string_view unit_name(Unit unit) {
  switch (unit) {
    case Unit::File: return "file";
    case Unit::Dir: return "dir";
    case Unit::Section: return "section";
  }
  return {};
}

std::string_view unit_help(Unit unit) {
  switch (unit) {
    case Unit::File: return "every text file is an entity";
    case Unit::Dir: return "every directory is an entity, observed through the files directly inside it";
    case Unit::Section:
      return "every section of a Markdown or LaTeX document is an entity; other files stay whole";
  }
  return {};
}

std::string_view unit_display(Unit unit) {
  switch (unit) {
    case Unit::File: return "File";
    case Unit::Dir: return "Dir";
    case Unit::Section: return "Section";
  }
  return {};
}

std::string_view channel_name(Channel channel) {
  switch (channel) {
    case Channel::Head: return "head";
    case Channel::Symbols: return "symbols";
    case Channel::Body: return "body";
  }
  return {};
}

bool has_non_white_space(std::string_view text) {
  return !sorvani::text::trim_start(text).empty();
}

// Walks by code point and copies each word's bytes unchanged, so "a  b c" with n = 2 gives "a b".
// The limit is tested where a new word starts, so the last word is copied whole and n = 0 gives an
// empty string.
std::string first_words(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t taken = 0;
  bool in_word = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t c = sorvani::text::next_code_point(text, at);
    if (sorvani::text::is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (taken == n) break;
      if (taken > 0) out += ' ';
      ++taken;
      in_word = true;
    }
    out.append(text.substr(start, at - start));
  }
  return out;
}

CorpusEntity new_corpus_entity(std::string key, ChannelTexts texts) {
  // This refers into `texts`, so the snippet has to be cut before the moves below empty it. When
  // all three are blank, the body is used and the snippet is empty.
  const std::string& source = has_non_white_space(texts.head)      ? texts.head
                              : has_non_white_space(texts.symbols) ? texts.symbols
                                                                   : texts.body;
  CorpusEntity entity;
  entity.key = std::move(key);
  entity.snippet = first_words(source, kSnippetWords);
  entity.channels.reserve(3);
  entity.channels.emplace_back(Channel::Head, std::move(texts.head));
  entity.channels.emplace_back(Channel::Symbols, std::move(texts.symbols));
  entity.channels.emplace_back(Channel::Body, std::move(texts.body));
  return entity;
}

}  // namespace ruvo::corpus
