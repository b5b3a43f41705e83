/*
 * Builds HTTP replies for a single file on disk, from its path, the request's method and its
 * headers. media_file_reply opens the file, weighs the date conditions, then the byte range, and
 * returns a reply that holds an open descriptor and a span instead of the bytes;
 * serve_media_file_now runs the same steps and then reads that span into the body. Failures travel
 * as errno values up to read_failure, which alone turns them into 404 or 500. The range and date
 * parsers touch no file and answer malformed text with an empty optional or a refused range.
 */
#include "daw/files/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "base/fs/fs.h"
#include "base/log/log.h"
#include "base/http/mime.h"
#include "base/text/text.h"

namespace sorvani::files {
namespace {

using http::kOctetStream;
constexpr std::string_view kLogTarget = "sorvani_daemon::media";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, no sign, no overflow.
std::optional<std::uint64_t> parse_position(std::string_view text) {
  // Nineteen digits at most reach 9999999999999999999, which still fits in 64 bits, so the loop
  // needs no overflow check. Leading zeros count towards the limit.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Applied to the whole header and again to each range, so "bytes=0-1, 4-5" is read despite the
// blank after the comma.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Both ends are inclusive, and parse_one_range only hands out spans with first <= last < size.
struct Span {
  std::uint64_t first, last;
};

// One "first-last", "first-" or "-n" against the size; none when it cannot
// be satisfied or is malformed.
std::optional<Span> parse_one_range(std::string_view range_text, std::uint64_t size) {
  range_text = trim_blanks(range_text);
  // The first dash splits the text. In "1-2-3" the tail becomes "2-3", which parse_position
  // refuses because of its dash.
  const auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view head = range_text.substr(0, dash);
  const std::string_view tail = range_text.substr(dash + 1);
  if (head.empty()) {
    const auto count = parse_position(tail);
    // An empty file has no last byte: without the size check, size - 1 below would wrap around to
    // a huge position.
    if (!count || *count == 0 || size == 0) return std::nullopt;
    // For a file of 10 bytes "-4" gives 6 to 9, and "-50" is cut to the whole file, 0 to 9.
    return Span{size - std::min(*count, size), size - 1};
  }
  const auto first = parse_position(head);
  // This also refuses every start in an empty file, so the size - 1 in the lines below cannot
  // wrap.
  if (!first || *first >= size) return std::nullopt;
  if (tail.empty()) return Span{*first, size - 1};
  const auto last = parse_position(tail);
  if (!last || *last < *first) return std::nullopt;
  // An end past the file is cut, not refused: "5-999" of 10 bytes gives 5 to 9.
  return Span{*first, std::min(*last, size - 1)};
}

bool counts_as_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7F);
  });
}

// The order matters: an index here is the zero-based tm_mon, both when a date is read and when one
// is written.
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first because format_http_date indexes this table with tm_wday.
constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::optional<int> month_index(std::string_view name) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  // Callers rely on this bound: a result means the text reaches at least at + count.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Only tells whether the name is a day at all; whether it fits the date is not compared.
bool known_day(std::string_view day, bool long_form) {
  const auto& names = long_form ? kLongDays : kDays;
  return std::find(names.begin(), names.end(), day) != names.end();
}

// "hh:mm:ss" at `at`.
bool read_clock(std::string_view text, std::size_t at, std::tm& tm) {
  const auto h = digits_at(text, at, 2), m = digits_at(text, at + 3, 2),
             s = digits_at(text, at + 6, 2);
  // The digit checks come first on purpose: once the seconds were found, the text is long enough
  // for both colons to be indexed.
  if (!h || !m || !s || text[at + 2] != ':' || text[at + 5] != ':') return false;
  // Second 60 is let through for leap seconds; timegm later carries it into the next minute.
  if (*h > 23 || *m > 59 || *s > 60) return false;
  tm.tm_hour = *h;
  tm.tm_min = *m;
  tm.tm_sec = *s;
  return true;
}

