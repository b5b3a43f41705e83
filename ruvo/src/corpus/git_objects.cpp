/*
 * Parses what git prints for tree listings and for batches of objects. read_tree_listing splits a
 * listing held in memory, while read_batch_replies pulls replies from a byte source through
 * ReplyReader, which alternates between a header line and a content of known length. Both lean on
 * split_white and parse_count for their fields. The split functions return views, so the text
 * passed in has to outlive the result.
 */
#include "corpus/git_objects.h"

#include <algorithm>

#include "base/text/text.h"

namespace ruvo::corpus {
namespace {

using sorvani::Result;
using sorvani::Status;
using sorvani::fail;

// The most that one call of the source is asked for; longer lines and contents are put together
// from several fills.
constexpr std::size_t kReplyBufferBytes = 8192;

// Reads git's replies through a buffer of its own.
class ReplyReader {
 public:
  explicit ReplyReader(const ByteSource& source) : source_(source) {}

  // One line up to and including its line feed; false at the end of the
  // output with nothing read.
  Result<bool> line(std::string& out) {
    out.clear();
    while (true) {
      const std::size_t feed = std::string_view(buffer_).find('\n', start_);
      if (feed != std::string_view::npos) {
        out.append(buffer_, start_, feed + 1 - start_);
        start_ = feed + 1;
        break;
      }
      // No line feed yet: keep the partial line and mark the buffer as used up, because fill()
      // overwrites it.
      out.append(buffer_, start_);
      start_ = buffer_.size();
      Result<bool> more = fill();
      if (!more) return std::move(more).error();
      if (!*more) break;
    }
    // An empty line still holds its line feed, so an empty string can only mean the end of the
    // output. A last line without a line feed is returned as it is.
    if (out.empty()) return false;
    // Checked on the whole line, since a character may be split between two fills.
    if (!sorvani::text::is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
    return true;
  }

  // Exactly `count` bytes.
  Status exact(std::size_t count, std::string& out) {
    out.clear();
    out.reserve(count);
    while (out.size() < count) {
      if (start_ == buffer_.size()) {
        Result<bool> more = fill();
        if (!more) return std::move(more).error();
        if (!*more) return fail("failed to fill whole buffer");
      }
      // Takes no more than is still wanted, so the next header stays in the buffer. For 10,001
      // bytes with 8,142 left in the buffer, the first round takes 8,142 and the next ones the
      // remaining 1,859.
      const std::size_t take = std::min(count - out.size(), buffer_.size() - start_);
      out.append(buffer_, start_, take);
      start_ += take;
    }
    return sorvani::ok_status();
  }

 private:
  Result<bool> fill() {
    buffer_.resize(kReplyBufferBytes);
    Result<std::size_t> got = source_(buffer_.data(), buffer_.size());
    if (!got) {
      buffer_.clear();
      start_ = 0;
      return std::move(got).error();
    }
    // Cuts the buffer to what was delivered, so an empty buffer means the end of the output; the
    // minimum keeps a larger reported count from growing it.
    buffer_.resize(std::min(*got, buffer_.size()));
    start_ = 0;
    return !buffer_.empty();
  }

  // Only a reference: the source must live as long as the reader.
  const ByteSource& source_;
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace

std::vector<TreeEntry> read_tree_listing(std::string_view listing) {
  std::vector<TreeEntry> entries;
  for (std::string_view raw : split_nul(listing)) {
    const std::string piece = sorvani::text::lossy_utf8(raw);
    // The first tab ends the fields; further tabs belong to the path and stay in it.
    const std::size_t tab = piece.find('\t');
    if (tab == std::string::npos) continue;
    const std::vector<std::string_view> fields = split_white(std::string_view(piece).substr(0, tab));
    if (fields.size() < 4) continue;
    // git prints mode, type, object name and size in this order. A submodule has "-" for its size,
    // which parse_count turns into 0.
    entries.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), parse_count(fields[3]),
                       piece.substr(tab + 1)});
  }
  return entries;
}

Result<std::map<std::string, std::string>> read_batch_replies(const ByteSource& source, std::size_t requests,
                                                             std::uint64_t largest) {
  std::map<std::string, std::string> contents;
  ReplyReader reader(source);
  std::string header;
  std::string content;
  for (std::size_t i = 0; i < requests; ++i) {
    Result<bool> got = reader.line(header);
    if (!got) return std::move(got).error();
    if (!*got) break;
    const std::vector<std::string_view> fields = split_white(header);
    if (fields.size() < 3) continue;  // "<name> missing" and the like
    const std::uint64_t size = parse_count(fields[2]);
    // Tested before the content is read, because exact() reserves the full size up front.
    if (size > largest) {
      return fail("git cat-file answered " + std::string(fields[0]) + " with " + std::to_string(size) +
                  " bytes, more than the " + std::to_string(largest) + " asked for");
    }
    // One byte more than the size, for the line feed git adds: "hello" has size 5 and takes 6
    // bytes. Leaving it unread would make the next header an empty line.
    Status read = reader.exact(static_cast<std::size_t>(size) + 1, content);
    if (!read) return std::move(read).error();
    content.pop_back();  // the line feed that ends every object
    contents[std::string(fields[0])] = std::move(content);
  }
  return contents;
}

// Reads a decimal number with an optional "+". Empty text, any other character and a value that
// does not fit all give 0, so callers cannot tell these from a real zero.
std::uint64_t parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still fits
    // and gives the largest value, while a 6 returns 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Splits at runs of ASCII white space and yields no empty fields. The line feed at the end of a
// header counts as white space, so it does not stick to the size, which parse_count would then
// reject.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (at < text.size()) {
    while (at < text.size() && white(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !white(text[at])) ++at;
    if (at > start) fields.push_back(text.substr(start, at - start));
  }
  return fields;
}

// Empty pieces are dropped, so the NUL that ends git's last record adds nothing, and a last piece
// without a NUL is still returned.
std::vector<std::string_view> split_nul(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) pieces.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace ruvo::corpus
