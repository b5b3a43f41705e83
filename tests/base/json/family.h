/*
 * Supplies the JSON tests with sample value types and, for each, a compile-time description of how
 * it maps to JSON. The fam structs hold the data and the defaults; the specialisations further
 * down give the keys, say what may be absent on reading or dropped on writing, and join the
 * alternatives of a variant to tag words. A read of an outer type goes through its nested types by
 * these descriptions, and writing follows them back. Position ties the two halves together:
 * alternatives match tag words, enumerators match names, and field order sets both the array form
 * and the output.
 */
#pragma once
// A small nested record family that uses every descriptor feature: plain,
// defaulted, optional and skipped-when-empty fields, records read from
// arrays, flattened records and flattened tagged parts, tagged records read
// by themselves, word choices, pairs, fixed arrays, maps and values.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/body.h"
#include "base/json/record.h"

namespace fam {

using sorvani::json::Value;

struct Clip {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t source = 0;
  bool operator==(const Clip&) const = default;
};

// These defaults reach the output: an eq effect read with nothing but its tag is written with
// low_hz 100.0 and mid_q 0.7.
struct EqParams {
  double low_hz = 100;
  double mid_q = 0.7;
  bool operator==(const EqParams&) const = default;
};

struct CompressorParams {
  double ratio = 4;
  std::vector<std::string> sidechain;
  bool ping = true;
  bool operator==(const CompressorParams&) const = default;
};

// The index of an alternative is also its tag number: 0 for EqParams and 1 for CompressorParams,
// in step with eq and compressor in Tagged<fam::Effect>. Reordering one list alone would read a
// tag into the wrong type.
struct Effect : std::variant<EqParams, CompressorParams> {
  using variant::variant;
};

struct Insert {
  Effect effect;
  bool bypass = false;
  bool operator==(const Insert&) const = default;
};

struct LaneInsert {
  std::uint64_t index = 0;
  bool operator==(const LaneInsert&) const = default;
};
struct LaneGain {
  double db = 0;
  bool operator==(const LaneGain&) const = default;
};
// Has nothing but its tag. A db or index key beside it counts as unknown and is ignored whatever
// its value.
struct LaneMute {
  bool operator==(const LaneMute&) const = default;
};
struct LaneChange : std::variant<LaneInsert, LaneGain, LaneMute> {
  using variant::variant;
};

struct Automation {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  LaneChange change;
  bool operator==(const Automation&) const = default;
};

// Read in two ways: as an object of its own under master in Session, and flattened into Track,
// where its keys sit beside id.
struct Strip {
  double gain_db = 0;
  bool mute = false;
  std::vector<Insert> inserts;
  std::vector<Automation> automation;
  bool operator==(const Strip&) const = default;
};

struct Track {
  std::string id;
  std::uint16_t channels = 0;
  std::vector<Clip> clips;
  Strip strip;
  bool operator==(const Track&) const = default;
};

// offset may be left out while the required frames follows it, which puts the counting in
// array-length errors to the test.
struct Reference {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t frames = 0;
  bool operator==(const Reference&) const = default;
};

// The enumerator values 0, 1 and 2 index the names in Words<fam::Keep>, so both lists change
// together.
enum class Keep { master, buses, all };

struct Session {
  std::string name;
  std::uint32_t sample_rate = 0;
  double tempo = 0;
  std::vector<Track> tracks;
  Strip master;
  double tail_seconds = 4.0;
  std::optional<Reference> reference;
  std::optional<Keep> keep;
  bool operator==(const Session&) const = default;
};

// Tagged records read by themselves.
struct PatchSet {
  std::string target;
  std::string key;
  Value value;
  bool operator==(const PatchSet&) const = default;
};
struct PatchRemove {
  std::string target;
  std::uint64_t index = 0;
  bool operator==(const PatchRemove&) const = default;
};
struct PatchInsert {
  std::string target;
  std::uint64_t index = 0;
  Insert insert;
  bool operator==(const PatchInsert&) const = default;
};
// The alternatives run set, insert, remove_insert to match Tagged<fam::PatchOp>, which is not the
// order the structs are declared in.
struct PatchOp : std::variant<PatchSet, PatchInsert, PatchRemove> {
  using variant::variant;
};

struct Patch {
  std::vector<PatchOp> ops;
  std::optional<std::string> note;
};

// One field of every remaining kind.
struct Kinds {
  std::uint8_t u8 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  float f32 = 0;
  std::pair<std::uint32_t, std::string> pair;
  std::array<float, 3> xyz{};
  // When a key is repeated the last value stays, so b given as 1 and then as 3 ends as 3.
  std::map<std::string, double> gains;
  Value any;
  std::optional<std::int32_t> maybe;
  Keep keep = Keep::master;
  bool operator==(const Kinds&) const = default;
};

// Has a single field, so that length errors must say 1 element in the singular.
struct Single {
  std::uint32_t only = 0;
};

struct Move {
  std::string touch;
  std::int32_t program = 0;
  std::optional<float> level;
};
struct MovesBody {
  std::vector<Move> moves;
  std::map<std::string, std::int32_t> slots;
  std::optional<Keep> keep;
  std::optional<PatchOp> op;
};

struct Query {
  std::string name;
  std::uint32_t rev = 0;
  std::optional<double> level;
  bool full = false;
  std::optional<Keep> keep;
  std::int8_t shift = 0;
  float gain = 0;
};

}  // namespace fam

