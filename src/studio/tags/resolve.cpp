#include "studio/tags/resolve.h"

#include "records/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text/text.h"
#include "studio/tags/bars.h"
#include "studio/tags/meet_index.h"
#include "studio/tags/words.h"

namespace sorvani::tags {
namespace {

constexpr std::size_t kContestedShown = 8;
constexpr std::string_view kOrdinals[] = {"first", "second", "third", "fourth", "fifth"};
constexpr std::string_view kSectionWords[] = {"drop", "intro", "build", "break", "outro"};

// A range of bars from `start` up to, not including, `end`.
struct BarRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

bool overlaps(const Entity& entity, BarRange range) {
  return entity.start_bar < range.end && range.start < entity.end_bar;
}

// What one call works out once.
struct ResolveContext {
  const Graph& graph;
  const Session& session;
  std::unordered_map<std::string_view, const Entity*> entity_by_id;  // the later of namesakes
  std::unordered_map<std::string_view, std::vector<std::string>> value_words;
  double seconds_per_bar = 240.0;
  std::vector<std::string> phrase_words;
  std::vector<std::string> content_words;
};

bool is_ordinal(std::string_view word) {
  return word == "last" || std::find(std::begin(kOrdinals), std::end(kOrdinals), word) !=
                               std::end(kOrdinals);
}

ResolveContext make_resolve_context(const Graph& graph, const Session& session,
                                    std::string_view phrase) {
  ResolveContext context{graph, session, {}, {}, 240.0, words_of(phrase), {}};
  context.entity_by_id.reserve(graph.entities.size());
  for (const Entity& entity : graph.entities) context.entity_by_id[entity.id] = &entity;
  for (const TagValue& value : graph.values) {
    std::vector<std::string> words = words_of(value.name);
    for (const std::string& cue : value.cues) words.push_back(deposit_word(cue));
    context.value_words[value.vid] = std::move(words);
  }
  const double tempo = session.tempo >= 1.0 ? session.tempo : 1.0;
  context.seconds_per_bar = 240.0 / tempo;
  for (const std::string& word : context.phrase_words) {
    if (!all_digits(word) && word != "bar") context.content_words.push_back(word);
  }
  return context;
}

const Entity* entity_named(const ResolveContext& context, std::string_view id) {
  const auto found = context.entity_by_id.find(id);
  return found == context.entity_by_id.end() ? nullptr : found->second;
}

EntityList entities_named(const ResolveContext& context, const std::vector<std::string>& ids) {
  EntityList out;
  for (const std::string& id : ids) {
    if (const Entity* entity = entity_named(context, id)) out.push_back(entity);
  }
  return out;
}

std::vector<std::string> ids_of(const EntityList& entities) {
  std::vector<std::string> ids;
  ids.reserve(entities.size());
  for (const Entity* entity : entities) ids.push_back(entity->id);
  return ids;
}

std::uint32_t bar_of_time(double seconds, double seconds_per_bar) {
  return saturated_bar(std::floor(seconds / seconds_per_bar));
}

// ---- pointer

Probe pointer_probe(const ResolveContext& context, const Pointer& pointer) {
  Probe probe{"pointer", pointer.start || !pointer.tracks.empty() || !pointer.entities.empty(), {}};
  if (!probe.invoked) return probe;
  probe.reached = ids_of(entities_named(context, pointer.entities));
  if (!probe.reached.empty()) return probe;
  std::optional<BarRange> window;
  if (pointer.start) {
    const double last = pointer.end ? std::max(*pointer.start, *pointer.end) : *pointer.start;
    window = BarRange{bar_of_time(*pointer.start, context.seconds_per_bar),
                      bar_after(bar_of_time(last, context.seconds_per_bar))};
  }
  const auto in_window = [&window](const Entity& e) { return !window || overlaps(e, *window); };
  const std::unordered_set<std::string_view> tracks(pointer.tracks.begin(), pointer.tracks.end());
  for (const Entity& entity : context.graph.entities) {
    bool taken = false;
    if (!tracks.empty()) {
      const bool on_track = entity.track && tracks.contains(*entity.track);
      taken = on_track && ((entity.kind == "clip" && in_window(entity)) ||
                           (entity.kind == "track" && !window));
    } else {
      taken = (entity.kind == "clip" || entity.kind == "section") && in_window(entity);
    }
    if (taken) probe.reached.push_back(entity.id);
  }
  return probe;
}

// ---- words

bool words_match(std::string_view p, std::string_view w) {
  return p == w || (p.size() >= 4 && w.starts_with(p)) || (w.size() >= 4 && p.starts_with(w));
}

bool any_match(std::string_view p, const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(),
                     [p](const std::string& w) { return words_match(p, w); });
}

// The label's words up to " · ", numbers left out.
std::vector<std::string> label_words(std::string_view label) {
  const std::size_t dot = label.find(" \xC2\xB7 ");
  std::vector<std::string> words = words_of(label.substr(0, dot));
  std::erase_if(words, [](const std::string& w) { return all_digits(w); });
  return words;
}

struct Scored {
  const Entity* entity = nullptr;
  int score = 0;
  bool full_coverage = false;
};

Scored score_entity(const ResolveContext& context, const Entity& entity) {
  const std::vector<std::string> labels = label_words(entity.label);
  std::vector<const std::vector<std::string>*> values;
  for (const std::string& vid : entity.values) {
    const auto found = context.value_words.find(vid);
    if (found != context.value_words.end()) values.push_back(&found->second);
  }
  const auto any_value_match = [&values](std::string_view p) {
    return std::any_of(values.begin(), values.end(),
                       [p](const std::vector<std::string>* words) { return any_match(p, *words); });
  };
  int score = 0;
  for (const std::string& p : context.content_words) {
    if (is_ordinal(p)) continue;
    if (any_match(p, entity.deposits) || any_match(p, labels)) {
      score += 3;
    } else if (any_value_match(p)) {
      score += 2;
    } else if (any_match(p, entity.words)) {
      score += 1;
    }
  }
  std::size_t covered = 0;
  for (const std::string& label : labels) {
    const auto& phrase = context.phrase_words;
    if (std::find(phrase.begin(), phrase.end(), label) != phrase.end()) ++covered;
  }
  return {&entity, score, !labels.empty() && covered == labels.size()};
}

void sort_by_kind(EntityList& entities) {
  std::stable_sort(entities.begin(), entities.end(), [](const Entity* a, const Entity* b) {
    return entity_kind_less(a->kind, b->kind);
  });
}

EntityList best_scored(const ResolveContext& context) {
  std::vector<Scored> candidates;
  int best = 0;
  for (const Entity& entity : context.graph.entities) {
    Scored scored = score_entity(context, entity);
    if (scored.score <= 0) continue;
    best = std::max(best, scored.score);
    candidates.push_back(scored);
  }
  std::erase_if(candidates, [best](const Scored& s) { return s.score != best; });
  if (std::any_of(candidates.begin(), candidates.end(),
                  [](const Scored& s) { return s.full_coverage; })) {
    std::erase_if(candidates, [](const Scored& s) { return !s.full_coverage; });
  }
  EntityList reached;
  for (const Scored& scored : candidates) reached.push_back(scored.entity);
  sort_by_kind(reached);
  return reached;
}

// The name without its trailing run of ASCII lower-case letters: 'Drop 1a'
// and 'Drop 1b' share 'Drop 1'.
std::string_view name_stem(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] >= 'a' && name[end - 1] <= 'z') --end;
  return name.substr(0, end);
}

