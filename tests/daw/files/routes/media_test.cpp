// Serving one file: content types, byte ranges, HTTP dates, and the whole
// replies over a real socket with curl.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "daw/files/media.h"
#include "files_harness.h"

namespace sorvani::files {
namespace {

using testing::FilesStudio;
using testing::Reply;

TEST(MediaContentType, FromTheExtensionAlone) {
  struct Case {
    const char* path;
    std::string_view type;
  } cases[] = {
      {"/p/TAKE.WAV", "audio/wav"},       {"/p/a.wave", "audio/wav"},
      {"/p/a.mp3", "audio/mpeg"},         {"/p/a.mpga", "audio/mpeg"},
      {"/p/a.flac", "audio/flac"},        {"/p/a.Ogg", "audio/ogg"},
      {"/p/a.oga", "audio/ogg"},          {"/p/a.opus", "audio/ogg"},
      {"/p/a.m4a", "audio/m4a"},          {"/p/a.aac", "audio/aac"},
      {"/p/a.aif", "audio/aiff"},         {"/p/a.aifc", "audio/aiff"},
      {"/p/a.AIFF", "audio/aiff"},        {"/p/a.weba", "audio/webm"},
      {"/p/a.mka", "audio/x-matroska"},   {"/p/a.wma", "audio/x-ms-wma"},
      {"/p/session.json", "application/json"},
      {"/p/notes", "application/octet-stream"},
      {"/p/.wav", "application/octet-stream"},
      {"/p/take.", "application/octet-stream"},
      {"/p/a.wav.bak", "application/octet-stream"},
      {"/p/..", "application/octet-stream"},
      {"/p/a.\xff\xfe", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_content_type(c.path), c.type) << c.path;
  }
}

TEST(ByteRanges, AgainstATenByteFile) {
  using Kind = ByteRange::Kind;
  struct Case {
    std::optional<std::string_view> header;
    Kind kind;
    std::uint64_t first = 0, last = 0;
  } cases[] = {
      {std::nullopt, Kind::Whole},
      {"bytes=0-", Kind::Single, 0, 9},
      {"bytes=-4", Kind::Single, 6, 9},
      {"bytes=5-100", Kind::Single, 5, 9},
      {"bytes=-20", Kind::Single, 0, 9},
      {"bytes=3-3", Kind::Single, 3, 3},
      {" bytes=0-1", Kind::Single, 0, 1},
      {"bytes=10-", Kind::Unsatisfiable},
      {"bytes=-0", Kind::Unsatisfiable},
      {"bytes=4-2", Kind::Unsatisfiable},
      {"bytes=0-1,4-5", Kind::Multiple},
      {"bytes=4-5, 0-1", Kind::Multiple},
      {"bytes=0-4,3-6", Kind::Unsatisfiable},
      {"bytes=0-1,12-", Kind::Unsatisfiable},
      {"items=0-4", Kind::Unsatisfiable},
      {"bytes=", Kind::Unsatisfiable},
      {"bytes=a-b", Kind::Unsatisfiable},
      {"bytes=+1-2", Kind::Unsatisfiable},
      {"bytes=0-1,", Kind::Unsatisfiable},
      {"bytes=99999999999999999999-", Kind::Unsatisfiable},
  };
  for (const auto& c : cases) {
    const ByteRange r = parse_byte_range(c.header, 10);
    const std::string label(c.header.value_or("(none)"));
    EXPECT_EQ(r.kind, c.kind) << label;
    if (c.kind == Kind::Single) {
      EXPECT_EQ(r.first, c.first) << label;
      EXPECT_EQ(r.last, c.last) << label;
    }
  }
  // Nothing can be cut out of an empty file.
  EXPECT_EQ(parse_byte_range("bytes=-5", 0).kind, Kind::Unsatisfiable);
  EXPECT_EQ(parse_byte_range("bytes=0-", 0).kind, Kind::Unsatisfiable);
}

TEST(HttpDates, ThreeFormsReadOneWritten) {
  constexpr std::int64_t kSample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), kSample);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), kSample);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), kSample);
  EXPECT_EQ(format_http_date(kSample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                          "Sun, 6 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(parse_http_date(bad).has_value()) << bad;
  }
}

// A project with the ten-byte file bounces/r3/master.wav, modified at a
// known second.
class MediaServing : public ::testing::Test {
 protected:
  static constexpr std::int64_t kModified = 1700000000;
  static constexpr std::string_view kBytes = "0123456789";

  void SetUp() override {
    file_ = studio_.project() / "bounces" / "r3" / "master.wav";
    testing::write_file(file_, kBytes);
    const utimbuf times{kModified, kModified};
    ::utime(file_.c_str(), &times);
  }

  std::string url() const {
    return studio_.url("/media/bounce/r3/master.wav?t=" + std::string(testing::kToken));
  }

  FilesStudio studio_;
  std::filesystem::path file_;
};

TEST_F(MediaServing, CurlRangesOnTenBytes) {
  struct Case {
    std::string range;  // curl -r
    int status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"0-", 206, "bytes 0-9/10", "0123456789"},
      {"-4", 206, "bytes 6-9/10", "6789"},
      {"5-100", 206, "bytes 5-9/10", "56789"},
      {"-20", 206, "bytes 0-9/10", "0123456789"},
      {"0-0", 206, "bytes 0-0/10", "0"},
      {"10-", 416, "bytes */10", ""},
      {"0-1,4-5", 416, "bytes */10", std::string(kMultipartRefused)},
      {"0-4,3-6", 416, "bytes */10", ""},
  };
  for (const auto& c : cases) {
    const Reply reply = testing::curl(url(), {"-r", c.range});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.headers.get("Content-Range").value_or(""), c.content_range) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
    EXPECT_EQ(reply.headers.get("Content-Type").value_or(""), "audio/wav") << c.range;
    EXPECT_EQ(reply.headers.get("Accept-Ranges").value_or(""), "bytes") << c.range;
    EXPECT_EQ(reply.headers.get("Last-Modified").value_or(""), format_http_date(kModified))
        << c.range;
  }
  // A unit other than bytes, which curl -r cannot send.
  const Reply items = testing::curl(url(), {"-H", "Range: items=0-4"});
  EXPECT_EQ(items.status, 416);
  EXPECT_EQ(items.headers.get("Content-Range").value_or(""), "bytes */10");
}

