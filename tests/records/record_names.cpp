#include "record_names.h"

#include <array>

namespace sorvani {
namespace {

constexpr std::array<RecordName, 41> kNames = {{
    {"struct Session", "struct Session with 9 elements"},
    {"struct Track", ""},
    {"struct Bus", ""},
    {"struct Strip", ""},
    {"struct Clip", "struct Clip with 3 elements"},
    {"struct Automation", ""},
    {"struct Reference", "struct Reference with 6 elements"},
    {"struct Section", "struct Section with 6 elements"},
    {"struct Insert", ""},
    {"internally tagged enum Effect", ""},
    {"struct EqParams", ""},
    {"struct CompressorParams", ""},
    {"struct SaturateParams", ""},
    {"struct DelayParams", ""},
    {"struct ReverbParams", ""},
    {"struct WidthParams", ""},
    {"struct LimiterParams", ""},
    {"struct ClipParams", ""},
    {"struct SetFile", "struct SetFile with 3 elements"},
    {"struct SetTrack", "struct SetTrack with 8 elements"},
    {"struct Record", "struct Record with 2 elements"},
    {"struct Entry", "struct Entry with 4 elements"},
    {"struct SharedTrack", "struct SharedTrack with 9 elements"},
    {"internally tagged enum Act", ""},
    {"struct variant Act::Tracks", "struct variant Act::Tracks with 1 element"},
    {"struct variant Act::Mix", "struct variant Act::Mix with 2 elements"},
    {"struct variant Act::File", "struct variant Act::File with 2 elements"},
    {"struct variant Act::Play", "struct variant Act::Play with 2 elements"},
    {"struct variant Act::Stop", "struct variant Act::Stop with 1 element"},
    {"struct RuntimeSnapshot", "struct RuntimeSnapshot with 4 elements"},
    {"struct Node", "struct Node with 3 elements"},
    {"struct Value", "struct Value with 8 elements"},
    {"struct MidiMap", ""},
    {"struct Settings", ""},
    {"struct Analysis", "struct Analysis with 9 elements"},
    {"struct Key", "struct Key with 3 elements"},
    {"struct Marker", "struct Marker with 5 elements"},
    {"struct BarLevel", "struct BarLevel with 2 elements"},
    {"struct Notes", "struct Notes with 7 elements"},
    {"struct Hit", "struct Hit with 3 elements"},
    {"struct Region", "struct Region with 6 elements"},
}};

}  // namespace

std::span<const RecordName> record_names() { return kNames; }

const RecordName* find_record_name(std::string_view name) {
  for (const RecordName& entry : kNames) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace sorvani