// The sections of the kind the phrase names, picked by its ordinal among
// groups that share a name stem ('the first drop' is Drop 1a and 1b).
std::vector<const Section*> selected_sections(const ResolveContext& context,
                                              std::string_view kind) {
  std::vector<const Section*> sections;
  for (const Section& section : context.session.sections) {
    if (section.kind == kind) sections.push_back(&section);
  }
  std::stable_sort(sections.begin(), sections.end(), [](const Section* a, const Section* b) {
    return a->start_bar < b->start_bar;
  });
  const auto ordinal = std::find_if(context.content_words.begin(), context.content_words.end(),
                                    [](const std::string& w) { return is_ordinal(w); });
  if (ordinal == context.content_words.end()) return sections;
  std::vector<std::vector<const Section*>> groups;
  for (const Section* section : sections) {
    if (groups.empty() || name_stem(groups.back().front()->name) != name_stem(section->name)) {
      groups.emplace_back();
    }
    groups.back().push_back(section);
  }
  if (groups.empty()) return {};
  if (*ordinal == "last") return groups.back();
  const auto index = static_cast<std::size_t>(
      std::find(std::begin(kOrdinals), std::end(kOrdinals), *ordinal) - std::begin(kOrdinals));
  return index < groups.size() ? groups[index] : std::vector<const Section*>{};
}

// In place of what scoring reached, the clips of the named sections that
// are among it or on its tracks; the sections themselves when there are
// none.
EntityList narrowed_to_sections(const ResolveContext& context, const EntityList& reached,
                                const std::vector<const Section*>& selection) {
  std::vector<std::string> section_ids;
  for (const Section* section : selection) section_ids.push_back("section:" + section->id);
  std::unordered_set<std::string_view> reached_ids;
  std::unordered_set<std::string_view> named_tracks;
  for (const Entity* entity : reached) {
    reached_ids.insert(entity->id);
    if (entity->kind == "track" && entity->track) named_tracks.insert(*entity->track);
  }
  const MeetIndex sections(entities_named(context, section_ids));
  EntityList clips;
  for (const Entity& entity : context.graph.entities) {
    if (entity.kind != "clip") continue;
    const bool chosen =
        reached_ids.contains(entity.id) || (entity.track && named_tracks.contains(*entity.track));
    if (chosen && sections.met_by(entity)) clips.push_back(&entity);
  }
  if (!clips.empty()) return clips;
  // A section id the graph lacks stays, as null, until pruning drops it.
  EntityList out;
  for (const std::string& id : section_ids) out.push_back(entity_named(context, id));
  return out;
}

