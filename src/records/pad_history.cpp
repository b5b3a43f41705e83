#include "records/pad_history.h"

#include <cstddef>

namespace sorvani {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string write_json_compact(const HistoryEntry& entry) {
  return json::write_json_compact(entry);
}

template <>
json::ReadResult<HistoryEntry> read_json_text(std::string_view text) {
  return json::read_json_text<HistoryEntry>(text);
}

json::Value to_json_value(const HistoryEntry& entry) { return json::to_json_value(entry); }

std::string write_json_reply(const std::vector<HistoryEntry>& entries) {
  return json::write_json_reply(entries);
}

json::Value to_json_value(const TrackPrint& print) { return json::to_json_value(print); }

std::vector<HistoryEntry> read_history_text(std::string_view text) {
  std::vector<HistoryEntry> entries;
  if (!valid_utf8(text)) return entries;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A carriage return before the line feed belongs to the line ending;
    // the reader would take it as white space anyway.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    auto entry = json::read_json_text<HistoryEntry>(line);
    if (entry.ok()) entries.push_back(std::move(entry).value());
  }
  return entries;
}

std::string write_history_text(const std::vector<HistoryEntry>& entries) {
  std::string text;
  for (const HistoryEntry& entry : entries) {
    text += json::write_json_compact(entry);
    text += '\n';
  }
  return text;
}

}  // namespace sorvani
