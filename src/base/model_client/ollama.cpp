#include "base/model_client/ollama.h"

#include <tuple>
#include <utility>

#include "base/json/record.h"
#include "base/json/value.h"

namespace sorvani::model_client {
namespace {

struct ModelListing {
  std::vector<OllamaModel> models;
};

struct GenerateReply {
  std::string response;
};

}  // namespace
}  // namespace sorvani::model_client

namespace sorvani::json {

template <>
struct Record<model_client::OllamaModel> {
  using T = model_client::OllamaModel;
  static constexpr std::string_view name = "TagEntry";
  static constexpr bool object_only = true;
  static constexpr auto fields =
      Fields{field("name", &T::name), field("size", &T::size, defaulted)};
};

template <>
struct Record<model_client::ModelListing> {
  using T = model_client::ModelListing;
  static constexpr std::string_view name = "TagList";
  static constexpr bool object_only = true;
  static constexpr auto fields = Fields{field("models", &T::models, defaulted)};
};

template <>
struct Record<model_client::GenerateReply> {
  static constexpr std::string_view name = "GenerateReply";
  static constexpr bool object_only = true;
  static constexpr auto fields =
      Fields{field("response", &model_client::GenerateReply::response)};
};

}  // namespace sorvani::json

namespace sorvani::model_client {

HttpRequest ollama_tags_request(std::string_view endpoint, std::chrono::milliseconds time_limit) {
  HttpRequest request;
  request.url = std::string(endpoint) + "/api/tags";
  request.time_limit = time_limit;
  return request;
}

HttpRequest ollama_generate_request(std::string_view endpoint, std::string body) {
  HttpRequest request;
  request.url = std::string(endpoint) + "/api/generate";
  request.body = std::move(body);
  request.headers.push_back("Content-Type: application/json");
  return request;
}

json::ReadResult<std::vector<OllamaModel>> read_ollama_models(std::string_view body) {
  auto listing = json::read_json_bytes<ModelListing>(body);
  if (!listing.ok()) return std::move(listing).error();
  return std::move(listing.value().models);
}

std::optional<std::string> ollama_refusal(std::string_view body) {
  auto value = json::parse_value(body);
  if (!value.ok() || value.value().kind() != json::Value::Kind::Object) return std::nullopt;
  if (value.value().find("models")) return std::nullopt;
  const json::Value* error = value.value().find("error");
  if (!error) return std::nullopt;
  if (error->kind() == json::Value::Kind::String) return error->as_string();
  return json::write_value_compact(*error);
}

json::ReadResult<std::string> read_generate_response(std::string_view body) {
  auto reply = json::read_json_bytes<GenerateReply>(body);
  if (!reply.ok()) return std::move(reply).error();
  return std::move(reply.value().response);
}

}  // namespace sorvani::model_client