// Drops what names no entity, and every entity that a finer one of the
// list meets: clips always stay.
EntityList pruned(const EntityList& reached) {
  EntityList known;
  for (const Entity* entity : reached) {
    if (entity) known.push_back(entity);
  }
  std::vector<EntityList> finer_than(4);  // finer_than[r]: entities of rank < r
  for (const Entity* entity : known) {
    for (int r = entity_kind_rank(entity->kind) + 1; r < 4; ++r) finer_than[r].push_back(entity);
  }
  std::vector<std::optional<MeetIndex>> indexes(4);
  EntityList kept;
  for (const Entity* entity : known) {
    const int rank = entity_kind_rank(entity->kind);
    if (rank > 0) {
      if (!indexes[rank]) indexes[rank].emplace(finer_than[rank]);
      if (indexes[rank]->meets_any(*entity)) continue;
    }
    kept.push_back(entity);
  }
  return kept;
}

Probe words_probe(const ResolveContext& context) {
  Probe probe{"words", !context.content_words.empty(), {}};
  if (!probe.invoked) return probe;
  EntityList reached = best_scored(context);
  const auto section_word = std::find_if(
      context.content_words.begin(), context.content_words.end(), [](const std::string& w) {
        return std::find(std::begin(kSectionWords), std::end(kSectionWords), w) !=
               std::end(kSectionWords);
      });
  if (section_word != context.content_words.end()) {
    const std::vector<const Section*> selection = selected_sections(context, *section_word);
    if (!selection.empty()) reached = narrowed_to_sections(context, reached, selection);
  }
  probe.reached = ids_of(pruned(reached));
  return probe;
}

// ---- time

std::vector<std::string> time_pieces(std::string_view phrase) {
  const std::string lowered = text::to_lower(phrase);
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t at = 0;
  while (at < lowered.size()) {
    const std::size_t here = at;
    const char32_t c = text::next_code_point(lowered, at);
    if (c == U',' || text::is_white_space(c)) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.append(lowered, here, at - here);
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::optional<std::uint32_t> bar_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The parts of a bar piece between hyphen-minus and en dash signs.
std::vector<std::string_view> bar_parts(std::string_view piece) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= piece.size();) {
    const bool at_end = i == piece.size();
    const std::size_t width = at_end                          ? 0
                              : piece[i] == '-'               ? 1
                              : piece.substr(i).starts_with("\xE2\x80\x93") ? 3
                                                              : 0;
    if (at_end || width > 0) {
      parts.push_back(piece.substr(start, i - start));
      if (at_end) break;
      i += width;
      start = i;
    } else {
      ++i;
    }
  }
  return parts;
}

std::optional<BarRange> bar_form(const std::vector<std::string>& pieces, std::size_t i) {
  if ((pieces[i] != "bar" && pieces[i] != "bars") || i + 1 >= pieces.size()) return std::nullopt;
  const std::vector<std::string_view> parts = bar_parts(pieces[i + 1]);
  const std::optional<std::uint32_t> first = bar_number(parts[0]);
  if (!first) return std::nullopt;
  std::optional<std::uint32_t> last;
  if (parts.size() > 1 && !parts[1].empty()) last = bar_number(parts[1]);
  if (!last && i + 3 < pieces.size() && pieces[i + 2] == "to") last = bar_number(pieces[i + 3]);
  const std::uint32_t n = *first;
  if (!last) return BarRange{n == 0 ? 0 : n - 1, n == 0 ? 1 : n};
  return BarRange{n == 0 ? 0 : n - 1, std::max(*last, n)};
}

// A decimal number as the phrase may write it: a sign, digits with an
// optional fraction, an optional exponent; nothing else.
std::optional<double> decimal_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == exponent) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0.0;
  const char* begin = text.data() + mantissa;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() && error != std::errc::result_out_of_range) return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  return mantissa > 0 && text[0] == '-' ? -value : value;
}

