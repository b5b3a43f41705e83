#pragma once
// The action of FL Studio's transport command: start, stop or record. It
// stands under "action" in the command object; its reader accepts the name
// as text or the one-key form {"record": null} (also {"record": {}}).

#include <array>
#include <cstdint>
#include <string_view>

#include "base/json/record.h"
#include "records/operations.h"

namespace sorvani {

enum class TransportAction : std::uint8_t { start = 0, stop = 1, record = 2 };

inline constexpr std::array<std::string_view, 3> kTransportActionNames = {"start", "stop",
                                                                          "record"};

std::string_view transport_action_text(TransportAction action);

// The command reader's path: the "action" entry it collected.
template <>
json::ReadResult<TransportAction> read_json_value(const json::Value& value);

// Shared by the codec below: reads the action from a buffered value.
bool read_transport_action(const json::ContentReader& c, const json::Content& value,
                           TransportAction& out);

}  // namespace sorvani

namespace sorvani::json::detail {

// A hand-made codec instead of a word choice: the one-key form takes an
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

}  // namespace sorvani::json::detail
