/*
 * Builds the JSON pieces of provider, chat and waveform replies, and chooses how many frames one
 * peak pair covers.
 */
#include "records/replies.h"

namespace sorvani {

json::Value to_json_value(const std::vector<ProviderStatus>& providers) {
  return json::to_json_value(providers);
}

std::string write_json_reply(const std::vector<ProviderStatus>& providers) {
  return json::write_json_reply(providers);
}

json::Value to_json_value(const std::vector<ChatMessage>& messages) {
  return json::to_json_value(messages);
}

json::Value to_json_value(const PeakPairs& peaks) { return json::to_json_value(peaks); }

json::Value peaks_reply(const PeakPairs& peaks, std::uint64_t frames_per_pair) {
  json::Value reply = json::Value::object();
  reply["peaks"] = to_json_value(peaks);
  reply["per"] = json::Value(frames_per_pair);
  return reply;
}

// The division rounds down and the floor keeps the result above zero, even for no frames:
// 2,880,000 frames give 360, while 1,000,000 give 125, raised to 128.
std::uint64_t example_peaks_per(std::uint64_t frames) {
  std::uint64_t per = frames / 8000;
  return per < 128 ? 128 : per;
}

}  // namespace sorvani