std::optional<BarRange> clock_form(const ResolveContext& context, std::string_view piece) {
  const std::size_t colon = piece.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view seconds_text = piece.substr(colon + 1);
  while (!seconds_text.empty() && !std::isdigit(static_cast<unsigned char>(seconds_text.back()))) {
    seconds_text.remove_suffix(1);
  }
  const std::optional<double> minutes = decimal_number(piece.substr(0, colon));
  const std::optional<double> seconds = decimal_number(seconds_text);
  if (!minutes || !seconds) return std::nullopt;
  const std::uint32_t bar = bar_of_time(*minutes * 60.0 + *seconds, context.seconds_per_bar);
  return BarRange{bar, bar_after(bar)};
}

Probe time_probe(const ResolveContext& context, std::string_view phrase) {
  Probe probe{"time", false, {}};
  const std::vector<std::string> pieces = time_pieces(phrase);
  std::optional<BarRange> range;
  for (std::size_t i = 0; i < pieces.size() && !range; ++i) {
    range = bar_form(pieces, i);
    if (!range) range = clock_form(context, pieces[i]);
  }
  if (!range) return probe;
  probe.invoked = true;
  for (const Entity& entity : context.graph.entities) {
    if ((entity.kind == "clip" || entity.kind == "section") && overlaps(entity, *range)) {
      probe.reached.push_back(entity.id);
    }
  }
  return probe;
}

// ---- model

Probe model_probe(const ResolveContext& context, const std::vector<std::string>& guess) {
  return {"model", !guess.empty(), ids_of(entities_named(context, guess))};
}

// ---- combination

void combine(const ResolveContext& context, Determination& determination) {
  std::vector<const Probe*> active;
  for (const Probe& probe : determination.probes) {
    if (!probe.reached.empty()) active.push_back(&probe);
  }
  if (active.empty()) {
    determination.state = "empty";
    return;
  }
  std::vector<MeetIndex> agreements;
  EntityList candidates;
  for (const Probe* probe : active) {
    const EntityList reached = entities_named(context, probe->reached);
    candidates.insert(candidates.end(), reached.begin(), reached.end());
    agreements.emplace_back(reached);
  }
  const auto agrees_with_all = [&agreements](const Entity& entity) {
    return std::all_of(agreements.begin(), agreements.end(),
                       [&entity](const MeetIndex& probe) { return probe.met_by(entity); });
  };
  const bool fine_candidate = std::any_of(candidates.begin(), candidates.end(), [](const Entity* e) {
    return e->kind == "track" || e->kind == "clip";
  });
  if (fine_candidate) {
    for (const Entity& entity : context.graph.entities) {
      if (entity.kind == "clip" && agrees_with_all(entity)) candidates.push_back(&entity);
    }
  }
  std::unordered_set<std::string_view> seen;
  EntityList agreed;
  for (const Entity* entity : candidates) {
    if (seen.insert(entity->id).second && agrees_with_all(*entity)) agreed.push_back(entity);
  }
  if (agreed.empty()) {
    determination.state = "contested";
    for (const Probe* probe : active) {
      const std::size_t shown = std::min(probe->reached.size(), kContestedShown);
      determination.classes.emplace_back(probe->reached.begin(), probe->reached.begin() + shown);
    }
    return;
  }
  int finest = 3;
  for (const Entity* entity : agreed) finest = std::min(finest, entity_kind_rank(entity->kind));
  std::erase_if(agreed, [finest](const Entity* e) { return entity_kind_rank(e->kind) != finest; });
  std::stable_sort(agreed.begin(), agreed.end(), [](const Entity* a, const Entity* b) {
    if (a->start_bar != b->start_bar) return a->start_bar < b->start_bar;
    return a->label < b->label;
  });
  determination.state = "convergent";
  determination.class_ids = ids_of(agreed);
}

}  // namespace

int entity_kind_rank(std::string_view kind) {
  if (kind == "clip") return 0;
  if (kind == "track") return 1;
  if (kind == "section") return 2;
  return 3;
}

bool entity_kind_less(std::string_view a, std::string_view b) {
  return entity_kind_rank(a) < entity_kind_rank(b);
}

bool entity_meets(const Entity& a, const Entity& b) {
  if (a.id == b.id) return true;
  if (!(a.start_bar < b.end_bar && b.start_bar < a.end_bar)) return false;
  if (a.track && b.track && *a.track != *b.track) return false;
  const bool bus_condition = b.kind == "bus" && a.bus && b.bus;
  return !bus_condition || *a.bus == *b.bus;
}

Determination resolve_phrase(const Graph& graph, const Session& session, std::string_view phrase,
                             const Pointer& pointer, const std::vector<std::string>& guess) {
  const ResolveContext context = make_resolve_context(graph, session, phrase);
  Determination determination;
  determination.probes.push_back(pointer_probe(context, pointer));
  determination.probes.push_back(words_probe(context));
  determination.probes.push_back(time_probe(context, phrase));
  determination.probes.push_back(model_probe(context, guess));
  combine(context, determination);
  determination.record = graph.stats.record;
  return determination;
}

}  // namespace sorvani::tags
