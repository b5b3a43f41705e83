/*
 * Sorts the gathered files by key and turns them into entities by the chosen unit. File and
 * directory units derive channel texts from each file here, while the section unit leaves that to
 * split_document_sections. For directories the files are first grouped by the folder directly
 * holding them, then each group is merged into one entity. The initial sort also fixes the order
 * in which files are merged within a directory.
 */
#include "corpus/entity_builder.h"

#include <algorithm>
#include <map>

#include "base/text/text.h"
#include "corpus/channel_texts.h"
#include "corpus/sections.h"

namespace ruvo::corpus {
namespace {

// A directory's body stops growing once it is past this size, so a folder
// of many large files stays bounded.
constexpr std::size_t kDirBodyCap = 2'000'000;

struct DirFile {
  std::string path;
  ChannelTexts texts;
};

// Whether a file may speak for its directory: its head must not be blank and its lower-cased name
// must start with one of the prefixes, so "README.md" and "index.html" both qualify.
bool is_leading_file(const DirFile& file) {
  if (!has_non_white_space(file.texts.head)) return false;
  const std::size_t slash = file.path.rfind('/');
  const std::string name =
      sorvani::text::ascii_lower(slash == std::string::npos ? file.path : file.path.substr(slash + 1));
  for (std::string_view prefix :
       {"readme", "lib.rs", "mod.rs", "main.rs", "__init__.py", "index.", "main."}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// "src/a/b.rs" gives "src/a/", and "b.rs" gives "./".
std::string directory_key(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash) + "/";
}

CorpusEntity build_dir_entity(std::string key, std::vector<DirFile> files) {
  ChannelTexts texts;
  // The first match in file order wins, not the first prefix in the list: "index.js" comes before
  // "readme.md". Without a leading file, the first head that is not blank is taken.
  auto leading = std::find_if(files.begin(), files.end(), is_leading_file);
  if (leading == files.end()) {
    leading = std::find_if(files.begin(), files.end(),
                           [](const DirFile& f) { return has_non_white_space(f.texts.head); });
  }
  if (leading != files.end()) texts.head = leading->texts.head;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) texts.symbols += " . ";
    texts.symbols += files[i].texts.symbols;
  }
  for (const DirFile& file : files) {
    // Tested before a file is added, so the last one goes in whole: 1,900,000 bytes plus a file of
    // 300,000 gives 2,200,001 with the line feed, and then the loop stops.
    if (texts.body.size() > kDirBodyCap) break;
    texts.body += file.texts.body;
    texts.body += '\n';
  }
  return new_corpus_entity(std::move(key), std::move(texts));
}

std::vector<CorpusEntity> build_dir_entities(std::vector<FileText> files) {
  std::map<std::string, std::vector<DirFile>> directories;
  for (FileText& file : files) {
    ChannelTexts texts = file_channel_texts(sorvani::text::ascii_lower(file.path), std::move(file.text));
    // The subscript is evaluated before the argument of push_back, so directory_key still reads
    // the path before it is moved.
    directories[directory_key(file.path)].push_back({std::move(file.path), std::move(texts)});
  }
  std::vector<CorpusEntity> entities;
  entities.reserve(directories.size());
  for (auto& [key, members] : directories) {
    entities.push_back(build_dir_entity(key, std::move(members)));
  }
  return entities;
}

}  // namespace

std::vector<CorpusEntity> build_entities(std::vector<FileText> files, const CorpusOptions& options) {
  std::stable_sort(files.begin(), files.end(),
                   [](const FileText& a, const FileText& b) { return a.key < b.key; });
  std::vector<CorpusEntity> entities;
  switch (options.unit) {
    case Unit::File:
      entities.reserve(files.size());
      for (FileText& file : files) {
        ChannelTexts texts = file_channel_texts(sorvani::text::ascii_lower(file.path), std::move(file.text));
        entities.push_back(new_corpus_entity(std::move(file.key), std::move(texts)));
      }
      break;
    case Unit::Section:
      entities.reserve(files.size());
      for (FileText& file : files) {
        for (CorpusEntity& entity : split_document_sections(std::move(file.key), file.path,
                                                            std::move(file.text), options.section_level)) {
          entities.push_back(std::move(entity));
        }
      }
      break;
    case Unit::Dir:
      entities = build_dir_entities(std::move(files));
      break;
  }
  return entities;
}

}  // namespace ruvo::corpus
