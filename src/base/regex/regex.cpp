/*
 * Wraps PCRE2 so that callers get byte offsets and owned strings and need no raw PCRE2 pointers.
 * Pattern::compile builds the code that a Pattern owns, and find, find_all and replace_all run it.
 * Each of these three first turns its subject into valid UTF-8, because PCRE2's own check is
 * switched off, and matches with settings kept per thread. An error during matching is not
 * reported: it looks like no match, or like a text with nothing replaced.
 */
#include "base/regex/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include "base/text/text.h"

namespace sorvani::regex {
namespace {

// Enough for any fixed pattern over files of a few megabytes; a search that
// needs more is abandoned rather than left to run.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::size_t kJitStackBytes = 1 << 20;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  // A negative length is itself an error, such as a code PCRE2 does not know, so the bare number
  // is reported instead.
  if (length < 0) return "regular expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// The match settings of one thread: the work limit and the JIT stack, which
// two threads must not share.
struct ThreadMatchContext {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  ThreadMatchContext() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
    jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackBytes, nullptr);
    // With a null callback PCRE2 takes the third argument as the stack itself. If the stack could
    // not be created, JIT code falls back to its small default stack.
    if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
  ~ThreadMatchContext() {
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
  }
  ThreadMatchContext(const ThreadMatchContext&) = delete;
  ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;
};

pcre2_match_context* match_context() {
  // Built on a thread's first search and freed when that thread ends, so the returned pointer must
  // not be handed to another thread.
  thread_local ThreadMatchContext settings;
  return settings.context;
}

// The subject as valid UTF-8: the view itself, or its lossy form kept in
// `holder`.
std::string_view valid_subject(std::string_view subject, std::string& holder) {
  // The result points into the caller's bytes or into `holder`, so both must outlive it. The
  // callers keep `holder` as a local and return only offsets or copies.
  if (text::is_valid_utf8(subject)) return subject;
  holder = text::lossy_utf8(subject);
  return holder;
}

// Owns the block PCRE2 writes its offsets to, sized for the pattern's groups plus the whole match.
// One block serves a whole run of searches, each overwriting the last, so read_match has to copy
// the offsets out.
struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

Match read_match(pcre2_match_data* data) {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const std::uint32_t pairs = pcre2_get_ovector_count(data);
  Match match;
  match.whole = {ovector[0], ovector[1]};
  // Covers every group of the pattern, not just those that matched, so that groups[n - 1] is group
  // n. For (a)|(b) on "b" the first entry is empty and the second is 0 to 1.
  for (std::uint32_t i = 1; i < pairs; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) {
      match.groups.emplace_back();
    } else {
      match.groups.emplace_back(Span{ovector[2 * i], ovector[2 * i + 1]});
    }
  }
  return match;
}

// One search in a subject known to be valid UTF-8.
std::optional<Match> search(const pcre2_code* code, pcre2_match_data* data,
                            std::string_view subject, std::size_t from) {
  // `from` equal to the size is allowed, since an empty match can sit at the very end. One past it
  // is how find_all stops.
  if (from > subject.size()) return std::nullopt;
  // Without the UTF check, `from` must be the start of a character as well as the subject being
  // valid.
  const int found = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                subject.size(), from, PCRE2_NO_UTF_CHECK, data, match_context());
  if (found < 0) return std::nullopt;  // no match, or the work limit was reached
  return read_match(data);
}

// The start of the character after the one at `at`.
std::size_t next_character(std::string_view subject, std::size_t at) {
  // At the end there is no character to step over; the result size + 1 makes the next search
  // return nothing.
  if (at >= subject.size()) return at + 1;
  text::next_code_point(subject, at);
  return at;
}

}  // namespace

// Defined here so that the header needs no PCRE2. For the same reason the moves and destructor of
// Pattern are defaulted in this file, where unique_ptr can see the whole type.
struct Pattern::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

