/*
 * Arrangement text, values and list pieces all go through the generic json codecs. The json::
 * qualifier matters, since an unqualified call would find the function itself and recurse.
 */
#include "records/arrangement.h"

namespace sorvani {

std::string write_json_compact(const Arrangement& arrangement) {
  return json::write_json_compact(arrangement);
}

template <>
json::ReadResult<Arrangement> read_json_bytes(std::string_view bytes) {
  return json::read_json_bytes<Arrangement>(bytes);
}

json::Value to_json_value(const Arrangement& arrangement) {
  json::Value reply = json::to_json_value(arrangement);
  // Erased from the finished value, so a field added to the Record reaches the route's reply
  // unless it is dropped here too.
  reply.as_object().erase("stems");
  reply.as_object().erase("reference");
  return reply;
}

bool read_stem_bar_stats(json::TextReader& reader, std::vector<StemStats>& out) {
  return json::detail::Codec<std::vector<StemStats>>::read(reader, out);
}

// A pair [4, 8] reads as first 4 and end 8, covering bars 4 to 7.
bool read_pair_list(json::TextReader& reader, std::vector<BarSpan>& out) {
  return json::detail::Codec<std::vector<BarSpan>>::read(reader, out);
}

bool read_bar_stats(json::TextReader& reader, std::vector<BarStats>& out) {
  return json::detail::Codec<std::vector<BarStats>>::read(reader, out);
}

}  // namespace sorvani
