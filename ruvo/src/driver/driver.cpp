/*
 * Turns one parsed command into calls on the corpus, engine, report and reading parts, and gives
 * back an exit status. A run reads a corpus, reduces it to a receiver view, hands view and
 * generator to the engine, then builds, writes and summarises a report; a scan stops at the view.
 * The other subcommands load a stored report and print a view of it. Failures travel up as error
 * values to run_command, which prints them. Data keeps its raw text while it is matched and
 * stored, and is escaped just before it reaches the terminal.
 */
#include "driver/driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/fs/fs.h"
#include "base/text/text.h"
#include "corpus/git.h"
#include "corpus/walk.h"
#include "engine/loop.h"
#include "engine/state.h"
#include "generator/generator.h"
#include "generator/lexical.h"
#include "generator/ollama.h"
#include "output/output.h"
#include "reading/reading.h"
#include "report/build.h"
#include "report/load.h"
#include "report/views.h"
#include "text/controls.h"

namespace ruvo::driver {

using command_line::Cli;
using command_line::CliCommand;
using command_line::GeneratorKind;
using command_line::RunArgs;
using command_line::ScanArgs;
namespace command = command_line::command;

namespace {

using sorvani::Error;
using sorvani::Result;
using sorvani::Status;
using sorvani::fail;

// The comment on scan_entity_lines in driver.h names this number, so change both together.
constexpr std::size_t kScanListed = 60;
constexpr std::size_t kCommitShown = 10;

// Writes by length, so a zero byte inside the text does not cut it short as fputs would.
void write_out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A path or a name as the terminal shows it: control characters escaped.
std::string shown(std::string_view name) { return ruvo::text::escape_controls(name); }
std::string shown_path(const std::filesystem::path& path) { return shown(sorvani::fs::display(path)); }

// The error with its message and causes as the terminal shows them: they
// carry paths, keys and git's words.
Error shown(Error error) {
  // The string overload does the escaping; the error is taken by value, so the caller's copy keeps
  // its raw text.
  error.message = shown(error.message);
  for (std::string& cause : error.causes) cause = shown(cause);
  return error;
}

// The report the views print: itself, or its escaped copy (kept in
// `escaped`) when some text of it has control characters.
const report::Report& terminal_report(const report::Report& report, std::optional<report::Report>& escaped) {
  // An empty result means nothing needed escaping. The returned reference points into one of the
  // two arguments, so both must outlive its use.
  escaped = report::shown_on_terminal(report);
  return escaped ? *escaped : report;
}

// A tutor's explanations are prose that the lesson view lays out line by
// line: their line feeds stay, every other control character is escaped.
reading::Understanding shown(reading::Understanding understanding) {
  for (auto& [nid, lesson] : understanding) {
    for (std::string& explanation : lesson.explanations) {
      std::string lines;
      // Cuts at each line feed, escapes the piece and puts the feed back. "a\nb" gives "a" from 0
      // to 1, then "b" from 2; an explanation ending in a line feed ends with an empty piece, so
      // that feed survives.
      for (std::size_t start = 0;;) {
        const std::size_t end = explanation.find('\n', start);
        // On the last piece `end` is npos, and the huge count is clamped by substr to the rest of
        // the text.
        lines += shown(std::string_view(explanation).substr(start, end - start));
        if (end == std::string::npos) break;
        lines += '\n';
        start = end + 1;
      }
      explanation = std::move(lines);
    }
  }
  return understanding;
}

// `text` padded with spaces to `width` characters, as a left-aligned field.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  // Counts code points, not bytes, so names outside ASCII still line up: "é" is two bytes but gets
  // 7 spaces in a field of 8. Text already as wide as the field is kept whole, not cut.
  const std::size_t length = sorvani::text::code_point_count(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

// Carries over only what shapes the reading of files. The choice of revisions stays with
// read_corpus, max_body_words with the callers that build the view, and max_entities with run_run.
corpus::CorpusOptions corpus_options(const ScanArgs& args) {
  corpus::CorpusOptions options;
  options.exclude = args.exclude;
  options.ext = args.ext;
  options.max_bytes = args.max_bytes;
  options.section_level = args.section_level;
  options.unit = args.unit;
  return options;
}

Result<std::unique_ptr<generator::Generator>> make_generator(const RunArgs& args) {
  if (args.generator == GeneratorKind::Lexical) return {generator::new_lexical_generator(args.limit)};
  // Stays empty when no address was given, leaving the choice to resolve_ollama_url. Otherwise it
  // is a view into `args`, which outlives the call.
  std::optional<std::string_view> option;
  if (args.ollama_url) option = *args.ollama_url;
  std::unique_ptr<generator::OllamaGenerator> ollama = generator::new_ollama_generator(
      args.model, generator::resolve_ollama_url(option), args.seed, args.temperature, args.limit);
  // Checked while the pointer still has its concrete type, which the check takes; a failure ends
  // the run before the engine starts.
  if (sorvani::Status checked = generator::check_ollama_model(*ollama); !checked) return std::move(checked).error();
  return {std::unique_ptr<generator::Generator>(std::move(ollama))};
}

// The values are matched by position, so their order here must follow that of EngineParams.
engine::EngineParams engine_params(const RunArgs& args) {
  return {args.theta, args.closure, args.budget, args.seed, args.verbose};
}

// The steady clock does not jump when the system time is set, so a long run cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Status run_run(const RunArgs& args) {
  const auto started = std::chrono::steady_clock::now();
  Result<corpus::Corpus> corpus = read_corpus(args.path, args.scan);
  if (!corpus) return std::move(corpus).error();
  // Kept unescaped because it also goes into the report facts; where it lands in an error,
  // run_command escapes it.
  const std::string root = sorvani::fs::display(corpus->root);
  // Moves the entities out, so from here on only the other members of the corpus may be read.
  observe::ReceiverView view =
      observe::read_channel_words(std::move(corpus->entities), args.scan.max_body_words);
  const std::size_t n = view.size();
  // The engine works on pairs, and fewer than two entities make none.
  if (n < 2) {
    return fail(root + " has " + std::to_string(n) + " readable entities; nothing to individuate");
  }
  // Pairs grow with the square of the entities: 1000 entities make 499500 pairs, 2000 make
  // 1999000. Both size checks come before a generator is made.
  if (n > args.scan.max_entities) {
    return fail(std::to_string(n) + " entities exceed --max-entities " +
                std::to_string(args.scan.max_entities) +
                "; use --unit dir, --ext or --exclude to scope the run");
  }
  Result<std::unique_ptr<generator::Generator>> made = make_generator(args);
  if (!made) return std::move(made).error();
  std::unique_ptr<generator::Generator> proposer = std::move(made.value());
  // Built before the generator is moved into the engine state, since it needs the label. It goes
  // to standard error, which keeps standard output for the summary.
  const std::string start = "ruvo: " + std::to_string(n) + " entities (" +
                            std::string(corpus::unit_display(args.scan.unit)) + ") in " + shown(root) +
                            "; generator " + shown(proposer->label()) + "; theta " + theta_text(args.theta) + " budget " +
                            std::to_string(args.budget) + " closure " + std::to_string(args.closure) + "\n";
  std::fputs(start.c_str(), stderr);

  engine::EngineState state = engine::new_engine_state(std::move(view), std::move(proposer), engine_params(args));
  engine::run_individuation(state);
  // The time runs from before the corpus was read to the end of the engine's loop; building and
  // writing the report are not in it.
  report::RunFacts facts{root, std::string(corpus::unit_name(args.scan.unit)), std::move(corpus->sources),
                         seconds_since(started), corpus->files_skipped, std::move(corpus->revs)};
  const report::Report report = report::build_report(state, std::move(facts));
  // A folder given with --out is taken as it is; only the default one goes through the check for
  // links.
  Result<std::filesystem::path> chosen =
      args.out ? Result<std::filesystem::path>(*args.out) : checked_default_output_folder(corpus->root);
  if (!chosen) return std::move(chosen).error();
  const std::filesystem::path& folder = *chosen;
  // The files get the raw report; the escaped copy below serves the terminal alone.
  if (Status written = output::write_outputs(folder, report, state); !written) return written;
  std::optional<report::Report> escaped;
  write_out(report::print_report_summary(terminal_report(report, escaped), shown_path(folder)) + "\n");
  return sorvani::ok_status();
}

Status run_report(const command::Report& command) {
  Result<report::LoadedReport> loaded = report::load_report(command.path.string());
  if (!loaded) return std::move(loaded).error();
  std::optional<report::Report> escaped;
  write_out(report::print_report_summary(terminal_report(loaded->report, escaped),
                                         shown_path(loaded->path.parent_path())));
  return sorvani::ok_status();
}

Status run_entity(const command::Entity& command) {
  Result<report::LoadedReport> loaded = report::load_report(command.dir.string());
  if (!loaded) return std::move(loaded).error();
  // The key is matched against the raw report, so it must be given as stored. The index is then
  // used on the escaped copy, which relies on both holding their entities in the same order.
  Result<std::size_t> entity = report::match_entity_key(loaded->report, command.key);
  if (!entity) return std::move(entity).error();
  std::optional<report::Report> escaped;
  write_out(report::print_entity_view(terminal_report(loaded->report, escaped), *entity));
  return sorvani::ok_status();
}

Status run_pair(const command::Pair& command) {
  Result<report::LoadedReport> loaded = report::load_report(command.dir.string());
  if (!loaded) return std::move(loaded).error();
  Result<std::size_t> a = report::match_entity_key(loaded->report, command.a);
  if (!a) return std::move(a).error();
  Result<std::size_t> b = report::match_entity_key(loaded->report, command.b);
  if (!b) return std::move(b).error();
  std::optional<report::Report> escaped;
  write_out(report::print_pair_view(terminal_report(loaded->report, escaped), *a, *b));
  return sorvani::ok_status();
}

Status run_concepts(const command::Concepts& command) {
  Result<report::LoadedReport> loaded = report::load_report(command.path.string());
  if (!loaded) return std::move(loaded).error();
  std::optional<report::Report> escaped;
  write_out(report::print_concepts_view(terminal_report(loaded->report, escaped)));
  return sorvani::ok_status();
}

Status run_read(const command::Read& command) {
  Result<report::LoadedReport> loaded = report::load_report(command.path.string());
  if (!loaded) return std::move(loaded).error();
  const report::Report& report = loaded->report;
  // Facets without a tree mark a report that cannot give a reading order. One with neither passes,
  // as it simply has nothing split.
  if (report.tree.nodes.empty() && !report.facets.empty()) {
    return fail(sorvani::fs::display(loaded->path) + " predates reading orders; re-run `ruvo run`");
  }
  // JSON is built from the raw report and returns before any escaping or tutor file comes into
  // play.
  if (command.json) {
    write_out(reading::serialize_reading(reading::build_reading_order(report, command.theta)) + "\n");
    return sorvani::ok_status();
  }
  std::optional<report::Report> escaped;
  const reading::ReadingOrder order = reading::build_reading_order(terminal_report(report, escaped), command.theta);
  std::filesystem::path tutor = loaded->path;
  // The tutor's file is looked for beside the report that was actually loaded, not at the path
  // typed.
  tutor.replace_filename("understanding.jsonl");
  const reading::Understanding understanding = shown(reading::load_understanding(tutor, command.receiver));
  write_out(reading::print_reading_overview(order, understanding));
  std::vector<const reading::Lesson*> chosen;
  // --all wins over a lesson number; with neither, the next unread lesson is taken, and if there
  // is none only the overview appears. The pointers reach into `order`, which stays unchanged
  // until they are used.
  if (command.all) {
    for (const reading::Lesson& lesson : order.lessons) chosen.push_back(&lesson);
  } else if (command.lesson) {
    // Lessons are numbered from 1, so 0 must be refused before the subtraction below: with 5
    // lessons, 1 to 5 pass and become indexes 0 to 4.
    if (*command.lesson == 0 || *command.lesson > order.lessons.size()) {
      return fail("no lesson " + std::to_string(*command.lesson));
    }
    chosen.push_back(&order.lessons[*command.lesson - 1]);
  } else if (const reading::Lesson* next = reading::next_unread_lesson(order, understanding)) {
    chosen.push_back(next);
  }
  for (const reading::Lesson* lesson : chosen) {
    // A lesson the tutor has no entry for is printed with a null pointer in place of its
    // understanding.
    const auto found = understanding.find(lesson->nid);
    write_out("\n" + reading::print_lesson(*lesson, found == understanding.end() ? nullptr : &found->second,
                                            command.show));
  }
  return sorvani::ok_status();
}

// Unlike a run, a scan has no lower or upper limit on entities, so it can show the size of a
// target that a run would refuse.
Status run_scan(const command::Scan& scan) {
  Result<corpus::Corpus> corpus = read_corpus(scan.path, scan.scan);
  if (!corpus) return std::move(corpus).error();
  write_out(scan_ref_lines(*corpus));
  observe::ReceiverView view =
      observe::read_channel_words(std::move(corpus->entities), scan.scan.max_body_words);
  write_out(scan_entity_lines(*corpus, scan.scan.unit, view));
  return sorvani::ok_status();
}

Status perform(const CliCommand& command) {
  if (const auto* run = std::get_if<command::Run>(&command)) return run_run(run->args);
  if (const auto* scan = std::get_if<command::Scan>(&command)) return run_scan(*scan);
  if (const auto* report = std::get_if<command::Report>(&command)) return run_report(*report);
  if (const auto* entity = std::get_if<command::Entity>(&command)) return run_entity(*entity);
  if (const auto* pair = std::get_if<command::Pair>(&command)) return run_pair(*pair);
  if (const auto* concepts = std::get_if<command::Concepts>(&command)) return run_concepts(*concepts);
  // The last alternative is taken without a test, and std::get throws on any other. A new
  // subcommand needs its own branch above this line.
  return run_read(std::get<command::Read>(command));
}

}  // namespace

int run_command(const Cli& cli) {
  Status done = perform(cli.cmd);
  // Flushed before the error is written, so results and error keep their order when both streams
  // go to one place.
  std::fflush(stdout);
  if (done) return 0;
  const std::string report = sorvani::error_report_line(shown(done.error()));
  std::fputs(report.c_str(), stderr);
  return 1;
}

Result<corpus::Corpus> read_corpus(const std::filesystem::path& path, const ScanArgs& args) {
  std::error_code failure;
  // Resolves links and makes the path absolute, as walk_working_tree requires. It also fails for a
  // path that does not exist.
  const std::filesystem::path root = std::filesystem::canonical(path, failure);
  if (failure) {
    return fail(sorvani::fs::display(path) + ": " + sorvani::fs::os_error_text(failure.value()));
  }
  const corpus::CorpusOptions options = corpus_options(args);
  // Any one of these three switches from the files on disk to the repository; skip_rev alone does
  // not.
  if (args.rev.empty() && !args.base && !args.all_branches) {
    return corpus::walk_working_tree(root, options);
  }
  if (!sorvani::fs::is_folder(root)) {
    return fail("--rev and --all-branches read a repository; " + sorvani::fs::display(root) +
                " is not a directory");
  }
  Result<std::vector<corpus::Source>> refs =
      corpus::resolve_git_refs(root, args.rev, args.all_branches, args.skip_rev, args.base);
  if (!refs) return std::move(refs).error();
  return corpus::read_git_revisions(root, std::move(*refs), args.base.has_value(), options);
}

std::string scan_ref_lines(const corpus::Corpus& corpus) {
  std::string out;
  for (const corpus::Source& source : corpus.sources) {
    out += "  ref " + shown(source.rev) + " " + source.commit.substr(0, kCommitShown);
    // Tests whether a count is there, not its value, so a known count of 0 is still printed.
    if (source.changed) {
      out += "  (" + std::to_string(*source.changed) + " paths changed since branching)";
    }
    out += '\n';
  }
  return out;
}

std::string scan_entity_lines(const corpus::Corpus& corpus, corpus::Unit unit,
                              const observe::ReceiverView& view) {
  const std::size_t n = view.size();
  std::string out = shown_path(corpus.root) + ": " + std::to_string(n) + " entities (" +
                    std::string(corpus::unit_display(unit)) + "), " +
                    std::to_string(corpus.files_skipped) + " files skipped, " +
                    std::to_string(view.unreadable) + " unreadable\n";
  for (corpus::Channel channel : corpus::kChannels) {
    // Counts entities, not channel entries, and an entity counts under each channel it has. The
    // lines may therefore add up to more than `n`.
    std::size_t holding = 0;
    for (const std::vector<corpus::Channel>& kinds : view.schedule) {
      holding += std::find(kinds.begin(), kinds.end(), channel) != kinds.end() ? 1 : 0;
    }
    out += "  " + padded(corpus::channel_name(channel), 8) + " channel in " + std::to_string(holding) +
           " entities\n";
  }
  for (std::size_t e = 0; e < n && e < kScanListed; ++e) {
    std::string names;
    for (corpus::Channel channel : view.schedule[e]) {
      if (!names.empty()) names += ' ';
      names += corpus::channel_name(channel);
    }
    out += "  " + padded(shown(view.keys[e]), 56) + " " + names + "\n";
  }
  // With 75 entities, 60 are listed and this line says 15 more; with exactly 60 it is left out.
  if (n > kScanListed) out += "  ... and " + std::to_string(n - kScanListed) + " more\n";
  return out;
}

std::string theta_text(double theta) {
  if (std::isnan(theta)) return "NaN";
  if (std::isinf(theta)) return theta > 0 ? "inf" : "-inf";
  // Fixed notation can run long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 after it. 400 leaves room for both with a sign.
  char buffer[400];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, theta, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

std::filesystem::path default_output_folder(const std::filesystem::path& root) {
  struct stat info {};
  // stat follows links, so a link to a regular file counts as a file. A path that cannot be
  // examined is treated as a folder.
  const bool file = ::stat(root.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  if (!file) return root / ".ruvo";
  // A bare file name has no parent path, so "notes.txt" gives "./.ruvo/notes.txt".
  const std::filesystem::path parent = root.has_parent_path() ? root.parent_path() : ".";
  return parent / ".ruvo" / root.filename();
}

Result<std::filesystem::path> checked_default_output_folder(const std::filesystem::path& root) {
  const std::filesystem::path folder = default_output_folder(root);
  // ".ruvo" itself and, for a file target, the folder named after the file.
  std::vector<std::filesystem::path> made_by_ruvo{folder};
  // The outer folder goes first because the loop below stops at the first path that is missing.
  // For "/a/b.txt" it tests "/a/.ruvo", then "/a/.ruvo/b.txt".
  if (folder.parent_path().filename() == ".ruvo") made_by_ruvo.insert(made_by_ruvo.begin(), folder.parent_path());
  for (const std::filesystem::path& path : made_by_ruvo) {
    struct stat info {};
    // lstat looks at the link itself, so a link to a folder fails the folder test below; stat
    // would follow it and let it pass.
    if (::lstat(path.c_str(), &info) != 0) break;  // not there yet: nothing below it either
    if (!S_ISDIR(info.st_mode)) {
      return fail(sorvani::fs::display(path) +
                  " is a link or not a folder; a run writes only into a real folder inside its target "
                  "(remove it, or choose a folder with --out)");
    }
  }
  return folder;
}

}  // namespace ruvo::driver