std::string_view Match::group(std::string_view subject, std::size_t n) const {
  if (n == 0) return subject.substr(whole.start, whole.size());
  // A number beyond the last group and a group that took no part both give an empty view, so the
  // caller cannot tell them apart here.
  if (n > groups.size() || !groups[n - 1]) return {};
  return subject.substr(groups[n - 1]->start, groups[n - 1]->size());
}

Pattern::Pattern(std::string source, std::unique_ptr<Compiled> compiled)
    : source_(std::move(source)), compiled_(std::move(compiled)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

Result<Pattern> Pattern::compile(std::string_view pattern) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // PCRE2's default newline is chosen when the library is built; setting it keeps "." and "$" the
  // same everywhere.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  const std::uint32_t options =
      PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_DOLLAR_ENDONLY;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &offset, context);
  // Freed before the result is looked at, so that the failing path releases it too.
  pcre2_compile_context_free(context);
  if (!code) {
    return fail(pcre2_message(error) + " at offset " + std::to_string(offset));
  }
  // Without JIT (not built for this machine) the interpreter runs instead.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto compiled = std::make_unique<Compiled>();
  compiled->code = code;
  return Pattern(std::string(pattern), std::move(compiled));
}

Pattern Pattern::fixed(std::string_view pattern) {
  Result<Pattern> compiled = compile(pattern);
  if (!compiled) {
    std::fprintf(stderr, "fixed pattern %.*s does not compile: %s\n",
                 static_cast<int>(pattern.size()), pattern.data(),
                 compiled.error().message.c_str());
    std::abort();
  }
  return std::move(compiled).value();
}

std::optional<Match> Pattern::find(std::string_view subject, std::size_t from) const {
  std::string holder;
  const std::string_view valid = valid_subject(subject, holder);
  MatchData data(compiled_->code);
  return search(compiled_->code, data.data, valid, from);
}

std::vector<Match> Pattern::find_all(std::string_view subject) const {
  std::string holder;
  const std::string_view valid = valid_subject(subject, holder);
  MatchData data(compiled_->code);
  std::vector<Match> matches;
  std::size_t from = 0;
  // With a* on "baa" this gives 0 to 0, then 1 to 3, then the empty match 3 to 3; the next start
  // is 4, past the size, and the loop ends. A search that hits the work limit also ends it,
  // keeping the matches found so far.
  while (std::optional<Match> match = search(compiled_->code, data.data, valid, from)) {
    from = match->whole.end;
    if (match->whole.size() == 0) from = next_character(valid, from);
    matches.push_back(std::move(*match));
  }
  return matches;
}

std::string Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string holder;
  const std::string_view valid = valid_subject(subject, holder);
  // OVERFLOW_LENGTH makes a call that runs out of room go on and report the size it needs. The UTF
  // check is off for the replacement too, so that must be valid UTF-8.
  const std::uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY |
                                PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK;
  // A first guess with some slack: 800 bytes of subject get 964. The second attempt has the
  // reported size.
  std::string out(valid.size() + valid.size() / 8 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Goes in as the room available and comes back as the length written, or on overflow as the
    // room needed with its closing zero. It is therefore set anew for each attempt.
    PCRE2_SIZE length = out.size();
    const int done = pcre2_substitute(
        compiled_->code, reinterpret_cast<PCRE2_SPTR>(valid.data()), valid.size(), 0, options,
        nullptr, match_context(), reinterpret_cast<PCRE2_SPTR>(replacement.data()),
        replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (done >= 0) {
      out.resize(length);
      return out;
    }
    // Only lack of room is worth another try; a malformed replacement, for instance, would fail
    // again.
    if (done != PCRE2_ERROR_NOMEMORY) break;
    out.assign(length, '\0');  // `length` now holds the size needed
  }
  // The work limit was reached: the text stays as it was rather than half
  // replaced.
  return std::string(valid);
}

}  // namespace sorvani::regex
