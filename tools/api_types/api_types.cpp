// Prints web/src/api/types.ts, the browser's types of what the studio
// answers and of the request bodies it reads, from the record descriptors
// the studio writes and reads them with.
//   api_types > web/src/api/types.ts    regenerates the file
//   api_types --check FILE              exit 1 (and say so) when FILE differs
// Shapes the descriptors do not give as the interface reads them (replies
// made by hand, fields the interface adds) are written in types_manual.ts
// beside FILE, which the generated file passes on; a name declared in both
// would hide the generated one, so the check refuses that too.

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/typescript.h"
#include "daw/pad/routes/bodies.h"
#include "integrations/clap_host/render_request.h"
#include "lang/routes/run.h"
#include "lunvik/set_tracks/track_edit.h"
#include "records/arrangement.h"
#include "records/assist_bodies.h"
#include "records/check_report.h"
#include "records/example_bodies.h"
#include "records/examples.h"
#include "records/file_bodies.h"
#include "records/import_bodies.h"
#include "records/live_bodies.h"
#include "records/live_set.h"
#include "records/live_set_reply.h"
#include "records/pad_history.h"
#include "records/pointer_moves.h"
#include "records/program_bodies.h"
#include "records/project_bodies.h"
#include "records/render_keep.h"
#include "records/render_report.h"
#include "records/replies.h"
#include "records/runtime_graph.h"
#include "records/session.h"
#include "records/tag_bodies.h"
#include "records/tag_graph.h"
#include "server/kernel/message_records.h"

// The checker's severity is written by a hand-made codec
// (records/check_report.h): "warning", else "error".
template <>
struct sorvani::json::TypeScript<sorvani::Severity> {
  static constexpr std::string_view type = "\"error\" | \"warning\"";
};

// An exported file's audio is written by a hand-made codec
// (records/export_event.cpp) that, unlike the stored measurements, writes a
// number that is not finite as null.
template <>
struct sorvani::json::TypeScript<sorvani::ExportAudio> {
  static constexpr std::string_view type =
      "{ sample_rate: number; channels: number; frames: number; duration_seconds: number | null; "
      "measurements: { channel: string; value: number | null; floor: number | null; unit: string "
      "}[]; note: string | null }";
};

