#pragma once
// The body of ruvo: performs the one subcommand of a parsed command line,
// writes its results to standard output and its errors to standard error,
// and gives the exit status.

#include <filesystem>
#include <string>

#include "base/error/error.h"
#include "command_line/cli.h"
#include "corpus/entity.h"
#include "engine/state.h"
#include "observe/receiver_view.h"

namespace ruvo::driver {

// 0 when the subcommand succeeded; 1 after "Error: ..." on standard error.
int run_command(const command_line::Cli& cli);

// The corpus of a target: the working tree, or with --rev, --all-branches
// or --base the revisions of its repository.
sorvani::Result<corpus::Corpus> read_corpus(const std::filesystem::path& path, const command_line::ScanArgs& args);

// The lines `scan` prints for the refs of a corpus, before its entities.
std::string scan_ref_lines(const corpus::Corpus& corpus);

// The lines `scan` prints for the view of a corpus: the count line,
// one line per channel kind and the first 60 entities.
std::string scan_entity_lines(const corpus::Corpus& corpus, corpus::Unit unit,
                              const observe::ReceiverView& view);

// Theta as the run header prints it: the shortest decimal text that reads
// back to the same value, never an exponent, no ".0" ("0.99", "1").
std::string theta_text(double theta);

// Where a run writes without --out: "<root>/.ruvo" for a folder,
// "<parent>/.ruvo/<file name>" for a file.
std::filesystem::path default_output_folder(const std::filesystem::path& root);

// The default output folder, refused when it, or ".ruvo" above it, is
// already there as anything but a real folder: a ".ruvo" link committed to
// a repository would otherwise have a run replace files wherever it
// points. A folder not yet there is fine; the writer makes it.
sorvani::Result<std::filesystem::path> checked_default_output_folder(const std::filesystem::path& root);

}  // namespace ruvo::driver
