// `sorvani observe` end to end: the built program run on a render made in a
// temporary folder. Each case names the render ("file"), makes it with sox
// ("sox", one argument a line, "<render>" where its path goes) or writes its
// bytes ("text"), may put FL Studio projects beside it ("project": one name
// a line; "project-text": their bytes, or "project-hex": their bytes in hex),
// and gives the output and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "support/source_paths.h"

namespace sorvani {
namespace {

testing::Outputs run_observe(const testing::TextCase& c) {
  testing::TempFolder dir;
  const auto render = dir / "renders" / c.lines("file").at(0);
  std::filesystem::create_directories(render.parent_path());
  if (const std::string* text = c.find("text")) testing::write_text(render, *text);
  if (c.find("sox")) {
    std::vector<std::string> args = c.lines("sox");
    for (std::string& arg : args)
      if (arg == "<render>") arg = render.string();
    EXPECT_TRUE(testing::sox(args)) << "sox could not make the render";
  }
  if (c.find("project")) {
    const std::string* text = c.find("project-text");
    std::string bytes = text ? *text : std::string();
    if (const std::string* hex = c.find("project-hex")) {
      std::istringstream digits(*hex);
      for (std::string byte; digits >> byte;) bytes.push_back(static_cast<char>(std::stoul(byte, nullptr, 16)));
    }
    for (const std::string& name : c.lines("project"))
      testing::write_text(dir / "renders" / name, bytes);
  }
  testing::ProgramOutput ran = testing::run_program_output(
      {std::string(SORVANI_BINARY_DIR) + "/sorvani", "observe", render.string()});
  auto placed = [&](std::string text) {
    const std::string folder = dir.path().string();
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
      text.replace(at, folder.size(), "<dir>");
    return text;
  };
  return {{"stdout", placed(ran.out)},
          {"stderr", placed(ran.err)},
          {"exit", std::to_string(ran.status) + "\n"}};
}

SORVANI_TEXT_CASES(ObserveCommand, "tests/app/observe_cli/cases", run_observe);

}  // namespace
}  // namespace sorvani
