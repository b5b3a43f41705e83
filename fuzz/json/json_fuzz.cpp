// Feeds arbitrary bytes to the value reader, to a record reader with a
// flattened part and tagged parts, and to the body reader. Whatever reads
// must write back to text that reads again to the same thing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/body.h"
#include "base/json/record.h"

namespace fz {

struct Gain {
  double db = 0;
};
struct Mute {};
// Lane flattens this into its own object, so the tag stands beside Lane's fields, as in
// {"from":4,"kind":"gain","db":-6}. Params and Other are tagged too, but stay nested under Doc's
// op.
struct Change : std::variant<Gain, Mute> {
  using variant::variant;
};
struct Lane {
  std::uint64_t from = 0;
  std::optional<std::int32_t> to;
  Change change;
};
struct Params {
  // The one float in Doc's tree; the other fractional numbers are doubles. 1e39 fits a double but
  // is past float's largest value of about 3.4e38, so it reads as infinity here. Another float
  // field would need the same test before the round trip.
  float amount = 0.5f;
  std::vector<std::string> names;
};
struct Other {
  std::pair<std::uint8_t, std::string> pair;
};
struct Op : std::variant<Params, Other> {
  using variant::variant;
};
enum class Word { one, two };
struct Doc {
  std::string name;
  std::vector<Lane> lanes;
  std::map<std::string, std::int64_t> counts;
  std::optional<Op> op;
  Word word = Word::one;
  sorvani::json::Value any;
  std::array<double, 2> span{};
};

}  // namespace fz

namespace sorvani::json {
template <> struct Record<fz::Gain> {
  static constexpr std::string_view name = "Change::Gain";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{field("db", &fz::Gain::db)};
};
template <> struct Record<fz::Mute> {
  static constexpr std::string_view name = "Change::Mute";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{};
};
template <> struct Tagged<fz::Change> {
  static constexpr std::string_view name = "Change", tag = "kind";
  // Names follow the order of the alternatives in Change: gain for Gain, mute for Mute. Reordering
  // one list means reordering the other.
  static constexpr std::array<std::string_view, 2> variants = {"gain", "mute"};
};
template <> struct Record<fz::Lane> {
  static constexpr std::string_view name = "Lane";
  static constexpr auto fields = std::tuple{field("from", &fz::Lane::from),
                                            field("to", &fz::Lane::to, skip_empty),
                                            flatten(&fz::Lane::change)};
};
template <> struct Record<fz::Params> {
  static constexpr std::string_view name = "Params";
  static constexpr auto fields = std::tuple{field("amount", &fz::Params::amount, defaulted),
                                            field("names", &fz::Params::names, defaulted)};
};
template <> struct Record<fz::Other> {
  static constexpr std::string_view name = "Op::Other";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{field("pair", &fz::Other::pair)};
};
template <> struct Tagged<fz::Op> {
  static constexpr std::string_view name = "Op", tag = "op";
  static constexpr std::array<std::string_view, 2> variants = {"params", "other"};
};
template <> struct Words<fz::Word> {
  // Same order as the enumerators, whose values 0 and 1 are the positions here.
  static constexpr std::array<std::string_view, 2> names = {"one", "two"};
};
template <> struct Record<fz::Doc> {
  // Every field except name is marked defaulted, so a short input such as {"name":"x"} can already
  // reach the round trip.
  static constexpr std::string_view name = "Doc";
  static constexpr auto fields = std::tuple{
      field("name", &fz::Doc::name), field("lanes", &fz::Doc::lanes, defaulted),
      field("counts", &fz::Doc::counts, defaulted), field("op", &fz::Doc::op, defaulted),
      field("word", &fz::Doc::word, defaulted), field("any", &fz::Doc::any, defaulted),
      field("span", &fz::Doc::span, defaulted)};
};
}  // namespace sorvani::json

namespace {

using namespace sorvani::json;

void check(bool condition) {
  // Aborts rather than asserts, so the checks also hold in builds with NDEBUG.
  if (!condition) std::abort();
}

void check_error(const ReadError& error) {
  check(!error.message.empty());
  check(error.line == 0 || error.column <= 1u << 30);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto value = parse_value(bytes);
  if (value.ok()) {
    std::string compact = write_value_compact(value.value());
    auto again = parse_value(compact);
    check(again.ok() && again.value() == value.value());
    // Indentation can only add characters, so the pretty text is never shorter; a bare number may
    // come out the same length.
    check(write_value_pretty(value.value()).size() >= compact.size());
    // The tree read as a record must not crash either.
    auto from_tree = read_json_value<fz::Doc>(value.value());
    // Failing here is ordinary, since valid JSON such as 5 is no Doc; only the form of the error
    // is checked.
    if (!from_tree.ok()) check_error(from_tree.error());
  } else {
    check_error(value.error());
  }

  // Runs even when parse_value refused the bytes, so the record reader meets malformed text by
  // itself.
  auto doc = read_json_bytes<fz::Doc>(bytes);
  // A float read beyond its range is infinite and is written as null, which
  // does not read back as a number: no round trip for those.
  bool finite = true;
  if (doc.ok() && doc.value().op) {
    // Null when op holds Other, which leaves finite true.
    if (const auto* params = std::get_if<fz::Params>(&*doc.value().op)) {
      finite = std::isfinite(params->amount);
    }
  }
  if (doc.ok() && finite) {
    std::string compact = write_json_compact(doc.value());
    auto again = read_json_text<fz::Doc>(compact);
    check(again.ok());
    // Doc has no equality operator, so the texts are compared: writing what was read back must
    // give the same bytes.
    check(write_json_compact(again.value()) == compact);
    auto pretty = read_json_text<fz::Doc>(write_json_pretty(doc.value()));
    // Written compactly before comparing, so that layout plays no part.
    check(pretty.ok() && write_json_compact(pretty.value()) == compact);
    auto from_value = read_json_value<fz::Doc>(to_json_value(doc.value()));
    check(from_value.ok());
  } else if (!doc.ok()) {
    // Tests doc again because a Doc that read well but holds an infinite amount also lands in this
    // branch, and it has no error to look at.
    check_error(doc.error());
  }

  auto body = read_json_body<fz::Doc>(bytes);
  // Both readers must accept exactly the same inputs; their errors may differ.
  check(body.ok() == doc.ok());
  return 0;
}
