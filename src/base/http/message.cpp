/*
 * Implements the request and reply records: header lookup, decoding of paths and queries, and the
 * builders that routes make their replies with. Both public decoders go through decode() and
 * differ in whether "+" means a space. An Error becomes a reply in two steps, its kind giving the
 * status and its message the JSON body. Lookups return views into the records, so the records must
 * outlive what was looked up.
 */
#include "base/http/message.h"

#include <unistd.h>

#include <array>

#include "base/json/writer.h"

namespace sorvani::http {
namespace {

constexpr std::array<std::pair<Method, std::string_view>, 7> kMethodNames{{
    {Method::Get, "GET"},
    {Method::Head, "HEAD"},
    {Method::Post, "POST"},
    {Method::Put, "PUT"},
    {Method::Delete, "DELETE"},
    {Method::Patch, "PATCH"},
    {Method::Options, "OPTIONS"},
}};

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so a "%4" at the end is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Any byte can come out of this, a NUL from "%00"
        // too.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // Only a "+" written as such turns into a space; "%2B" was handled above and stays a plus. The
    // "%" of a malformed escape also lands here.
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

std::string_view method_name(Method method) {
  for (const auto& [m, name] : kMethodNames) {
    if (m == method) return name;
  }
  return "";
}

// The comparison is exact, letter case included: "get" gives Method::Other.
Method method_from_name(std::string_view name) {
  for (const auto& [m, text] : kMethodNames) {
    if (text == name) return m;
  }
  return Method::Other;
}

FileHandle::~FileHandle() {
  // A negative descriptor means that there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
}

FileBody file_body(int fd, std::uint64_t offset, std::uint64_t length) {
  return FileBody{std::make_shared<const FileHandle>(fd), offset, length};
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds ASCII letters only, whatever the locale; other bytes must be equal.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

void Headers::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value) {
  // remove() reads `name`, so it has to run before the move below. The new field goes to the end
  // of the list, not to the old one's place.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Header& h) {
    return equals_ignore_case(h.name, name);
  });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : fields_) {
    // The view points into the stored field, so adding or removing fields may leave it dangling.
    if (equals_ignore_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& h : fields_) {
    if (equals_ignore_case(h.name, name)) values.emplace_back(h.value);
  }
  return values;
}

std::string_view Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  // An absent parameter and an empty one look the same here; query_value() tells them apart.
  return {};
}

std::optional<std::string_view> Request::query_value(
    std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  return decode(text, false);
}

QueryPairs parse_query(std::string_view query) {
  QueryPairs pairs;
  // Splits before decoding, so an escaped "&" or "=" stays part of its key or value.
  // "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y).
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view()
                                          : query.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode(part, true), std::string());
    } else {
      pairs.emplace_back(decode(part.substr(0, eq), true),
                         decode(part.substr(eq + 1), true));
    }
  }
  return pairs;
}

Response empty_reply(int status) {
  Response r;
  r.status = status;
  return r;
}

Response text_reply(int status, std::string text) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", std::string(kTextPlain));
  r.body = std::move(text);
  return r;
}

Response json_reply(std::string json, int status) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", std::string(kApplicationJson));
  r.body = std::move(json);
  return r;
}

Response json_reply(Result<std::string> written, int status) {
  // A failed writer overrides `status`, and its message goes out as plain text, not JSON.
  if (!written.ok()) return text_reply(500, written.error().one_line());
  return json_reply(std::move(written).value(), status);
}

std::string json_quote(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

Response json_error(int status, std::string_view message) {
  return json_reply("{\"error\":" + json_quote(message) + "}", status);
}

int status_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::bad_request: return 400;
    case ErrorKind::not_found: return 404;
    case ErrorKind::conflict: return 409;
    case ErrorKind::too_large: return 413;
    case ErrorKind::refused: return 422;
    case ErrorKind::busy: return 503;
    // With no default case, a compiler warning can point out a kind added later without a status;
    // until then it gets 500.
    case ErrorKind::unspecified:
    case ErrorKind::internal: break;
  }
  return 500;
}

Response error_reply(const Error& error) { return json_error(status_of(error.kind), error.message); }

}  // namespace sorvani::http
