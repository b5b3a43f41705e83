#pragma once
// The word corpus a build hands to ruvo: one small Markdown document per
// entity, at <tags>/corpus/<group>/<name>.md, so ruvo sees each part of the
// song as one file and names it in its report by that relative path.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "records/clip.h"
#include "records/tag_graph.h"

namespace sorvani::tags {

// The corpus key pairs a build keeps: (corpus key, entity id).
using CorpusKeys = std::vector<std::pair<std::string, std::string>>;

// "<group>/<name>.md": the group is the id before its first ":" ("other"
// for an id without one), the name the rest with "/", ":" and "\" made
// "_". The group is cleaned the same way, and a group that would name the
// corpus folder itself or its parent ("", ".", "..") is "other", so no id
// can lead a document out of the corpus folder.
std::string corpus_key(const std::string& entity_id);

// The document of one entity (every line ended by "\n"): its title, the
// sentence for its kind, the sections of the song it overlaps (clips and
// tracks only), its words and, when it has some, its deposited words.
std::string entity_document(const Entity& entity, const std::vector<Section>& sections);

// Deletes <tags>/corpus and writes every entity's document afresh. A
// folder or a document that cannot be written is passed over (ruvo then
// simply does not see that entity). Gives the key of every entity, the
// later of two entities with one key winning.
CorpusKeys write_corpus(const std::filesystem::path& tags_dir, const std::vector<Entity>& entities,
                        const std::vector<Section>& sections);

}  // namespace sorvani::tags
