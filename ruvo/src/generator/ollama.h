#pragma once
// The generator that asks a local language model served by Ollama: it
// shows the model the keys (and short snippets) of a cell's members, asks
// for two to four groups by one property with keywords per group, and
// screens the answer before it becomes a proposal. The model is reached
// over HTTP (GET /api/tags once before the run, a non-streaming POST
// /api/generate per call); a failed request is an answer like any other
// that cannot be used, never an error that stops the run.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"
#include "generator/generator.h"

namespace ruvo::generator {

// A generation request fails when the server sends nothing for this long;
// a slow model that keeps answering is waited for without an overall limit.
inline constexpr std::chrono::seconds kGenerationIdleLimit{900};
inline constexpr std::chrono::seconds kGenerationConnectLimit{30};
// The whole model check, connecting included.
inline constexpr std::chrono::milliseconds kModelCheckLimit{5000};

struct HttpSession;  // the one reused HTTP connection of the generator

class OllamaGenerator final : public Generator {
 public:
  OllamaGenerator(std::string model, std::string url, std::uint64_t seed, double temperature,
                  std::uint64_t limit);
  ~OllamaGenerator() override;

  std::string label() const override { return "ollama:" + model_; }
  std::optional<FacetProposal> propose(const ReceiverView& view, std::span<const std::uint64_t> block,
                                       std::string_view address, std::uint64_t& rng,
                                       const observe::WordSet& used_cue_words) override;
  Assignment revise(const ReceiverView& view, const FacetProposal& proposal,
                    std::span<const std::uint64_t> witnessed) override;
  std::uint64_t calls() const override { return calls_; }
  double seconds() const override { return seconds_; }
  const std::vector<GeneratorCall>& records() const override { return records_; }

  const std::string& model() const { return model_; }
  const std::string& url() const { return url_; }

  // One request to the model: the answer text, or for a failed or
  // unreadable request a JSON object with the one member "error". Counted
  // and recorded whatever happens.
  std::string generate(std::string prompt, std::uint64_t num_predict, sorvani::json::Value format);

  // The request body of call `call`: compact JSON, members in byte order.
  std::string request_body(const std::string& prompt, std::uint64_t num_predict,
                           const sorvani::json::Value& format, std::uint64_t call) const;

  // Tests shorten the wait for a silent server.
  void set_idle_limit(std::chrono::milliseconds limit) { idle_limit_ = limit; }

 private:
  std::string model_;
  std::string url_;
  std::vector<GeneratorCall> records_;
  std::unique_ptr<HttpSession> client_;
  std::uint64_t seed_;
  double temperature_;
  std::uint64_t limit_;
  std::uint64_t calls_ = 0;
  double seconds_ = 0.0;
  std::chrono::milliseconds idle_limit_ = kGenerationIdleLimit;
};

std::unique_ptr<OllamaGenerator> new_ollama_generator(std::string model, std::string url, std::uint64_t seed,
                                                      double temperature, std::uint64_t limit);

// The server's base URL from --ollama-url when given, else from the value of
// OLLAMA_HOST (`host`, absent when unset or not UTF-8), else the loopback
// default: trimmed, trailing "/" removed, "http://" added when no scheme
// is written, "://0.0.0.0" turned into the loopback address.
std::string resolve_ollama_url(std::optional<std::string_view> option, std::optional<std::string_view> host);
// The same, with OLLAMA_HOST read from the environment.
std::string resolve_ollama_url(std::optional<std::string_view> option);

// Whether the server answers and has the model (under its name or the name
// with ":latest"); fails with a message saying what to do.
sorvani::Status check_ollama_model(const OllamaGenerator& generator,
                                   std::chrono::milliseconds limit = kModelCheckLimit);

// What the model must answer: one string per item label "P1" ... "Pn".
sorvani::json::Value assignment_schema(std::uint64_t items);
sorvani::json::Value grouping_schema(std::uint64_t items);
sorvani::json::Value revision_schema(std::uint64_t items);

// The prompts of a proposal and of a revision.
std::string proposal_prompt(const ReceiverView& view, std::span<const std::uint64_t> shown,
                            std::string_view address);
std::string revision_prompt(const FacetProposal& proposal, std::span<const std::uint64_t> witnessed);

// A model's answer read into a proposal for the members `shown` of
// `block`: nothing when it is not one JSON value, has no list of groups, or
// fewer than two groups survive reading and screening.
std::optional<FacetProposal> read_grouping_answer(const ReceiverView& view, std::string_view answer,
                                                  std::span<const std::uint64_t> block,
                                                  std::vector<std::uint64_t> shown, std::uint64_t call);

// A revision answer read against the proposal's groups: empty when it is
// not one JSON value or has no "assignment".
Assignment read_revision_answer(std::string_view answer, const FacetProposal& proposal);

// The model's assignment: for item k (the k-th member of `shown`) the first
// of the lower-case group `names` its label names, trimmed and lower-cased.
Assignment parse_assignment(const sorvani::json::Value* assignment, std::span<const std::uint64_t> shown,
                            std::span<const std::string> names);

// 1 - edit distance / length of the longer text, over characters; 1 for two
// empty texts.
double text_similarity(std::string_view a, std::string_view b);

}  // namespace ruvo::generator
