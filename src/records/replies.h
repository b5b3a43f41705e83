#pragma once
// Small records the studio's replies and its requests to language-model
// providers are assembled from: a provider's status (never its key), one
// turn of a chat, and the waveform peaks of a track or an example.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/record.h"

namespace sorvani {

struct ProviderStatus {
  std::string id;     // "openai", "deepseek"
  std::string label;  // "OpenAI", "DeepSeek"
  bool available = false;  // a key is held
  std::optional<std::string> key_source;  // "environment" or the keys.env path; null without a key
};

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

// [lowest, highest] of the mid signal per bucket of frames, in time order.
using PeakPairs = std::vector<std::pair<float, float>>;

// "providers" of the info and keys replies, and the provider list route.
json::Value to_json_value(const std::vector<ProviderStatus>& providers);
std::string write_json_reply(const std::vector<ProviderStatus>& providers);
// "messages" of a chat request.
json::Value to_json_value(const std::vector<ChatMessage>& messages);
// "peaks": one two-element array per pair; a non-finite value becomes null.
json::Value to_json_value(const PeakPairs& peaks);
// {"peaks": ..., "per": frames_per_pair}
json::Value peaks_reply(const PeakPairs& peaks, std::uint64_t frames_per_pair);
// Frames per pair of an example's peaks: its frames / 8000, at least 128.
std::uint64_t example_peaks_per(std::uint64_t frames);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<ProviderStatus> {
  static constexpr std::string_view name = "ProviderStatus";
  static constexpr auto fields = Fields{
      field("id", &ProviderStatus::id),
      field("label", &ProviderStatus::label),
      field("available", &ProviderStatus::available),
      field("key_source", &ProviderStatus::key_source),
  };
};

template <>
struct Record<ChatMessage> {
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields = Fields{
      field("role", &ChatMessage::role),
      field("content", &ChatMessage::content),
  };
};

}  // namespace sorvani::json
