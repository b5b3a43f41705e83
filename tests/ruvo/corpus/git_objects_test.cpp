// The readers of git's output fed bytes directly, git itself left out: a
// case's "listing" (the output of ls-tree -r -z --long) gives "entries",
// one a line, and its "replies" (of cat-file --batch, handed over a few
// bytes at a time, read with "requests" and "largest" from "limits") give
// "contents", one object a line, or the error. In inputs "\xNN" stands for
// the byte with that hex value; in outputs every byte outside printable
// ASCII is shown that way.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "corpus/git_objects.h"
#include "support/text_cases.h"

namespace ruvo::corpus {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

std::string unescaped_bytes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string entries_text(std::string_view listing) {
  std::string out;
  for (const TreeEntry& e : read_tree_listing(listing)) {
    out += e.mode + " " + e.type + " " + e.object + " " + std::to_string(e.size) + " " + shown(e.path) + "\n";
  }
  return out;
}

std::string contents_text(std::string_view replies, std::size_t requests, std::uint64_t largest) {
  std::size_t at = 0;
  const ByteSource source = [&](char* into, std::size_t room) -> sorvani::Result<std::size_t> {
    const std::size_t piece = std::min({room, replies.size() - at, std::size_t{3}});
    std::memcpy(into, replies.data() + at, piece);
    at += piece;
    return piece;
  };
  auto read = read_batch_replies(source, requests, largest);
  if (!read) return "error: " + read.error().message + "\n";
  std::string out;
  for (const auto& [name, content] : *read) out += name + ": " + shown(content) + "\n";
  return out;
}

Outputs run_git_objects_case(const TextCase& c) {
  Outputs outputs;
  if (const std::string* listing = c.find("listing")) outputs.emplace_back("entries", entries_text(unescaped_bytes(*listing)));
  if (const std::string* replies = c.find("replies")) {
    std::istringstream limits(c.text("limits"));
    std::size_t requests = 0;
    std::uint64_t largest = 0;
    limits >> requests >> largest;
    outputs.emplace_back("contents", contents_text(unescaped_bytes(*replies), requests, largest));
  }
  return outputs;
}

SORVANI_TEXT_CASES(RuvoGitObjects, "tests/ruvo/corpus/cases/git_objects", run_git_objects_case);

}  // namespace
}  // namespace ruvo::corpus
