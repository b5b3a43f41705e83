/*
 * Splits a text into three channels: a head of opening words, the symbols it names, and the body.
 * file_channel_texts picks the treatment by extension, for documents, LaTeX or code, and
 * section_channel_texts does the job for one titled section. Symbols come from the first group of
 * each regex match, so that group must stay the wanted name when a pattern changes.
 */
#include "corpus/channel_texts.h"

#include "base/regex/regex.h"
#include "base/text/text.h"

namespace ruvo::corpus {
namespace {

using sorvani::regex::Match;
using sorvani::regex::Pattern;

constexpr std::size_t kDocumentHeadWords = 100;
constexpr std::size_t kCodeHeadWords = 120;
constexpr std::size_t kSectionHeadWords = 80;
// Counts blank lines too, and bounds the search in a comment that is never closed.
constexpr std::size_t kCommentSearchLines = 300;

// Compiled once, on the first call, like the patterns below. "## Setup" gives "Setup", while
// "#Setup" has no space and does not match.
const Pattern& markdown_heading() {
  static const Pattern p = Pattern::fixed(R"re((?m)^#{1,6}\s+(.+)$)re");
  return p;
}

const Pattern& code_span() {
  static const Pattern p = Pattern::fixed(R"re(`([^`\n]+)`)re");
  return p;
}

// Group 1 holds the character before the percent sign, which strip_latex puts back. An escaped
// sign opens no comment: "5\% up % note" becomes "5\% up ".
const Pattern& latex_comment() {
  static const Pattern p = Pattern::fixed(R"re((?m)(^|[^\\])%.*$)re");
  return p;
}

// Takes the whole line, arguments included, but only where the command starts the line. Elsewhere
// latex_command removes just the command's name.
const Pattern& latex_preamble_line() {
  static const Pattern p = Pattern::fixed(
      R"re((?m)^\s*\\(documentclass|usepackage|input|include|bibliography|bibliographystyle|newcommand|renewcommand|DeclareMathOperator|label|ref|cref|Cref|cite[a-z]*)\b.*$)re");
  return p;
}

const Pattern& latex_command() {
  static const Pattern p = Pattern::fixed(R"re(\\[a-zA-Z@]+\*?)re");
  return p;
}

const Pattern& latex_title() {
  static const Pattern p = Pattern::fixed(R"re(\\title\{([^}]*)\})re");
  return p;
}

const Pattern& latex_abstract() {
  static const Pattern p = Pattern::fixed(R"re((?s)\\begin\{abstract\}(.*?)\\end\{abstract\})re");
  return p;
}

const Pattern& latex_sectioning() {
  static const Pattern p = Pattern::fixed(
      R"re(\\(?:part|chapter|section|subsection|subsubsection|paragraph)\*?\{([^}]*)\})re");
  return p;
}

const Pattern& latex_environment_title() {
  static const Pattern p = Pattern::fixed(R"re(\\begin\{[a-zA-Z]+\*?\}\[([^\]]*)\])re");
  return p;
}

// Any number of modifiers may precede the keyword: "pub async fn load" gives "load". Leading
// blanks are allowed, so nested declarations count too.
const Pattern& code_declaration() {
  static const Pattern p = Pattern::fixed(
      R"re((?m)^[ \t]*(?:(?:pub(?:\([^)]*\))?|export|default|async|unsafe|extern(?:\s+"[^"]*")?|public|private|protected|internal|static|abstract|final|sealed|open|data|inline|override|virtual)\s+)*(?:fn|struct|enum|trait|type|mod|union|class|def|interface|function|func|module|object|record|namespace|macro_rules!)\s+\*?([A-Za-z_$][A-Za-z0-9_$]*))re");
  return p;
}

// Unlike declarations, these must start in the first column, which leaves indented local variables
// out.
const Pattern& code_constant() {
  static const Pattern p = Pattern::fixed(
      R"re((?m)^(?:export\s+|pub\s+)?(?:const|static|let|var|val)\s+([A-Za-z_$][A-Za-z0-9_$]*))re");
  return p;
}

enum class FileKind { Document, Latex, Code };