// The month is zero-based, the year is the full one. The tm is taken by value because timegm
// normalizes what it is given, and timegm reads the fields as UTC whatever the local time zone.
std::optional<std::int64_t> to_seconds(std::tm tm, int day, int month, int year) {
  if (day < 1 || day > 31 || year < 1970 || year > 9999) return std::nullopt;
  tm.tm_mday = day;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  return static_cast<std::int64_t>(timegm(&tm));
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> parse_imf(std::string_view t) {
  // The length is tested first, so every fixed offset below lies inside the text: day at 5, month
  // at 8, year at 12, clock at 17, zone at 25.
  if (t.size() != 29 || t.substr(3, 2) != ", " || t[7] != ' ' || t[11] != ' ' ||
      t[16] != ' ' || t.substr(25) != " GMT" || !known_day(t.substr(0, 3), false)) {
    return std::nullopt;
  }
  std::tm tm{};
  const auto day = digits_at(t, 5, 2), year = digits_at(t, 12, 4);
  const auto month = month_index(t.substr(8, 3));
  if (!day || !year || !month || !read_clock(t, 17, tm)) return std::nullopt;
  return to_seconds(tm, *day, *month, *year);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::int64_t> parse_rfc850(std::string_view t) {
  const auto comma = t.find(", ");
  if (comma == std::string_view::npos || !known_day(t.substr(0, comma), true)) {
    return std::nullopt;
  }
  // The day name varies in length, so it is cut off here; what remains has fixed offsets again.
  t.remove_prefix(comma + 2);
  if (t.size() != 22 || t[2] != '-' || t[6] != '-' || t[9] != ' ' || t.substr(18) != " GMT") {
    return std::nullopt;
  }
  std::tm tm{};
  const auto day = digits_at(t, 0, 2), year = digits_at(t, 7, 2);
  const auto month = month_index(t.substr(3, 3));
  if (!day || !year || !month || !read_clock(t, 10, tm)) return std::nullopt;
  // Two-digit years turn at 70: "94" is 1994, "70" is 1970 and "69" is 2069.
  return to_seconds(tm, *day, *month, *year < 70 ? 2000 + *year : 1900 + *year);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> parse_asctime(std::string_view t) {
  if (t.size() != 24 || t[3] != ' ' || t[7] != ' ' || t[10] != ' ' || t[19] != ' ' ||
      !known_day(t.substr(0, 3), false)) {
    return std::nullopt;
  }
  std::tm tm{};
  const auto month = month_index(t.substr(4, 3));
  // A one-digit day is padded with a blank, as in "Nov  6", so its digit is at 9 instead of 8.
  std::optional<int> day = t[8] == ' ' ? digits_at(t, 9, 1) : digits_at(t, 8, 2);
  const auto year = digits_at(t, 20, 4);
  if (!day || !year || !month || !read_clock(t, 11, tm)) return std::nullopt;
  return to_seconds(tm, *day, *month, *year);
}

// Carries a plain descriptor number and does not close it: whoever receives an fd of 0 or more has
// to close it or wrap it.
struct FileInfo {
  int fd = -1;  // open for GET only
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

http::Response read_failure(int error_number) {
  // A missing or forbidden file is the client's 404. A folder, or a path
  // through a file, is no file to serve either.
  if (error_number == ENOENT || error_number == EACCES || error_number == EPERM ||
      error_number == ENOTDIR || error_number == EISDIR) {
    return http::empty_reply(404);
  }
  // Other errors, such as running out of descriptors, are the server's own trouble: the log gets
  // the reason, the client just an empty 500.
  if (auto logger = log::get(kLogTarget)) {
    logger->error("Failed to read file: {}", fs::os_error_text(error_number));
  }
  return http::empty_reply(500);
}

// A file of the studio's own, opened beneath its project without following
// a link: one in its way is answered like a missing file.
std::variant<FileInfo, int> open_own(const std::filesystem::path& path, bool open_it) {
  Result<fs::ReadOnlyFile> opened = fs::open_own_file(path);
  if (!opened) {
    const int number = fs::os_error_number(opened.error());
    // ELOOP and a number of 0 both become ENOENT, so read_failure answers 404 and logs nothing.
    return number == 0 || number == ELOOP ? ENOENT : number;
  }
  struct stat st {};
  if (::fstat(opened->fd(), &st) != 0) return errno;
  FileInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // For a GET the descriptor leaves the opened file and passes to the caller; for a HEAD info.fd
  // stays -1.
  if (open_it) info.fd = opened->release();
  return info;
}

// Opens (GET) or looks up (HEAD) the file; the errno on failure.
std::variant<FileInfo, int> open_file(const std::filesystem::path& path, bool open_it, MediaOwner owner) {
  if (owner == MediaOwner::studio) return open_own(path, open_it);
  FileInfo info;
  struct stat st {};
  if (open_it) {
    // Without O_NONBLOCK a FIFO under a served name would hold the open
    // until a writer came; with it the open returns and the kind is
    // checked below. Reads of a regular file are not affected.
    info.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (info.fd < 0) return errno;
    if (::fstat(info.fd, &st) != 0) {
      // Saved before the close, which may overwrite errno.
      const int error_number = errno;
      ::close(info.fd);
      return error_number;
    }
  } else if (::stat(path.c_str(), &st) != 0) {
    return errno;
  }
  // EISDIR stands for every kind that is not a regular file, FIFOs and devices included, since
  // read_failure maps it to 404.
  if (!S_ISREG(st.st_mode)) {
    if (info.fd >= 0) ::close(info.fd);
    return EISDIR;
  }
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return info;
}

// Reads `length` bytes from `first` in chunks of at most kMediaReadChunk.
std::optional<std::string> read_span(int fd, std::uint64_t first, std::uint64_t length) {
  std::string out;
  out.resize(length);
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
        kMediaReadChunk, length - done));
    // A read may return fewer bytes than wanted, so the offset is worked out anew from done each
    // time; pread leaves the descriptor's own position alone.
    const ssize_t n = ::pread(fd, out.data() + done, want, static_cast<off_t>(first + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the span did, for example because it was shortened after
    // its size was taken. A partial body is never returned.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::uint64_t>(n);
  }
  return out;
}

}  // namespace

std::string_view media_content_type(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return kOctetStream;
  const auto dot = name.rfind('.');
  // A dot that opens the name marks a hidden file, not an extension, so ".wav" gets the default
  // type.
  if (dot == std::string::npos || dot == 0) return kOctetStream;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return kOctetStream;
  return http::media_type_of_extension(text::to_lower(extension)).value_or(kOctetStream);
}

ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return {};
  const ByteRange refused{ByteRange::Kind::Unsatisfiable, 0, 0};
  std::string_view text = trim_blanks(*header);
  if (!text.starts_with("bytes=")) return refused;
  text.remove_prefix(6);
  std::vector<Span> spans;
  // One bad part refuses the whole header. A trailing comma leaves an empty last part, which has
  // no dash and is refused too.
  while (true) {
    const auto comma = text.find(',');
    const auto span = parse_one_range(text.substr(0, comma), size);
    if (!span) return refused;
    spans.push_back(*span);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (spans.size() == 1) return {ByteRange::Kind::Single, spans[0].first, spans[0].last};
  // Once sorted by start, comparing neighbours is enough to find any overlap: "5-9,0-5" becomes
  // 0-5 and 5-9, which share byte 5 and are refused, while "0-4,5-9" passes as Multiple.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first <= spans[i - 1].last) return refused;
  }
  return {ByteRange::Kind::Multiple, 0, 0};
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  if (auto v = parse_imf(text)) return v;
  if (auto v = parse_rfc850(text)) return v;
  return parse_asctime(text);
}

std::string format_http_date(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[40];
  // The names come from the tables above, since strftime would take them from the locale. Each
  // std::string supplies the terminating NUL that %s needs and lives until the call ends.
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                std::string(kDays[static_cast<std::size_t>(tm.tm_wday)]).c_str(), tm.tm_mday,
                std::string(kMonths[static_cast<std::size_t>(tm.tm_mon)]).c_str(),
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

http::Response media_file_reply(const std::filesystem::path& path, http::Method method,
                                const http::Headers& headers, MediaOwner owner) {
  if (method != http::Method::Get && method != http::Method::Head) {
    http::Response refused = http::empty_reply(405);
    refused.headers.set("Allow", "GET,HEAD");
    return refused;
  }
  const std::string content_type(media_content_type(path));
  std::optional<std::string_view> range = headers.get("Range");
  // A Range value with control or non-ASCII bytes is treated as absent, so the whole file is
  // served instead of a 416.
  if (range && !counts_as_header(*range)) range.reset();
  auto date_header = [&](std::string_view name) -> std::optional<std::int64_t> {
    auto value = headers.get(name);
    // A date that cannot be parsed counts as no condition at all.
    return value ? parse_http_date(*value) : std::nullopt;
  };
  const auto unmodified_since = date_header("If-Unmodified-Since");
  const auto modified_since = date_header("If-Modified-Since");

  const bool head = method == http::Method::Head;
  // Opened before the conditions are weighed, as they need the file's time; a missing file is
  // therefore 404 whatever dates were sent.
  auto opened = open_file(path, !head, owner);
  if (auto* error_number = std::get_if<int>(&opened)) return read_failure(*error_number);
  const FileInfo file = std::get<FileInfo>(opened);
  // Owns the descriptor from here on: closed on every early reply, or by the
  // server once the body is sent.
  std::shared_ptr<const http::FileHandle> handle;
  if (file.fd >= 0) handle = std::make_shared<const http::FileHandle>(file.fd);

  if (unmodified_since && file.modified > *unmodified_since) return http::empty_reply(412);
  // Both sides are whole seconds, so a client sending back the Last-Modified it was given gets
  // 304. This comes before the range, so an unchanged file is 304 even when a range was asked for.
  if (modified_since && file.modified <= *modified_since) return http::empty_reply(304);

  http::Response reply;
  reply.headers.set("Content-Type", content_type);
  reply.headers.set("Accept-Ranges", "bytes");
  reply.headers.set("Last-Modified", format_http_date(file.modified));

  const ByteRange asked = parse_byte_range(range, file.size);
  std::uint64_t first = 0;
  std::uint64_t length = file.size;
  switch (asked.kind) {
    case ByteRange::Kind::Whole:
      reply.status = 200;
      break;
    case ByteRange::Kind::Single:
      reply.status = 206;
      first = asked.first;
      // Both ends are inclusive, hence the 1: bytes 2-5 of 10 start at offset 2 and have length 4.
      length = asked.last - asked.first + 1;
      reply.headers.set("Content-Range", "bytes " + std::to_string(asked.first) + "-" +
                                             std::to_string(asked.last) + "/" +
                                             std::to_string(file.size));
      break;
    case ByteRange::Kind::Multiple:
    case ByteRange::Kind::Unsatisfiable:
      reply.status = 416;
      // The star form tells the client the real size, so it can ask again with a range that fits.
      reply.headers.set("Content-Range", "bytes */" + std::to_string(file.size));
      if (asked.kind == ByteRange::Kind::Multiple) reply.body = std::string(kMultipartRefused);
      return reply;
  }
  // HEAD has no handle: the server sends the length and no bytes.
  reply.file = http::FileBody{std::move(handle), first, length};
  return reply;
}

http::Response serve_media_file_now(const std::filesystem::path& path, http::Method method,
                                    const http::Headers& headers) {
  http::Response reply = media_file_reply(path, method, headers);
  // Errors, 304 and the like have no file, and a HEAD has a length but no handle; these pass
  // through unchanged.
  if (!reply.file || !reply.file->file) return reply;
  // Cleared because a read that meets the end of the file sets no errno: a 0 left here is then
  // reported as EIO, and not as some stale error.
  errno = 0;
  auto bytes = read_span(reply.file->file->fd(), reply.file->offset, reply.file->length);
  if (!bytes) return read_failure(errno ? errno : EIO);
  reply.body = std::move(*bytes);
  // The bytes now sit in the body, so the file part is dropped and with it this reply's hold on
  // the descriptor. Status and headers stay, so a 206 keeps its Content-Range.
  reply.file.reset();
  return reply;
}

}  // namespace sorvani::files
