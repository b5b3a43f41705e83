// What the Ollama generator asks its model and how it reads the answers:
// items are labelled P1, P2, ... in the order of the shown members, and
// anything of an answer that cannot be used is dropped without a word.

#include "generator/ollama.h"

#include <algorithm>

#include "base/text/text.h"
#include "text/words.h"

namespace ruvo::generator {
namespace {

namespace json = sorvani::json;

// From this many shown members on, item lines carry no snippet, so that the
// prompt stays inside the context the request asks for.
constexpr std::size_t kMostItemsWithSnippets = 30;
// Cap on the groups taken from an answer. It lies above the four that the schema allows, so a
// longer list is still read up to here.
constexpr std::size_t kMostGroups = 8;
constexpr std::size_t kPropertyChars = 120;

// k counts from 1. Schemas, prompts and parse_assignment all build their labels here, which keeps
// them in step.
std::string label_of(std::size_t k) { return "P" + std::to_string(k); }

json::Value string_type() {
  json::Value type = json::Value::object();
  type["type"] = "string";
  return type;
}

// Both bounds are inclusive, as JSON Schema defines them.
json::Value array_of(json::Value items, std::uint64_t fewest, std::uint64_t most) {
  json::Value array = json::Value::object();
  array["type"] = "array";
  array["minItems"] = fewest;
  array["maxItems"] = most;
  array["items"] = std::move(items);
  return array;
}

json::Value required(std::initializer_list<const char*> names) {
  json::Value list = json::Value::array();
  for (const char* name : names) list.push_back(name);
  return list;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The answer as one JSON value with nothing but JSON white space around it.
std::optional<json::Value> answer_value(std::string_view answer) {
  while (!answer.empty() && is_json_space(answer.front())) answer.remove_prefix(1);
  while (!answer.empty() && is_json_space(answer.back())) answer.remove_suffix(1);
  // Text around the JSON, such as a sentence before it, is not cut away: only white space has been
  // removed by now.
  auto value = json::parse_value(answer);
  if (!value.ok()) return std::nullopt;
  return std::move(value.value());
}

// Used on claimed group names as well as cues: " Docs " becomes "docs" and can then match a
// lowered name.
std::string lowered_trim(std::string_view text) { return sorvani::text::to_lower(sorvani::text::trim(text)); }

bool all_digits(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A group of the answer while it is read.
struct CandidateGroup {
  std::string name;
  // Runs parallel to cue_words: the words at position i there were split from the cue at position
  // i here.
  std::vector<std::string> cues;
  std::vector<std::vector<std::string>> cue_words;
};

// Takes either an array, from which only strings are kept, or one string split at commas: "parser,
// lexer" gives "parser" and " lexer". The white space left here is trimmed when the cue is stored.
// A null pointer or another kind gives no cues.
std::vector<std::string> raw_cues(const json::Value* keywords) {
  std::vector<std::string> raw;
  if (!keywords) return raw;
  if (keywords->kind() == json::Value::Kind::String) {
    const std::string& text = keywords->as_string();
    std::size_t start = 0;
    for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
      raw.push_back(text.substr(start, comma - start));
      start = comma + 1;
    }
    // The piece after the last comma, or the whole text when there is no comma.
    raw.push_back(text.substr(start));
  } else if (keywords->kind() == json::Value::Kind::Array) {
    for (const json::Value& item : keywords->as_array()) {
      if (item.kind() == json::Value::Kind::String) raw.push_back(item.as_string());
    }
  }
  return raw;
}

// A cue is usable when it has words, not all of them stop words, and none
// of two bytes or fewer unless it is a number ("ui" no, "64" yes).
bool usable_cue_words(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  if (std::all_of(words.begin(), words.end(), [](const std::string& w) { return text::is_stop_word(w); })) {
    return false;
  }
  // One short word rejects the whole cue: "ui" with "layout" fails, while "64" with "layout" gets
  // through this test.
  return std::none_of(words.begin(), words.end(),
                      [](const std::string& w) { return w.size() <= 2 && !all_digits(w); });
}

CandidateGroup read_group(const json::Value& element) {
  CandidateGroup group;
  if (const json::Value* name = element.find("name"); name && name->kind() == json::Value::Kind::String) {
    group.name = std::string(sorvani::text::trim(name->as_string()));
  }
  for (const std::string& raw : raw_cues(element.find("keywords"))) {
    std::vector<std::string> words = text::lowercase_split_camel(raw);
    if (!usable_cue_words(words)) continue;
    // Repeats are found by their split words, not their spelling, so of two cues that split alike
    // only the first is kept.
    if (std::find(group.cue_words.begin(), group.cue_words.end(), words) != group.cue_words.end()) continue;
    group.cues.push_back(lowered_trim(raw));
    group.cue_words.push_back(std::move(words));
  }
  return group;
}

// Keeps the order of the answer. Needs an array, which the caller checks before calling.
std::vector<CandidateGroup> accepted_groups(const json::Value& groups) {
  std::vector<CandidateGroup> accepted;
  for (const json::Value& element : groups.as_array()) {
    // Counts accepted groups only, so nameless, cueless or repeated ones do not use up the cap.
    if (accepted.size() == kMostGroups) break;
    CandidateGroup group = read_group(element);
    if (group.name.empty() || group.cues.empty()) continue;
    const std::string folded = sorvani::text::ascii_lower(group.name);
    // Names that differ only in ASCII case count as one group; the first is kept and the cues of
    // the later one are lost.
    const bool repeated = std::any_of(accepted.begin(), accepted.end(), [&](const CandidateGroup& other) {
      return sorvani::text::ascii_lower(other.name) == folded;
    });
    if (!repeated) accepted.push_back(std::move(group));
  }
  return accepted;
}

// The file name of a key without its folders and extensions:
// "src/engine.rs" gives "engine", "docs/" gives "docs".
std::string stem_of_key(std::string key) {
  while (!key.empty() && key.back() == '/') key.pop_back();
  // Works only once the trailing slashes are gone; otherwise "docs/" would be cut to nothing.
  if (const std::size_t slash = key.rfind('/'); slash != std::string::npos) key.erase(0, slash + 1);
  // Cuts at the first dot: "archive.tar.gz" gives "archive". A name such as ".gitignore" leaves an
  // empty stem, which scores 0 against any non-empty group name.
  if (const std::size_t dot = key.find('.'); dot != std::string::npos) key.erase(dot);
  return key;
}

// Only a score above this rejects a name: "engines" against "engine" is one edit in seven
// characters, about 0.86, and is rejected; one edit in four gives 0.75 and passes.
constexpr double kMostNameSimilarity = 0.8;

// A group named after one of the shown files says nothing about its content.
bool named_like_a_member(const ReceiverView& view, std::span<const std::uint64_t> shown, const std::string& name) {
  // The name must arrive in lower case, since only the keys are lowered here. The whole key and
  // its stem are both compared, because a long folder path would hide a match with the file name.
  for (std::uint64_t e : shown) {
    const std::string key = sorvani::text::to_lower(view.keys[e]);
    if (text_similarity(name, key) > kMostNameSimilarity) return true;
    if (text_similarity(name, stem_of_key(key)) > kMostNameSimilarity) return true;
  }
  return false;
}

// A group claimed for one member whose cues only repeat that member's key
// is the member's name, not a property.
bool only_names_its_member(const ReceiverView& view, const CandidateGroup& group, std::uint64_t member) {
  const observe::WordSet& key_words = view.key_word_sets[member];
  if (key_words.ids.empty()) return false;
  for (const std::vector<std::string>& words : group.cue_words) {
    for (const std::string& word : words) {
      const observe::WordId id = view.vocabulary.find(word);
      // A single word outside the member's key is enough to keep the group. A word unknown to the
      // vocabulary counts as outside.
      if (id == observe::kUnknownWord || !key_words.contains(id)) return false;
    }
  }
  return true;
}

// g is a position among the accepted groups, the same numbering that claimed uses.
bool passes_screening(const ReceiverView& view, std::span<const std::uint64_t> shown, const CandidateGroup& group,
                      std::size_t g, const Assignment& claimed) {
  const std::string name = sorvani::text::to_lower(group.name);
  if (named_like_a_member(view, shown, name)) return false;
  std::optional<std::uint64_t> only;
  std::size_t assigned = 0;
  for (const auto& [member, group_index] : claimed) {
    if (group_index != g) continue;
    ++assigned;
    only = member;
  }
  // Groups claimed for no member or for several skip the key test. The pointer-like read of only
  // is reached just when exactly one member was counted, so it holds a value there.
  return assigned != 1 || !only_names_its_member(view, group, *only);
}

// Keeps one id per word, in order. A word the vocabulary lacks stays as kUnknownWord instead of
// shortening the cue.
std::vector<observe::WordId> word_ids(const ReceiverView& view, const std::vector<std::string>& words) {
  std::vector<observe::WordId> ids;
  ids.reserve(words.size());
  for (const std::string& word : words) ids.push_back(view.vocabulary.find(word));
  return ids;
}

}  // namespace

// Requires one string for each label P1 to P(items) and allows no other label. The strings are not
// limited to the group names; parse_assignment does that matching.
json::Value assignment_schema(std::uint64_t items) {
  json::Value properties = json::Value::object();
  json::Value labels = json::Value::array();
  for (std::uint64_t k = 1; k <= items; ++k) {
    properties[label_of(k)] = string_type();
    labels.push_back(label_of(k));
  }
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(labels);
  schema["additionalProperties"] = false;
  return schema;
}

// Built from the inside out, since each finished part is moved into its parent. The keyword
// minimum of 1 is looser than the prompt's 4, and read_grouping_answer checks the structure again
// rather than relying on the schema.
json::Value grouping_schema(std::uint64_t items) {
  json::Value group_properties = json::Value::object();
  group_properties["name"] = string_type();
  group_properties["keywords"] = array_of(string_type(), 1, 8);
  json::Value group = json::Value::object();
  group["type"] = "object";
  group["properties"] = std::move(group_properties);
  group["required"] = required({"name", "keywords"});

  json::Value properties = json::Value::object();
  properties["property"] = string_type();
  properties["groups"] = array_of(std::move(group), 2, 4);
  properties["assignment"] = assignment_schema(items);
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = required({"property", "groups", "assignment"});
  return schema;
}

// Asks for the assignment alone: a revision moves members between the groups of the proposal and
// cannot rename or add groups.
json::Value revision_schema(std::uint64_t items) {
  json::Value properties = json::Value::object();
  properties["assignment"] = assignment_schema(items);
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = required({"assignment"});
  return schema;
}

std::string proposal_prompt(const ReceiverView& view, std::span<const std::uint64_t> shown,
                            std::string_view address) {
  std::string prompt =
      "You are organising the items of a software project or document collection: files or modules of code, "
      "documentation and data. Split the items below into 2 to 4 groups by ONE property of their content: what "
      "they are about, what they do, or what kind of artefact they are.\n";
  // With an empty address nothing is known to be shared, so the sentence is left out.
  if (!address.empty()) prompt += "All of them already share the following: " + std::string(address) + ".\n";
  prompt +=
      "Rules: every group must contain at least 2 items. Group names are short general descriptions, never a "
      "file name and never a path. For each group give 4 to 8 lowercase keywords that would occur in the text "
      "of an item in that group.\n\nItems:\n";
  // Decided for the whole prompt, not item by item: 30 items still carry their snippets, 31 carry
  // none.
  const bool snippets = shown.size() <= kMostItemsWithSnippets;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const std::uint64_t e = shown[k];
    if (k > 0) prompt += '\n';
    // The label is the position plus one. The answer is read back by position, so shown must keep
    // its order between the prompt and the reading.
    prompt += label_of(k + 1) + ": " + view.keys[e];
    if (snippets && !view.snippets[e].empty()) prompt += " -- " + view.snippets[e];
  }
  prompt +=
      "\n\nAnswer with JSON only: {\"property\": \"...\", \"groups\": [{\"name\": \"...\", \"keywords\": "
      "[\"...\", \"...\"]}], \"assignment\": {\"P1\": \"<group name>\", \"P2\": \"<group name>\"}}";
  return prompt;
}

std::string revision_prompt(const FacetProposal& proposal, std::span<const std::uint64_t> witnessed) {
  std::string groups;
  for (const std::string& value : proposal.values) {
    if (!groups.empty()) groups += "; ";
    groups += value;
  }
  std::string lines;
  for (std::size_t k = 0; k < proposal.shown.size(); ++k) {
    // An entity past the end of the codes is treated as having no witnessed group.
    const std::uint64_t code = proposal.shown[k] < witnessed.size() ? witnessed[proposal.shown[k]] : 0;
    std::string supported;
    // The code has 64 bits, and shifting by 64 or more would be undefined, hence the second bound.
    for (std::size_t g = 0; g < proposal.values.size() && g < 64; ++g) {
      // The shift binds tighter than the mask, so this tests bit g: code 5 (binary 101) over the
      // values a, b, c lists "a, c".
      if ((code >> g & 1u) == 0) continue;
      if (!supported.empty()) supported += ", ";
      supported += proposal.values[g];
    }
    if (k > 0) lines += '\n';
    lines += label_of(k + 1) + (supported.empty() ? ": text shows none of the groups" : ": text supports: " + supported);
  }
  return "You grouped items by \"" + proposal.property + "\" into: " + groups +
         ". Their texts were checked against your keywords:\n" + lines +
         "\nRevise your assignment so that it agrees with the texts wherever they support a group. Answer with "
         "JSON only: {\"assignment\": {\"P1\": \"<group name>\", \"P2\": \"<group name>\"}}";
}

// The names must already be trimmed and lowered, because only the claimed name is folded here. A
// member whose label is absent, not text or names no group is left out of the result, so the
// assignment may cover only some shown members.
Assignment parse_assignment(const json::Value* assignment, std::span<const std::uint64_t> shown,
                            std::span<const std::string> names) {
  Assignment out;
  if (!assignment) return out;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const json::Value* named = assignment->find(label_of(k + 1));
    if (!named) continue;
    // A claim given as a list counts by its first item; the rest is ignored.
    if (named->kind() == json::Value::Kind::Array) {
      if (named->as_array().empty()) continue;
      named = &named->as_array().front();
    }
    if (named->kind() != json::Value::Kind::String) continue;
    const std::string wanted = lowered_trim(named->as_string());
    const auto found = std::find(names.begin(), names.end(), wanted);
    // The result is a position in names, so its meaning depends on the list passed: accepted
    // groups for a proposal, kept groups for a revision.
    if (found != names.end()) out[shown[k]] = static_cast<std::uint64_t>(found - names.begin());
  }
  return out;
}