namespace sorvani::json {

template <> struct Record<fam::Clip> {
  static constexpr std::string_view name = "Clip";
  // Only source may be absent, so [1,2] is a whole clip, yet a length error still speaks of 3
  // elements.
  static constexpr auto fields = std::tuple{
      field("start", &fam::Clip::start),
      field("length", &fam::Clip::length),
      field("source", &fam::Clip::source, defaulted)};
};
template <> struct Record<fam::EqParams> {
  static constexpr std::string_view name = "EqParams";
  static constexpr auto fields = std::tuple{
      field("low_hz", &fam::EqParams::low_hz, defaulted),
      field("mid_q", &fam::EqParams::mid_q, defaulted)};
};
template <> struct Record<fam::CompressorParams> {
  static constexpr std::string_view name = "CompressorParams";
  // The two flags on sidechain belong together: an empty list is not written, so reading must
  // accept its absence or the output could not be read back.
  static constexpr auto fields = std::tuple{
      field("ratio", &fam::CompressorParams::ratio, defaulted),
      field("sidechain", &fam::CompressorParams::sidechain, defaulted | skip_empty),
      field("ping", &fam::CompressorParams::ping, defaulted)};
};
template <> struct Tagged<fam::Effect> {
  static constexpr std::string_view name = "Effect";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 2> variants = {"eq", "compressor"};
};
template <> struct Record<fam::Insert> {
  static constexpr std::string_view name = "Insert";
  // With the flattened effect first, its keys are written before bypass. Because of the flattened
  // part, an insert is not accepted in array form.
  static constexpr auto fields = std::tuple{
      flatten(&fam::Insert::effect),
      field("bypass", &fam::Insert::bypass, defaulted)};
};
template <> struct Record<fam::LaneInsert> {
  static constexpr std::string_view name = "LaneChange::Insert";
  static constexpr bool struct_variant = true;
  // usize changes the type named in messages: -1 is refused with expected usize, where a plain
  // 64-bit field says u64.
  static constexpr auto fields = std::tuple{field("index", &fam::LaneInsert::index, usize)};
};
template <> struct Record<fam::LaneGain> {
  static constexpr std::string_view name = "LaneChange::Gain";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{field("db", &fam::LaneGain::db)};
};
template <> struct Record<fam::LaneMute> {
  static constexpr std::string_view name = "LaneChange::Mute";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{};
};
template <> struct Tagged<fam::LaneChange> {
  static constexpr std::string_view name = "LaneChange";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> variants = {"insert", "gain", "mute"};
};
template <> struct Record<fam::Automation> {
  static constexpr std::string_view name = "Automation";
  // from and to are the record's own fields, so a missing one is reported ahead of faults in the
  // flattened change, even a missing kind.
  static constexpr auto fields = std::tuple{
      field("from", &fam::Automation::from),
      field("to", &fam::Automation::to),
      flatten(&fam::Automation::change)};
};
template <> struct Record<fam::Strip> {
  static constexpr std::string_view name = "Strip";
  // inserts lacks skip_empty and is written even as an empty list, while an empty automation is
  // dropped.
  static constexpr auto fields = std::tuple{
      field("gain_db", &fam::Strip::gain_db, defaulted),
      field("mute", &fam::Strip::mute, defaulted),
      field("inserts", &fam::Strip::inserts, defaulted),
      field("automation", &fam::Strip::automation, defaulted | skip_empty)};
};
template <> struct Record<fam::Track> {
  static constexpr std::string_view name = "Track";
  // strip brings in gain_db, mute, inserts and automation as keys of the track itself. Values that
  // do not fit them are reported at the closing brace, those of id and channels as soon as they
  // are read.
  static constexpr auto fields = std::tuple{
      field("id", &fam::Track::id),
      field("channels", &fam::Track::channels),
      field("clips", &fam::Track::clips, defaulted | skip_empty),
      flatten(&fam::Track::strip)};
};
template <> struct Record<fam::Reference> {
  static constexpr std::string_view name = "Reference";
  static constexpr auto fields = std::tuple{
      field("name", &fam::Reference::name),
      field("offset", &fam::Reference::offset, defaulted),
      field("frames", &fam::Reference::frames)};
};
template <> struct Words<fam::Keep> {
  static constexpr std::array<std::string_view, 3> names = {"master", "buses", "all"};
};
template <> struct Record<fam::Session> {
  static constexpr std::string_view name = "Session";
  // reference and keep are both optional, but only reference is marked to be dropped from the
  // output when empty.
  static constexpr auto fields = std::tuple{
      field("name", &fam::Session::name),
      field("sample_rate", &fam::Session::sample_rate),
      field("tempo", &fam::Session::tempo),
      field("tracks", &fam::Session::tracks),
      field("master", &fam::Session::master),
      field("tail_seconds", &fam::Session::tail_seconds, defaulted),
      field("reference", &fam::Session::reference, defaulted | skip_empty),
      field("keep", &fam::Session::keep, defaulted)};
};
template <> struct Record<fam::PatchSet> {
  static constexpr std::string_view name = "PatchOp::Set";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{
      field("target", &fam::PatchSet::target),
      field("key", &fam::PatchSet::key),
      field("value", &fam::PatchSet::value)};
};
template <> struct Record<fam::PatchInsert> {
  static constexpr std::string_view name = "PatchOp::Insert";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{
      field("target", &fam::PatchInsert::target),
      field("index", &fam::PatchInsert::index, usize),
      field("insert", &fam::PatchInsert::insert)};
};
template <> struct Record<fam::PatchRemove> {
  static constexpr std::string_view name = "PatchOp::RemoveInsert";
  // Turns the wording of array-length errors into struct variant PatchOp::RemoveInsert, where a
  // plain record gives struct and its name.
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{
      field("target", &fam::PatchRemove::target),
      field("index", &fam::PatchRemove::index, usize)};
};
template <> struct Tagged<fam::PatchOp> {
  static constexpr std::string_view name = "PatchOp";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 3> variants = {"set", "insert", "remove_insert"};
};
template <> struct Record<fam::Patch> {
  static constexpr std::string_view name = "Patch";
  // note has no defaulted flag; being optional, it may be absent from an object all the same.
  static constexpr auto fields = std::tuple{
      field("ops", &fam::Patch::ops),
      field("note", &fam::Patch::note, skip_empty)};
};
template <> struct Record<fam::Kinds> {
  static constexpr std::string_view name = "Kinds";
  // maybe is the one field here without defaulted. An object may still omit it, but an array has
  // to reach it: eight elements are refused with length 8, since maybe is the ninth field.
  static constexpr auto fields = std::tuple{
      field("u8", &fam::Kinds::u8, defaulted),
      field("i32", &fam::Kinds::i32, defaulted),
      field("i64", &fam::Kinds::i64, defaulted),
      field("f32", &fam::Kinds::f32, defaulted),
      field("pair", &fam::Kinds::pair, defaulted),
      field("xyz", &fam::Kinds::xyz, defaulted),
      field("gains", &fam::Kinds::gains, defaulted),
      field("any", &fam::Kinds::any, defaulted),
      field("maybe", &fam::Kinds::maybe),
      field("keep", &fam::Kinds::keep, defaulted)};
};
template <> struct Record<fam::Single> {
  static constexpr std::string_view name = "Single";
  static constexpr auto fields = std::tuple{field("only", &fam::Single::only)};
};
template <> struct Record<fam::Move> {
  static constexpr std::string_view name = "Move";
  // level is optional but not defaulted: an object may omit it, while the array form needs all
  // three elements, as in ["a",1,null].
  static constexpr auto fields = std::tuple{
      field("touch", &fam::Move::touch),
      field("program", &fam::Move::program),
      field("level", &fam::Move::level)};
};
template <> struct Record<fam::MovesBody> {
  static constexpr std::string_view name = "MovesBody";
  // slots is absent by default, keep and op because they are optional, which leaves moves as the
  // one required key.
  static constexpr auto fields = std::tuple{
      field("moves", &fam::MovesBody::moves),
      field("slots", &fam::MovesBody::slots, defaulted),
      field("keep", &fam::MovesBody::keep),
      field("op", &fam::MovesBody::op)};
};
template <> struct Record<fam::Query> {
  static constexpr std::string_view name = "Query";
  static constexpr auto fields = std::tuple{
      field("name", &fam::Query::name),
      field("rev", &fam::Query::rev),
      field("level", &fam::Query::level),
      field("full", &fam::Query::full, defaulted),
      field("keep", &fam::Query::keep),
      field("shift", &fam::Query::shift, defaulted),
      field("gain", &fam::Query::gain, defaulted)};
};

}  // namespace sorvani::json
