#include "records/live_set_reply.h"

namespace sorvani {

json::Value to_json_value(const std::optional<SetTimeline>& timeline) {
  return json::to_json_value(timeline);
}

json::Value to_json_value(const std::vector<float>& peaks) {
  return json::to_json_value(peaks);
}

json::Value to_json_value(const Proposal& proposal) { return json::to_json_value(proposal); }

json::Value to_json_value(const ProposalIssue& issue) { return json::to_json_value(issue); }

}  // namespace sorvani
