#include "output/output.h"

#include <functional>

#include "base/fs/fs.h"
#include "reading/reading.h"

namespace ruvo::output {

sorvani::Status write_outputs(const std::filesystem::path& folder, const report::Report& report,
                              const engine::EngineState& state) {
  if (sorvani::Status made = sorvani::fs::create_folders(folder); !made) {
    return sorvani::Error("cannot create " + sorvani::fs::display(folder), {made.error().one_line()});
  }
  // Each text is made just before its file is written and dropped after,
  // so only one of them is held at a time; the graph and reading.json
  // share one reading order.
  const reading::ReadingOrder order = reading::build_reading_order(report);
  const std::pair<const char*, std::function<std::string()>> files[] = {
      {"report.json", [&] { return report::write_report_json(report); }},
      {"graph.ttls", [&] { return render_graph_turtle(report, order); }},
      {"reading.json", [&] { return reading::serialize_reading(order); }},
      {"record.jsonl", [&] { return engine::record_jsonl(state.acts); }},
      {"generator.jsonl",
       [&] {
         std::string calls;
         for (const generator::GeneratorCall& call : state.generator->records()) {
           calls += generator::serialize_generator_call(call);
           calls += '\n';
         }
         return calls;
       }},
  };
  for (const auto& [name, text] : files) {
    if (sorvani::Status written = sorvani::fs::write_file_atomic(folder / name, text()); !written) return written;
  }
  return sorvani::ok_status();
}

}  // namespace ruvo::output
