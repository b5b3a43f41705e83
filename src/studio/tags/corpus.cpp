#include "studio/tags/corpus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "base/fs/fs.h"

namespace sorvani::tags {
namespace {

std::string corpus_file_part(std::string_view text) {
  std::string part(text);
  for (char& c : part) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  return part;
}

std::string joined_words(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += words[i];
  }
  return line;
}

// The label up to its first " · " (the clip labels' bar suffix).
std::string_view document_title(std::string_view label) {
  const std::size_t cut = label.find(" \u00b7 ");
  return cut == std::string_view::npos ? label : label.substr(0, cut);
}

std::string kind_sentence(const Entity& entity) {
  const std::string bus = entity.bus.value_or("");
  if (entity.kind == "section") {
    return "A section of the song, a " + (entity.words.size() >= 2 ? entity.words[1] : "") + ".";
  }
  if (entity.kind == "track") return "A track on the " + bus + " bus.";
  if (entity.kind == "bus") return "A bus: a group the tracks feed.";
  return "A clip of a track on the " + bus + " bus.";
}

// Created or truncated, never through a link (its folder reached beneath
// the project without one): the folder was made afresh by this build, so
// anything already there is someone else's.
bool write_document(const std::filesystem::path& path, const std::string& text) {
  Result<fs::Descriptor> file = fs::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!file) return false;
  const int fd = file->release();
  std::string_view rest = text;
  bool ok = true;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::string corpus_key(const std::string& entity_id) {
  const std::size_t colon = entity_id.find(':');
  std::string group = "other";
  std::string_view rest = entity_id;
  if (colon != std::string::npos) {
    group = corpus_file_part(std::string_view(entity_id).substr(0, colon));
    rest = std::string_view(entity_id).substr(colon + 1);
  }
  if (group.empty() || group == "." || group == "..") group = "other";
  return group + "/" + corpus_file_part(rest) + ".md";
}

std::string entity_document(const Entity& entity, const std::vector<Section>& sections) {
  std::string doc = "# " + std::string(document_title(entity.label)) + "\n\n";
  doc += kind_sentence(entity) + "\n\n";
  if (entity.kind != "bus" && entity.kind != "section") {
    for (const Section& section : sections) {
      if (section.start_bar < entity.end_bar && entity.start_bar < section.end_bar) {
        doc += "## " + section.name + "\n\n";
      }
    }
  }
  doc += "## words\n\n" + joined_words(entity.words) + "\n";
  if (!entity.deposits.empty()) doc += "\n## called\n\n" + joined_words(entity.deposits) + "\n";
  return doc;
}

CorpusKeys write_corpus(const std::filesystem::path& tags_dir, const std::vector<Entity>& entities,
                        const std::vector<Section>& sections) {
  const std::filesystem::path corpus = tags_dir / "corpus";
  (void)fs::remove_tree(corpus);
  std::map<std::string, std::size_t> position_of_key;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const std::string key = corpus_key(entities[i].id);
    const std::filesystem::path file = corpus / key;
    (void)fs::create_folders(file.parent_path());
    (void)write_document(file, entity_document(entities[i], sections));
    position_of_key[key] = i;
  }
  CorpusKeys keys;
  keys.reserve(position_of_key.size());
  for (const auto& [key, position] : position_of_key) keys.emplace_back(key, entities[position].id);
  return keys;
}

}  // namespace sorvani::tags
