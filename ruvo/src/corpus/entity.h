#pragma once
// The corpus every run works on: files, directories or document sections
// as entities, each with its text in three channels, and what a reader
// hands over besides them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::corpus {

// What an entity is.
enum class Unit { File, Dir, Section };

// "file", "dir", "section": the name on the command line and in reports.
std::string_view unit_name(Unit unit);
// The help text of the value on the command line.
std::string_view unit_help(Unit unit);
// "File", "Dir", "Section": how the run's console lines show it.
std::string_view unit_display(Unit unit);

// The channels of every entity, always in this order.
enum class Channel : std::uint8_t { Head = 0, Symbols = 1, Body = 2 };
inline constexpr Channel kChannels[] = {Channel::Head, Channel::Symbols, Channel::Body};

// "head", "symbols", "body".
std::string_view channel_name(Channel channel);

// The three texts of one file or one section before it becomes an entity.
struct ChannelTexts {
  std::string head;     // a title and lead text
  std::string symbols;  // headings, declared names and the like
  std::string body;     // the readable content
};

struct CorpusEntity {
  // A file's path relative to the target ("src/main.rs"), a path with
  // "@<rev>" for one of several contents read from git, a directory's path
  // with a final "/" ("./" for the target), or a file's key, "#" and a
  // section's slug.
  std::string key;
  // Always the three channels, head, symbols and body, in that order.
  std::vector<std::pair<Channel, std::string>> channels;
  // The first 28 words of the first channel that is not blank.
  std::string snippet;
};

// One readable file (or git blob) on its way to the entity builder.
struct FileText {
  std::string key;   // the entity key under --unit file
  std::string path;  // "/"-separated, without any "@<rev>" of the key
  std::string text;  // UTF-8, invalid sequences replaced
};

// What the corpus readers take from the command line.
struct CorpusOptions {
  std::vector<std::string> exclude;  // --exclude patterns, in order
  std::vector<std::string> ext;      // --ext values, in order
  std::uint64_t max_bytes = 400000;
  std::uint64_t section_level = 2;
  Unit unit = Unit::File;
};

// One git ref read for a run.
struct Source {
  std::string rev;     // the short branch name, or the ref as typed
  std::string commit;  // the commit name exactly as git printed it
  // Paths changed since branching off the base; only for refs read against
  // one.
  std::optional<std::uint64_t> changed;

  bool operator==(const Source&) const = default;
};

struct Corpus {
  std::filesystem::path root;  // the canonical target
  std::vector<CorpusEntity> entities;
  std::vector<Source> sources;     // empty for a working tree
  std::uint64_t files_skipped = 0;
  // For git revisions: each FileText key with the revisions that hold that
  // content. Empty for a working tree; the report reads it.
  std::map<std::string, std::vector<std::string>> revs;
};

// The only way an entity is made: the channels take the texts over and the
// snippet comes from the first of them that is not blank.
CorpusEntity new_corpus_entity(std::string key, ChannelTexts texts);

// The first `n` words (runs of characters other than Unicode white space)
// joined by single spaces.
std::string first_words(std::string_view text, std::size_t n);

// Whether the text holds a character other than Unicode white space.
bool has_non_white_space(std::string_view text);

}  // namespace ruvo::corpus
