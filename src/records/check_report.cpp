/*
 * Writes checker results as reply text or JSON values; the json:: qualifier keeps each function
 * from calling itself.
 */
#include "records/check_report.h"

namespace sorvani {

std::string write_json_reply(const CheckReport& report) { return json::write_json_reply(report); }

json::Value to_json_value(const CheckReport& report) { return json::to_json_value(report); }

json::Value to_json_value(const std::vector<Diagnostic>& diagnostics) {
  return json::to_json_value(diagnostics);
}

}  // namespace sorvani
