// Cuts arbitrary bytes into sections as --unit section does: the first
// byte picks the deepest heading level and whether the file is Markdown,
// LaTeX or neither, the rest is the file's text (made UTF-8 as the walk
// makes it). Whatever the text, a file gives at least one entity, every
// entity has its three channels and a key of its own, the file's key, "#"
// and a slug that holds only lower-case letters, digits and inner dashes
// ("_" for a title without any, and "-N" after one met before).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/text/text.h"
#include "corpus/sections.h"

namespace {

using namespace ruvo::corpus;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_slug(const std::string& slug) {
  for (char c : slug) check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  check(slug.empty() || (slug.front() != '-' && slug.back() != '-'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t level = 1 + data[0] % 6;
  static constexpr std::string_view kPaths[] = {"notes/a.md", "paper/b.tex", "c.txt"};
  const std::string_view path = kPaths[(data[0] / 6) % 3];
  const std::string text = sorvani::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  for (const DocSection& section : cut_markdown(text, level)) check_slug(heading_slug(section.title));
  for (const DocSection& section : cut_latex(text, level)) check_slug(heading_slug(section.title));
  const std::vector<CorpusEntity> entities = split_document_sections(std::string(path), path, text, level);
  check(!entities.empty());
  std::set<std::string> keys;
  for (const CorpusEntity& entity : entities) {
    check(entity.key.starts_with(path));
    check(keys.insert(entity.key).second);
    check(entity.channels.size() == 3);
    const std::size_t hash = entity.key.find('#');
    if (hash == std::string::npos) continue;
    std::string slug = entity.key.substr(hash + 1);
    const std::size_t dash = slug.rfind('-');
    if (dash != std::string::npos && dash + 1 < slug.size() &&
        slug.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
      slug.resize(dash);
    }
    if (slug != "_") check_slug(slug);
  }
  return 0;
}