// An extension not listed means code. So does a name without a dot such as "Makefile", which
// extension_of returns whole.
FileKind kind_of(std::string_view extension) {
  for (std::string_view doc : {"md", "markdown", "rst", "txt", "org", "adoc"}) {
    if (extension == doc) return FileKind::Document;
  }
  for (std::string_view tex : {"tex", "sty", "cls", "bib"}) {
    if (extension == tex) return FileKind::Latex;
  }
  return FileKind::Code;
}

// Appends the first group of every match of `pattern` in `text` to `out`,
// each after `separator` unless `out` is still empty of pieces.
void append_first_groups(const Pattern& pattern, std::string_view text, std::string_view separator,
                         std::string& out, bool& first) {
  for (const Match& m : pattern.find_all(text)) {
    // A flag rather than a test for an empty `out`, because a group may itself be empty:
    // "\section{}" and then "\section{A}" give " . A". It also carries over from one pattern to
    // the next.
    if (!first) out += separator;
    out += m.group(text, 1);
    first = false;
  }
}

std::string joined_first_groups(std::initializer_list<const Pattern*> patterns,
                                std::string_view text, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const Pattern* pattern : patterns) append_first_groups(*pattern, text, separator, out, first);
  return out;
}

std::string_view without_leading_stars(std::string_view text) {
  const std::size_t start = text.find_first_not_of('*');
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The pieces of the comment block that opens a program file.
std::string leading_comment(std::string_view text) {
  // An open block is continued first; otherwise the start of the line decides whether it is
  // skipped, added as a piece or ends the comment. Special and longer prefixes are tested before
  // the shorter ones they begin with, so "///" comes before "//".
  std::vector<std::string_view> pieces;
  std::string_view pending;  // a closing delimiter still to come
  std::size_t line_count = 0;
  for (std::string_view raw : split_lines(text)) {
    if (++line_count > kCommentSearchLines) break;
    const std::string_view line = sorvani::text::trim(raw);
    if (!pending.empty()) {
      const std::size_t close = line.find(pending);
      if (close != std::string_view::npos) {
        pieces.push_back(without_leading_stars(line.substr(0, close)));
        pending = {};
      } else {
        pieces.push_back(without_leading_stars(line));
      }
      continue;
    }
    if (line.empty()) continue;
    if (sorvani::text::code_point_count(line) == 1) {
      // A lone marker is an empty comment line; any other single character, such as a brace, ends
      // the comment.
      if (line == "#" || line == "%") {
        pieces.emplace_back();
        continue;
      }
      break;
    }
    // Interpreter, attribute and encoding lines also start with #, so they are caught before the
    // plain # case could take them for comment text.
    if (line.starts_with("#!") || line.starts_with("#[") || line.starts_with("# -*-")) continue;
    // These start with # as well, but mean that code has begun. "#if" also covers #ifdef and
    // #ifndef.
    if (line.starts_with("#include") || line.starts_with("#define") ||
        line.starts_with("#pragma") || line.starts_with("#if")) {
      break;
    }
    if (line.starts_with("///") || line.starts_with("//!")) {
      pieces.push_back(line.substr(3));
    } else if (line.starts_with("//") || line.starts_with("--") || line.starts_with(";;")) {
      pieces.push_back(line.substr(2));
    } else if (line.starts_with("%") || line.starts_with("#")) {
      pieces.push_back(line.substr(1));
    } else if (line.starts_with("/*")) {
      const std::string_view rest = line.substr(2);
      const std::size_t close = rest.find("*/");
      if (close != std::string_view::npos) {
        pieces.push_back(rest.substr(0, close));
      } else {
        pieces.push_back(without_leading_stars(rest));
        pending = "*/";
      }
    } else if (sorvani::text::code_point_count(line) == 2) {
      break;
    } else if (line.starts_with("\"\"\"") || line.starts_with("'''")) {
      // pending may keep this view for later lines, which works because it points into `text`.
      // Only the same kind of quote closes the block.
      const std::string_view quotes = line.substr(0, 3);
      const std::string_view rest = line.substr(3);
      const std::size_t close = rest.find(quotes);
      if (close != std::string_view::npos) {
        pieces.push_back(rest.substr(0, close));
      } else {
        pieces.push_back(rest);
        pending = quotes;
      }
    } else {
      break;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += pieces[i];
  }
  return joined;
}

// The content after front matter opened by "---" on the first line and
// closed by a line beginning with "---"; the whole text otherwise.
std::string_view after_front_matter(std::string_view text) {
  if (!text.starts_with("---")) return text;
  // Starting at 3 lets the line break after the opening dashes count, so empty front matter closes
  // at once. In "---\ntitle: x\n---\nBody" the match is at 12 and the result is "\nBody".
  const std::size_t close = text.find("\n---", 3);
  if (close == std::string_view::npos) return text;
  return text.substr(close + 4);
}

// Only the head skips the front matter; symbols and body see the whole text. The text is moved
// last, after the other two have read it.
ChannelTexts document_texts(std::string text) {
  ChannelTexts texts;
  texts.head = first_words(after_front_matter(text), kDocumentHeadWords);
  texts.symbols = joined_first_groups({&markdown_heading()}, text, " . ");
  texts.body = std::move(text);
  return texts;
}

// The head is the title followed by the abstract, else by what follows the document start, else by
// the whole text. Stripping comes after this search, because the patterns need the commands that
// strip_latex removes.
ChannelTexts latex_texts(std::string_view text) {
  std::string lead;
  const std::optional<Match> title = latex_title().find(text);
  if (title) {
    lead += title->group(text, 1);
    lead += ". ";
  }
  constexpr std::string_view kDocumentStart = "\\begin{document}";
  if (const std::optional<Match> abstract = latex_abstract().find(text)) {
    lead += abstract->group(text, 1);
  } else if (const std::size_t start = text.find(kDocumentStart); start != std::string_view::npos) {
    lead += text.substr(start + kDocumentStart.size());
  } else {
    lead += text;
  }
  ChannelTexts texts;
  texts.head = first_words(strip_latex(lead), kDocumentHeadWords);
  texts.symbols =
      strip_latex(joined_first_groups({&latex_sectioning(), &latex_environment_title()}, text, " . "));
  texts.body = strip_latex(text);
  return texts;
}

ChannelTexts code_texts(std::string text) {
  ChannelTexts texts;
  texts.head = first_words(leading_comment(text), kCodeHeadWords);
  texts.symbols = joined_first_groups({&code_declaration(), &code_constant()}, text, " ");
  texts.body = std::move(text);
  return texts;
}

bool is_fence(std::string_view line) {
  const std::string_view t = sorvani::text::trim_start(line);
  return t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"));
}

}  // namespace

// Returns views into `text` without their line ends. A final line break adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > start && text[end - 1] == '\r') {
      --end;
    }
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