namespace {

constexpr std::string_view kRegenerate =
    "regenerate it with `cmake --build build --target api_types && "
    "build/components/tools/api_types/api_types > web/src/api/types.ts`";

struct Generated {
  std::string text;
  std::vector<std::string> names;
  std::vector<std::string> problems;
};

Generated generate() {
  using namespace sorvani;
  json::TypeScriptWriter writer;
  // Records of different subsystems that share a name.
  writer.rename<Node>("GraphNode");
  writer.rename<sorvani::Value>("GraphValue");
  writer.rename<Entity>("TagEntity");
  writer.rename<TagValue>("TagValue");
  writer.rename<Concept>("TagConcept");
  writer.rename<Stats>("TagStats");

  // What the studio answers: replies and the records inside its events.
  writer.add<Session>();            // GET /api/app/session, session patch
  writer.add<RenderReport>();       // GET /api/app/renders, the render event
  writer.add<CheckReport>();        // POST /api/check
  writer.add<ProviderStatus>();     // the providers of the info and keys replies
  writer.add<Node>();               // the nodes of GET /api/graph
  writer.add<Graph>("TagGraph");    // GET /api/app/tags
  writer.add<Deposit>("TagDeposit");  // POST /api/app/tags/deposit
  writer.add<ExampleEntry>();       // GET /api/app/examples
  writer.add<Arrangement>();        // GET /api/app/arrangement, less two lists
  writer.add<lang::RunReply>();     // POST /api/run
  writer.add<TrackPrint>();         // "print" of the keltra print reply
  writer.add<kernel::WsMessage>();  // every message of the /ws channel
  writer.add<clap_host::KernelRenderReply>();  // POST /api/render
  writer.add<SetTrack>();           // the tracks of GET /api/app/set
  writer.add<SetTimeline>();        // "timeline" of the set, check and prompt replies
  writer.add<ProposalIssue>();      // the refusals of a proposal

  // What the browser sends: request bodies.
  writer.add_sent<SourceRequest>();   // POST /api/check, /api/run
  writer.add_sent<WriteRequest>();    // PUT /api/app/file
  writer.add_sent<OpenRequest>();     // POST /api/app/projects/open
  writer.add_sent<ImportRequest>();   // POST /api/app/projects/import
  writer.add_sent<PatchRequest>();    // POST /api/app/session/patch
  writer.add_sent<RenderRequest>();   // POST /api/app/render
  writer.add_sent<SetReference>();    // POST /api/app/reference
  writer.add_sent<Pointer>();         // "pointer" of POST /api/app/tags/resolve
  writer.add_sent<ResolveRequest>();  // POST /api/app/tags/resolve
  writer.add_sent<DepositRequest>();  // POST /api/app/tags/deposit
  writer.add_sent<pad::KeltraPrintRequest>();  // POST /api/app/keltra/print
  writer.add_sent<ChatRequest>();     // POST /api/assist/chat
  writer.add_sent<KeyRequest>();      // POST /api/app/keys
  // The notes body holds the same Region and Hit as the notes reply: the
  // browser types it from ExampleEntry.
  writer.add_sent<Span>();            // POST /api/app/examples/:slug/hits
  writer.add_sent<Pick>();            // POST /api/app/examples/:slug/profile
  writer.add_sent<MatchRequest>();    // POST /api/app/match
  writer.add_sent<clap_host::KernelRenderRequest>("KernelRenderRequest");  // POST /api/render
  writer.add_sent<SourceBody>();      // PUT /api/app/set/source, POST /api/app/set/check
  writer.add_sent<SetRenderBody>();   // POST /api/app/set/render, /api/app/set/chunk
  writer.add_sent<SetPrompt>();       // POST /api/app/set/prompt
  writer.add_sent<JoinRequest>();     // POST /api/app/live/join
  writer.add_sent<JoinBody>();        // POST /peer/join
  writer.add_sent<PlayBody>();        // POST /api/app/live/play
  writer.add_sent<Proposal>();        // POST /api/app/live/propose, /peer/propose
  writer.add_sent<TransportBody>();   // POST /api/app/midi/transport
  writer.add_sent<set_tracks::AddTrack>();   // POST /api/app/set/tracks

  std::string text =
      "// Generated by tools/api_types from the record descriptors: do not edit.\n"
      "// Regenerate with `build/components/tools/api_types/api_types > "
      "web/src/api/types.ts`;\n"
      "// shapes the descriptors do not give are written by hand in types_manual.ts.\n\n"
      "export * from \"./types_manual\";\n\n";
  return {text + writer.text(), writer.names(), writer.problems()};
}

// The name a line of types_manual.ts declares ("export interface Name",
// "export type Name", blanks of any length between the words), else empty.
// Read by hand: std::regex cost this program more compile time than the
// rest of its reading.
std::string_view declared_name(std::string_view line) {
  const auto word = [&](std::string_view expected) {
    if (!line.starts_with(expected)) return false;
    line.remove_prefix(expected.size());
    return true;
  };
  const auto blanks = [&] {
    std::size_t n = 0;
    while (n < line.size() && std::isspace(static_cast<unsigned char>(line[n]))) ++n;
    line.remove_prefix(n);
    return n > 0;
  };
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!word("export") || !blanks()) return {};
  if (!(word("interface") || word("type")) || !blanks()) return {};
  if (line.empty() || !letter(line[0])) return {};
  std::size_t n = 1;
  while (n < line.size() && (letter(line[n]) || (line[n] >= '0' && line[n] <= '9'))) ++n;
  return line.substr(0, n);
}

// The names types_manual.ts declares that the generated file declares too.
std::vector<std::string> hidden_names(const std::filesystem::path& manual,
                                      const std::vector<std::string>& generated) {
  std::ifstream file(manual);
  std::vector<std::string> hidden;
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view declared = declared_name(line);
    if (declared.empty()) continue;
    for (const std::string& name : generated) {
      if (declared == name) hidden.push_back(name);
    }
  }
  return hidden;
}

bool report_problems(const Generated& generated) {
  for (const std::string& problem : generated.problems) {
    std::fprintf(stderr, "api_types: %s\n", problem.c_str());
  }
  return generated.problems.empty();
}

int check(const Generated& generated, const std::filesystem::path& path) {
  if (!report_problems(generated)) return 1;
  bool sound = true;
  const std::filesystem::path manual = path.parent_path() / "types_manual.ts";
  for (const std::string& name : hidden_names(manual, generated.names)) {
    std::fprintf(stderr, "%s declares %s, which is generated: remove it there\n",
                 manual.c_str(), name.c_str());
    sound = false;
  }
  std::ifstream file(path, std::ios::binary);
  std::ostringstream committed;
  committed << file.rdbuf();
  if (committed.str() != generated.text) {
    std::fprintf(stderr, "%s differs from the record descriptors: %.*s\n", path.c_str(),
                 static_cast<int>(kRegenerate.size()), kRegenerate.data());
    sound = false;
  }
  return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Generated generated = generate();
  if (argc == 3 && std::string_view(argv[1]) == "--check") return check(generated, argv[2]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: api_types [--check FILE]\n");
    return 2;
  }
  if (!report_problems(generated)) return 1;
  std::fwrite(generated.text.data(), 1, generated.text.size(), stdout);
  return 0;
}
