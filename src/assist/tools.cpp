/*
 * Builds the list of tools a chat turn offers the model, as JSON function descriptions. Small
 * helpers make the schema pieces, tool_entry wraps them into one function entry, and
 * assistant_tool_catalogue gathers the entries in a fixed order. The names, descriptions and
 * required lists are what the model goes by, so a change of wording here can change how it acts.
 * Nothing in this code runs a tool.
 */
#include <initializer_list>
#include <utility>

#include "assist/prompt.h"

namespace sorvani::assist {
namespace {

using Object = json::Value::Object;

// A JSON array of the texts in the order given, used for both "enum" and "required" lists.
json::Value strings(std::initializer_list<std::string_view> items) {
  json::Value::Array out;
  for (const std::string_view item : items) out.emplace_back(item);
  return json::Value(std::move(out));
}

// {"type": type} with an optional description.
json::Value typed(std::string_view type, std::string_view description = {}) {
  Object o;
  o.emplace("type", json::Value(type));
  // An empty description leaves the key out altogether instead of sending an empty text.
  if (!description.empty()) o.emplace("description", json::Value(description));
  return json::Value(std::move(o));
}

// Returns the schema with one key set, replacing a value already there. It works on its own copy,
// so the calls nest: with(typed("string"), "enum", strings({"a", "b"})) gives {"type": "string",
// "enum": ["a", "b"]}. The schema must hold a JSON object, as those from typed do.
json::Value with(json::Value schema, std::string_view key, json::Value value) {
  schema.as_object().insert_or_assign(std::string(key), std::move(value));
  return schema;
}

// The "properties" object, from argument name to schema. The schemas are copied because the
// elements of an initializer list are const and cannot be moved from. If a name is given twice,
// the first one stays, since emplace does not overwrite.
json::Value properties(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  Object o;
  for (const auto& [name, schema] : members) o.emplace(std::string(name), schema);
  return json::Value(std::move(o));
}

// Tells the model what to do with either outcome, convergent or contested. It also speaks of
// use_pointer and of a guess, which are argument names in the "resolve" entry below: rename them
// together.
constexpr std::string_view kResolveDescription =
    "Find which part of the DAW the user means: a clip, track, section or bus. Pass the user's own "
    "words for it (\"the bass in the second drop\", \"this\", \"the hats at bar 30\"). What the user "
    "is pointing at in the DAW is used unless use_pointer is false. Several probes run over the tag "
    "graph (pointer, words, time, and your guess if you give one); the result is convergent (one "
    "class: act on it) or contested (the probes disagree: ask the user which they mean, naming the "
    "classes). Never pick between contested classes yourself. A convergent result records the "
    "user's new words on what it found.";

// Points the model to patch_session for applying the proposal, so this text has to follow if that
// tool is renamed.
constexpr std::string_view kMatchExampleDescription =
    "Compare part of the session with an annotated example and propose inserts: an EQ fitted to "
    "the difference of spectral shapes, a compressor if the reference is less dynamic, a width "
    "change. It renders the part alone before and after the proposal and returns both "
    "measurements, the largest band differences, and patch ops; it plays the user the reference, "
    "theirs, theirs with the proposal, and the whole mix with it. Nothing is applied: to apply, "
    "call patch_session with proposal_ops (the user approves).";

}  // namespace

// One function entry: {"type": "function", "function": {name, description, parameters}}, where
// parameters is an object schema made of `props` and `required`. Nothing checks that a required
// name is also among the properties, so a misspelt one would ask the model for an argument that is
// not described.
json::Value tool_entry(std::string_view name, std::string_view description,
                       const json::Value& props, const std::vector<std::string>& required) {
  json::Value::Array names;
  // With no required names the loop leaves an empty array, so "required" is present in each entry.
  for (const std::string& r : required) names.emplace_back(r);
  Object parameters;
  parameters.emplace("type", json::Value("object"));
  parameters.emplace("properties", props);
  parameters.emplace("required", json::Value(std::move(names)));
  Object function;
  function.emplace("name", json::Value(name));
  function.emplace("description", json::Value(description));
  function.emplace("parameters", json::Value(std::move(parameters)));
  Object entry;
  entry.emplace("type", json::Value("function"));
  entry.emplace("function", json::Value(std::move(function)));
  return json::Value(std::move(entry));
}

// The schema of one element of patch_session's "ops". Only op and target are required, because the
// other members depend on the op: a set has use for field and value, an insert for effect. That
// dependence is not expressed in the schema.
json::Value patch_op_schema() {
  json::Value schema = typed(
      "object",
      "One change. op is set | insert | update_insert | remove_insert. target is master, "
      "track:<id> or bus:<id>.");
  // typed has set only "type" and "description", so this emplace and the one for "required" find
  // their keys free.
  schema.as_object().emplace(
      "properties",
      properties({
          {"op", with(typed("string"), "enum", strings({"set", "insert", "update_insert", "remove_insert"}))},
          {"target", typed("string")},
          {"field", with(typed("string"), "enum", strings({"gain_db", "pan", "mute", "solo"}))},
          {"value", json::Value::object()},
          {"index", typed("integer")},
          {"effect", typed("object",
                           "An insert: {type: eq|compressor|saturate|delay|reverb|width|limiter|"
                           "clip, ...params, bypass: false}")},
      }));
  schema.as_object().emplace("required", strings({"op", "target"}));
  return schema;
}

// Builds the whole catalogue anew on each call; handle_chat asks for it only when the request
// wants tools. Adding a tool means adding an entry here, with optional arguments left out of its
// last list.
json::Value assistant_tool_catalogue() {
  // An empty object, not null: a tool without arguments still gets a "properties" member of the
  // right type.
  const json::Value none = json::Value::object();
  // Shared by get_timeline and play, so both name their sources alike.
  const json::Value render_or_reference = with(typed("string"), "enum", strings({"render", "reference"}));
  json::Value::Array tools;
  tools.push_back(tool_entry(
      "get_session",
      "The mix as it is now: every track (id, bus, start and length in seconds, gain, pan, mute, "
      "solo, inserts with parameters), buses, master, tempo, and the reference.",
      none, {}));
  tools.push_back(tool_entry(
      "list_files",
      "Every file in the project: keltra/*.klx targets, dornet/*.drn searches, session.json, "
      "bounces/.",
      none, {}));
  tools.push_back(tool_entry("read_file", "Read a project text file.",
                             properties({{"path", typed("string", "e.g. keltra/master.klx")}}),
                             {"path"}));
  // Takes source text rather than a path, so a program can be checked before it is written. Both
  // arguments are required, since the language cannot be read off a file name here.
  tools.push_back(tool_entry(
      "check_program",
      "Check a keltra, dornet or plan program with the kernel's checker without saving it. Returns "
      "diagnostics with remedies (and, for a plan, one line per pass).",
      properties({{"language", with(typed("string"), "enum", strings({"keltra", "dornet", "plan"}))},
                  {"source", typed("string")}}),
      {"language", "source"}));
  // Content is the whole file, not a piece of it, so both arguments are required. The need for
  // approval is stated only in the description; the schema has no argument for it.
  tools.push_back(tool_entry(
      "write_file",
      "Write a whole project text file (.klx, .drn, .plan, .md). The kernel checks .klx/.drn first "
      "and the result is returned. Needs the user's approval.",
      properties({{"path", typed("string")}, {"content", typed("string")}}), {"path", "content"}));
  tools.push_back(tool_entry(
      "list_examples",
      "The reference audio the user dropped in (examples/) and what they marked in it: named "
      "regions (with whether the part plays alone there) and how many hits of each kind (kick, "
      "snare, hat, ...).",
      none, {}));
  // The part to compare is always given by target and a time span. Region, hits and audition only
  // refine that, so they stay optional, and the text for audition states its default.
  tools.push_back(tool_entry(
      "match_example", kMatchExampleDescription,
      properties({
          {"example", typed("string", "the example's slug")},
          {"region", typed("string", "a region id or label")},
          {"hits", typed("string",
                         "compare only these hits (kick, snare, hat...): the 120 ms after each, in "
                         "the reference region and in your part")},
          {"target", typed("string", "track:<id>, bus:<id> or master")},
          {"from_seconds", typed("number")},
          {"to_seconds", typed("number")},
          {"audition", typed("boolean", "play the comparison (default true)")},
      }),
      {"example", "target", "from_seconds", "to_seconds"}));
  // Either path or source will do, and the required list cannot say "one of the two". It is left
  // empty, and the description alone carries the rule.
  tools.push_back(tool_entry(
      "play_plan",
      "Render every pass of a plan and play them to the user in order, each looped as the plan "
      "says. Give the path of a .plan file in plans/, or the plan's source. Returns each pass's "
      "measurements (integrated loudness, true peak, centroid, low ratio, correlation) so passes "
      "can be compared.",
      properties({{"path", typed("string")}, {"source", typed("string")}}), {}));
  // One array of changes rather than one call for each, in keeping with "applied whole or not at
  // all". A smallest element the schema accepts names just op and target.
  tools.push_back(tool_entry(
      "patch_session",
      "Change the mix: gains, pans, mutes, solos and insert chains. Applied whole or not at all. "
      "Needs the user's approval. Render afterwards to hear and measure it.",
      properties({{"ops", with(typed("array"), "items", patch_op_schema())}}), {"ops"}));
  // typed is given a description first and the enum is added after it, so "keep" carries both. It
  // may be left out.
  tools.push_back(tool_entry(
      "render",
      "Render the mix offline (about 25 s), measure every bounce, and compare with the targets. "
      "Returns master and bus measurements and the margins.",
      properties({{"keep", with(typed("string", "which bounces stay on disk; everything is measured"),
                                "enum", strings({"master", "buses", "all"}))}}),
      {}));
  tools.push_back(tool_entry(
      "get_measurements",
      "Measurements of a render (default: the latest), each bus and the master, beside the "
      "reference master's.",
      properties({{"revision", typed("string")}}), {}));
  // Takes no revision, unlike get_measurements: it speaks of the latest render only.
  tools.push_back(tool_entry(
      "get_margins",
      "The latest render against the targets as written now: signed margin, floor and state for "
      "each target.",
      none, {}));
  // With everything optional, a call without arguments is valid.
  tools.push_back(tool_entry(
      "get_timeline",
      "How a render or the reference evolves over time: per window, short-term loudness, RMS, "
      "peak, brightness (centroid) and, for a render, the loudest bus. Use it to find sections, "
      "drops and breakdowns.",
      properties({{"source", render_or_reference},
                  {"revision", typed("string")},
                  {"window_seconds", typed("number", "default 4")},
                  {"from_seconds", typed("number")},
                  {"to_seconds", typed("number")}}),
      {}));
  // Only the time is required; the source may be left out.
  tools.push_back(tool_entry(
      "play",
      "Play part of the latest render or of the reference to the user from a time in seconds, so "
      "they can hear what you mean.",
      properties({{"source", render_or_reference}, {"at_seconds", typed("number")}}),
      {"at_seconds"}));
  // "guess" is an array whose items are plain strings in the id forms listed. It stays optional
  // because, as its text says, it is one probe among several.
  tools.push_back(tool_entry(
      "resolve", kResolveDescription,
      properties({{"words", typed("string")},
                  {"use_pointer", typed("boolean")},
                  {"guess", with(typed("array",
                                       "entity ids you think are meant (clip:<track>@<bar>, "
                                       "track:<id>, section:<id>, bus:<id>); one probe among "
                                       "several"),
                                 "items", typed("string"))}}),
      {"words"}));
  // Both arguments are optional because leaving out both is a use of its own: the sections and a
  // summary.
  tools.push_back(tool_entry(
      "get_tags",
      "The tag graph: with entity, that part's words, witnessed values and the words the user gave "
      "it; with query, the entities whose words or concepts match; with neither, the sections and "
      "a summary.",
      properties({{"entity", typed("string")}, {"query", typed("string")}}), {}));
  tools.push_back(tool_entry(
      "tag",
      "Give a part of the DAW a name or words the user uses for it, so it is found by them later. "
      "Changes the tag record (append-only); needs the user's approval.",
      properties({{"entity", typed("string")}, {"words", typed("string")}}), {"entity", "words"}));
  // The entries go out in the order they were pushed.
  return json::Value(std::move(tools));
}

}  // namespace sorvani::assist
