#pragma once
// The commands the studio sends to FL Studio's controller script: start,
// stop or record on the transport, set a mixer track's volume or pan, jump
// to a pattern. One command travels as one compact JSON line, "cmd" first
// and then the variant's fields in the order declared here; the act route's
// body carries one under "command".
//
// The action and the mixer parameter are read from their name as text or
// from the one-key form {"record": null} (also {"record": {}}).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/record.h"
#include "records/operations.h"

namespace sorvani {

enum class TransportAction : std::uint8_t { start = 0, stop = 1, record = 2 };
enum class MixerParam : std::uint8_t { volume = 0, pan = 1 };

inline constexpr std::array<std::string_view, 3> kTransportActionNames = {"start", "stop",
                                                                          "record"};
inline constexpr std::array<std::string_view, 2> kMixerParamNames = {"volume", "pan"};

std::string_view transport_action_text(TransportAction action);
std::string_view mixer_param_text(MixerParam param);

// The command reader's path: the "action" entry it collected.
template <>
json::ReadResult<TransportAction> read_json_value(const json::Value& value);

// Shared by the codecs below: reads the name from a buffered value.
bool read_transport_action(const json::ContentReader& c, const json::Content& value,
                           TransportAction& out);
bool read_mixer_param(const json::ContentReader& c, const json::Content& value, MixerParam& out);

// The values are passed on as the request gave them: FL Studio decides
// what a track, a value or a pattern index means.
struct TransportCommand {
  TransportAction action = TransportAction::start;
};
struct MixerSetCommand {
  std::uint32_t track = 0;
  MixerParam param = MixerParam::volume;
  double value = 0.0;
};
struct PatternJumpCommand {
  std::uint32_t index = 0;
};

struct Command : std::variant<TransportCommand, MixerSetCommand, PatternJumpCommand> {
  using variant::variant;
};

inline constexpr std::array<std::string_view, 3> kCommandNames = {"transport", "mixer_set",
                                                                  "pattern_jump"};

// The variant's tag: "transport", "mixer_set" or "pattern_jump".
std::string_view command_name(const Command& command);

// The bytes of one line for the script: the compact object, keys in their
// fixed order, floats in their shortest form with a fraction or exponent
// (1 as 1.0, non-finite as null), then exactly one line feed.
std::string encode_command_line(const Command& command);

// A command from a JSON value: an object tagged by "cmd" (keys in any
// order, unknown keys skipped) or the array ["mixer_set", 3, "volume", 0.8].
json::ReadResult<Command> fl_command_from_json(const json::Value& value);

// The act route's body.
struct ActRequest {
  Command command;
};

// `command` is required; unknown keys are skipped, a key given twice is
// refused, and the record may come as a one-element array.
json::ReadResult<ActRequest> read_act_request_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json::detail {

// Hand-made codecs instead of word choices: the one-key form takes an
// empty object as well as null for the unit value.
template <>
struct Codec<TransportAction> {
  static void write(Writer& w, TransportAction a) { w.string(transport_action_text(a)); }
  static Value to_value(TransportAction a) { return Value(transport_action_text(a)); }
  static bool read(const ContentReader& c, const Content& v, TransportAction& out) {
    return read_transport_action(c, v, out);
  }
  static bool read(TextReader& r, TransportAction& out) {
    Content content;
    if (!r.parse_content(content)) return false;
    return read_transport_action(ContentReader{&r, false}, content, out) || r.fix_position();
  }
};

template <>
struct Codec<MixerParam> {
  static void write(Writer& w, MixerParam p) { w.string(mixer_param_text(p)); }
  static Value to_value(MixerParam p) { return Value(mixer_param_text(p)); }
  static bool read(const ContentReader& c, const Content& v, MixerParam& out) {
    return read_mixer_param(c, v, out);
  }
  static bool read(TextReader& r, MixerParam& out) {
    Content content;
    if (!r.parse_content(content)) return false;
    return read_mixer_param(ContentReader{&r, false}, content, out) || r.fix_position();
  }
};

}  // namespace sorvani::json::detail

namespace sorvani::json {

template <>
struct Record<TransportCommand> {
  static constexpr std::string_view name = "Command::Transport";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("action", &TransportCommand::action)};
};

template <>
struct Record<MixerSetCommand> {
  using T = MixerSetCommand;
  static constexpr std::string_view name = "Command::MixerSet";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      Fields{field("track", &T::track), field("param", &T::param), field("value", &T::value)};
};

template <>
struct Record<PatternJumpCommand> {
  static constexpr std::string_view name = "Command::PatternJump";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("index", &PatternJumpCommand::index)};
};

template <>
struct Tagged<Command> {
  static constexpr std::string_view name = "Command", tag = "cmd";
  static constexpr auto variants = kCommandNames;
};

template <>
struct Record<ActRequest> {
  static constexpr std::string_view name = "ActRequest";
  static constexpr auto fields = Fields{field("command", &ActRequest::command)};
};

}  // namespace sorvani::json
