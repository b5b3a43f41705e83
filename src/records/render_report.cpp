/*
 * Gives render reports, their parts and the reference cache their JSON forms by forwarding to the
 * generic codec, which works from the Record tables in the header.
 */
#include "records/render_report.h"

namespace sorvani {

std::string write_json_pretty(const RenderReport& report) {
  return json::write_json_pretty(report);
}

template <>
json::ReadResult<RenderReport> read_json_bytes(std::string_view bytes) {
  // A report without "margins" or "notes" still reads, with those lists empty, since both fields
  // are defaulted.
  return json::read_json_bytes<RenderReport>(bytes);
}

// The json:: qualifier is needed: an unqualified call would pick this same overload and recurse
// without end.
json::Value to_json_value(const RenderReport& report) { return json::to_json_value(report); }

std::string write_json_reply(const std::vector<RenderReport>& reports) {
  return json::write_json_reply(reports);
}

json::Value to_json_value(const std::vector<Margin>& margins) {
  return json::to_json_value(margins);
}

json::Value to_json_value(const std::vector<Measurement>& measurements) {
  return json::to_json_value(measurements);
}

std::string write_json_compact(const Measurement& measurement) {
  return json::write_json_compact(measurement);
}

std::string write_json_pretty(const ReferenceCache& cache) {
  return json::write_json_pretty(cache);
}

template <>
json::ReadResult<ReferenceCache> read_json_text(std::string_view text) {
  return json::read_json_text<ReferenceCache>(text);
}

}  // namespace sorvani
