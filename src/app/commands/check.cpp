#include "app/commands/check.h"

#include <string>

#include "base/fs/fs.h"
#include "lang/check/check.h"
#include "lang/lexer/forms.h"

namespace sorvani::app {

Result<bool> run_check_command(const std::filesystem::path& file, double backend_resolution,
                               std::FILE* out) {
  // A regular file, and no more than a program may hold: a device such as
  // /dev/zero never ends, and a FIFO would wait for a writer.
  Result<std::string> text = fs::read_regular_text_file(file, lexer::kLargestProgramBytes);
  if (!text) return fs::save_failure({}, file, std::move(text).error(), fs::FileUse::read);
  const CheckReport report = check::check_program(check::is_keltra_file(file) ? "keltra" : "dornet",
                                                 *text, backend_resolution);
  const std::string printed = lexer::console_findings(fs::display(file), report);
  std::fwrite(printed.data(), 1, printed.size(), out);
  std::fflush(out);
  return report.accepted;
}

}  // namespace sorvani::app