std::string_view extension_of(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

std::string strip_latex(std::string_view text) {
  std::string out = latex_comment().replace_all(text, "$1");
  out = latex_preamble_line().replace_all(out, " ");
  return latex_command().replace_all(out, " ");
}

ChannelTexts file_channel_texts(std::string_view path, std::string text) {
  switch (kind_of(extension_of(path))) {
    case FileKind::Document: return document_texts(std::move(text));
    case FileKind::Latex: return latex_texts(text);
    case FileKind::Code: return code_texts(std::move(text));
  }
  return {};
}

// The head joins the title and the first paragraph, and is cut after both are in place. Symbols
// come from headings and code spans outside fences, while the body keeps the fenced code.
ChannelTexts section_channel_texts(std::string_view title, std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);

  std::string lead;
  std::size_t at = 0;
  auto blank = [](std::string_view line) { return sorvani::text::trim(line).empty(); };
  while (at < lines.size() && blank(lines[at])) ++at;
  for (bool first = true; at < lines.size() && !blank(lines[at]); ++at, first = false) {
    if (!first) lead += ' ';
    lead += lines[at];
  }

  std::string prose;
  bool in_fence = false;
  bool first_prose = true;
  for (std::string_view line : lines) {
    if (is_fence(line)) {
      // Fenced lines stay out of `prose` so that a shell comment like "# build" is not taken for a
      // heading.
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    // Line breaks are put back because the heading pattern is anchored to line starts.
    if (!first_prose) prose += '\n';
    prose += line;
    first_prose = false;
  }

  ChannelTexts texts;
  std::string head_source(title);
  head_source += ". ";
  head_source += lead;
  texts.head = first_words(head_source, kSectionHeadWords);
  texts.symbols = joined_first_groups({&markdown_heading(), &code_span()}, prose, " . ");
  texts.body.reserve(title.size() + 1 + text.size());
  texts.body += title;
  texts.body += '\n';
  texts.body += text;
  return texts;
}

}  // namespace ruvo::corpus