TEST_F(MediaServing, WholeFileAsStoredEvenWhenGzipIsAccepted) {
  const Reply reply = testing::curl(url(), {"-H", "Accept-Encoding: gzip"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kBytes);
  EXPECT_EQ(reply.headers.get("Content-Length").value_or(""), "10");
  EXPECT_FALSE(reply.headers.contains("Content-Encoding"));
  EXPECT_FALSE(reply.headers.contains("Content-Range"));
  EXPECT_EQ(reply.headers.get("Cache-Control").value_or(""), "no-cache");
}

TEST_F(MediaServing, HeadGivesTheHeadersOfGet) {
  // Raw sockets, read to the close: any body byte after the head would show.
  const std::string target = "/media/bounce/r3/master.wav?t=" + std::string(testing::kToken);
  const Reply whole = testing::call(studio_.port(), "HEAD", target);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers.get("Content-Length").value_or(""), "10");
  EXPECT_EQ(whole.body, "");
  const Reply part = testing::call(studio_.port(), "HEAD", target, "Range: bytes=0-1\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers.get("Content-Length").value_or(""), "2");
  EXPECT_EQ(part.headers.get("Content-Range").value_or(""), "bytes 0-1/10");
  EXPECT_EQ(part.body, "");
}

TEST_F(MediaServing, ConditionalRequests) {
  struct Case {
    std::string header;
    int status;
    std::string body;
  } cases[] = {
      {"If-Modified-Since: " + format_http_date(kModified), 304, ""},
      {"If-Modified-Since: " + format_http_date(kModified + 60), 304, ""},
      {"If-Modified-Since: " + format_http_date(kModified - 1), 200, std::string(kBytes)},
      {"If-Modified-Since: not a date", 200, std::string(kBytes)},
      {"If-Unmodified-Since: " + format_http_date(kModified - 1), 412, ""},
      {"If-Unmodified-Since: " + format_http_date(kModified), 200, std::string(kBytes)},
  };
  for (const auto& c : cases) {
    const Reply reply = testing::curl(url(), {"-H", c.header});
    EXPECT_EQ(reply.status, c.status) << c.header;
    EXPECT_EQ(reply.body, c.body) << c.header;
  }
}

TEST_F(MediaServing, MissingFileAndFolderAnswerPlain404) {
  std::filesystem::create_directories(studio_.project() / "bounces" / "r4" / "dir.wav");
  for (const char* target : {"/media/bounce/r3/gone.wav", "/media/bounce/r4/dir.wav"}) {
    const Reply reply = testing::call(studio_.port(), "GET", target, testing::bearer());
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, "") << target;
    EXPECT_EQ(reply.headers.get("Cache-Control").value_or(""), "no-cache") << target;
  }
}

TEST_F(MediaServing, OtherMethodsAreRefusedWithAllow) {
  const Reply reply =
      testing::call(studio_.port(), "POST", "/media/bounce/r3/master.wav", testing::bearer(), "");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.headers.get("Allow").value_or(""), "GET,HEAD");
}

TEST(MediaServingNow, ServesAFileLargerThanOneReadChunk) {
  sorvani::testing::TempFolder folder;
  std::string bytes(kMediaReadChunk * 3 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  testing::write_file(folder / "long.wav", bytes);
  http::Headers headers;
  headers.add("Range", "bytes=65530-196620");
  const auto reply = serve_media_file_now(folder / "long.wav", http::Method::Get, headers);
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, bytes.substr(65530, 196620 - 65530 + 1));
  const auto whole = serve_media_file_now(folder / "long.wav", http::Method::Get, {});
  EXPECT_EQ(whole.body, bytes);
}

TEST(MediaFileReply, LeavesTheBytesOnDiskForTheServer) {
  sorvani::testing::TempFolder folder;
  testing::write_file(folder / "take.wav", "0123456789");
  struct Case {
    http::Method method;
    std::string range;  // "" for none
    int status;
    std::uint64_t offset, length;
    bool open;  // GET hands over an open file; HEAD only the length
  } cases[] = {
      {http::Method::Get, "", 200, 0, 10, true},
      {http::Method::Get, "bytes=3-5", 206, 3, 3, true},
      {http::Method::Head, "", 200, 0, 10, false},
      {http::Method::Head, "bytes=-4", 206, 6, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    http::Headers headers;
    if (!c.range.empty()) headers.add("Range", c.range);
    const auto reply = media_file_reply(folder / "take.wav", c.method, headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, "");
    ASSERT_TRUE(reply.file);
    EXPECT_EQ(reply.file->offset, c.offset);
    EXPECT_EQ(reply.file->length, c.length);
    EXPECT_EQ(reply.file->file != nullptr, c.open);
  }
}

TEST(MediaServingNow, OtherFailuresAnswerPlain500) {
  sorvani::testing::TempFolder folder;
  // A link to itself: neither missing nor refused, and never readable.
  std::filesystem::create_symlink(folder / "loop.wav", folder / "loop.wav");
  for (const auto method : {http::Method::Get, http::Method::Head}) {
    const auto reply = serve_media_file_now(folder / "loop.wav", method, {});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "");
  }
}

}  // namespace
}  // namespace sorvani::files