// One minus the edit distance over the longer length, counted in code points so that an accented
// letter weighs as much as a plain one. "cat" and "cart" differ by one insertion in four, which
// gives 0.75.
double text_similarity(std::string_view a, std::string_view b) {
  std::vector<char32_t> left;
  std::vector<char32_t> right;
  for (std::size_t at = 0; at < a.size();) left.push_back(sorvani::text::next_code_point(a, at));
  for (std::size_t at = 0; at < b.size();) right.push_back(sorvani::text::next_code_point(b, at));
  const std::size_t longer = std::max(left.size(), right.size());
  // Two empty texts count as equal; returning here also avoids dividing by zero below.
  if (longer == 0) return 1.0;
  // One row of the edit-distance table at a time.
  std::vector<std::size_t> row(right.size() + 1);
  // Turning an empty text into the first j characters takes j insertions.
  for (std::size_t j = 0; j <= right.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= left.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      // Saves the previous row's value before it is overwritten, since the next column needs it as
      // its diagonal.
      const std::size_t above = row[j];
      // At this point the entry at j still belongs to the previous row and the one at j - 1 to the
      // current row: they stand for a deletion and an insertion, the diagonal for a match or
      // replacement.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (left[i - 1] == right[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return 1.0 - static_cast<double>(row[right.size()]) / static_cast<double>(longer);
}

// Reads the claims before screening the groups, because screening needs to know how many members
// each group was given. Groups that fail are removed and the rest renumbered; no proposal results
// when the JSON does not parse, the groups are not an array or fewer than two remain.
std::optional<FacetProposal> read_grouping_answer(const ReceiverView& view, std::string_view answer,
                                                  std::span<const std::uint64_t> block,
                                                  std::vector<std::uint64_t> shown, std::uint64_t call) {
  const std::optional<json::Value> value = answer_value(answer);
  if (!value) return std::nullopt;
  const json::Value* groups = value->find("groups");
  if (!groups || groups->kind() != json::Value::Kind::Array) return std::nullopt;
  const std::vector<CandidateGroup> accepted = accepted_groups(*groups);

  // Keeps the order of accepted, so the group numbers in claimed are positions in that list.
  std::vector<std::string> lowered;
  for (const CandidateGroup& group : accepted) lowered.push_back(sorvani::text::to_lower(group.name));
  const Assignment claimed = parse_assignment(value->find("assignment"), shown, lowered);

  // Position of each accepted group among the kept ones.
  std::vector<std::optional<std::uint64_t>> kept_at(accepted.size());
  FacetProposal proposal;
  for (std::size_t g = 0; g < accepted.size(); ++g) {
    if (!passes_screening(view, shown, accepted[g], g, claimed)) continue;
    // The size before the push is the group's new number. If group 1 of three is dropped, groups 0
    // and 2 become 0 and 1, and a claim for group 2 must end up as 1.
    kept_at[g] = proposal.values.size();
    proposal.values.push_back(accepted[g].name);
    proposal.cues.push_back(accepted[g].cues);
    observe::Group cue_words;
    for (const std::vector<std::string>& words : accepted[g].cue_words) cue_words.push_back(word_ids(view, words));
    proposal.cue_words.push_back(std::move(cue_words));
  }
  if (proposal.values.size() < 2) return std::nullopt;

  // An absent property, or one that is not text, leaves the field empty and does not reject the
  // proposal.
  if (const json::Value* property = value->find("property");
      property && property->kind() == json::Value::Kind::String) {
    proposal.property = text::first_chars(sorvani::text::trim(property->as_string()), kPropertyChars);
  }
  for (const auto& [member, g] : claimed) {
    // Members claimed for a dropped group lose their claim but remain among the shown ones.
    if (kept_at[g]) proposal.assignment[member] = *kept_at[g];
  }
  proposal.block.assign(block.begin(), block.end());
  proposal.shown = std::move(shown);
  proposal.call = call;
  return proposal;
}

std::optional<FacetProposal> OllamaGenerator::propose(const ReceiverView& view, std::span<const std::uint64_t> block,
                                                      std::string_view address, std::uint64_t& rng,
                                                      const observe::WordSet&) {
  // The order fixed here carries through the prompt, the schema and the reading of the answer. The
  // committed cue words are not consulted.
  std::vector<std::uint64_t> shown = sample_shown_members(block, limit_, rng);
  const std::uint64_t n = shown.size();
  std::string prompt = proposal_prompt(view, shown, address);
  // The number passed grows by 16 per shown member up to a ceiling: 20 members give 770, and from
  // 135 members on it stays at 2600.
  const std::string answer = generate(std::move(prompt), std::min<std::uint64_t>(16 * n + 450, 2600),
                                      grouping_schema(n));
  return read_grouping_answer(view, answer, block, std::move(shown), calls_);
}

Assignment OllamaGenerator::revise(const ReceiverView&, const FacetProposal& proposal,
                                   std::span<const std::uint64_t> witnessed) {
  const std::uint64_t n = proposal.shown.size();
  std::string prompt = revision_prompt(proposal, witnessed);
  // Smaller than for a proposal, as only the assignment is asked for: 20 members give 580, and
  // 2400 is reached at 150.
  const std::string answer = generate(std::move(prompt), std::min<std::uint64_t>(14 * n + 300, 2400),
                                      revision_schema(n));
  return read_revision_answer(answer, proposal);
}

// Group numbers need no translation here, since the names come straight from the proposal's
// values. An answer that does not parse gives an empty assignment, which means no revision.
Assignment read_revision_answer(std::string_view answer, const FacetProposal& proposal) {
  const std::optional<json::Value> value = answer_value(answer);
  if (!value) return {};
  std::vector<std::string> lowered;
  for (const std::string& name : proposal.values) lowered.push_back(sorvani::text::to_lower(name));
  return parse_assignment(value->find("assignment"), proposal.shown, lowered);
}

}  // namespace ruvo::generator
