// Replies whose body the server reads from an open file while sending it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "harness.h"

namespace sorvani::http::testing {
namespace {

constexpr std::uint64_t kFileSize = 50ull * 1024 * 1024;

// A 50 MB sparse file with a marker every 999,983 bytes (a stride that
// lands at a different place within each of the server's pieces), so a piece
// sent twice, skipped or shifted shows.
class SparseFile {
 public:
  SparseFile() {
    char name[] = "/tmp/sorvani-file-body-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = name;
    if (::ftruncate(fd, static_cast<off_t>(kFileSize)) != 0) throw std::runtime_error("ftruncate");
    for (std::uint64_t at = 0; at + 16 <= kFileSize; at += 999'983) {
      const std::string mark = "@" + std::to_string(at) + "#";
      if (::pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(at)) < 0) {
        throw std::runtime_error("pwrite");
      }
    }
    const std::string tail = "END";
    ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kFileSize - tail.size()));
    ::close(fd);
  }
  ~SparseFile() { std::filesystem::remove(path_); }

  const std::filesystem::path& path() const { return path_; }

  std::string bytes(std::uint64_t offset, std::uint64_t length) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    std::string out(length, '\0');
    const ssize_t n = ::pread(fd, out.data(), length, static_cast<off_t>(offset));
    ::close(fd);
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::filesystem::path path_;
};

std::uint64_t query_number(const Request& r, std::string_view key, std::uint64_t fallback) {
  const auto text = r.query_value(key);
  return text ? std::stoull(std::string(*text)) : fallback;
}

// GET /file?offset=&length= sends that span of the file; the handle of the
// last reply is kept weakly, to see when the server let it go.
class FileBodies : public ::testing::Test {
 protected:
  FileBodies() : harness_(make_router()) {}

  Router make_router() {
    Router r;
    r.get("/file", open_access([this](Request& request) -> boost::asio::awaitable<Response> {
      const int fd = ::open(file_.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) co_return empty_reply(404);
      Response reply;
      reply.headers.set("Content-Type", "audio/wav");
      reply.file = file_body(fd, query_number(request, "offset", 0),
                             query_number(request, "length", kFileSize));
      if (request.method == Method::Head) reply.file->file.reset();
      {
        std::lock_guard lock(mutex_);
        last_handle_ = reply.file->file;
      }
      co_return reply;
    }));
    return r;
  }

  // True once the server has closed the file of the last reply (waits up
  // to a few seconds for the connection's coroutine to finish).
  bool last_file_closed() {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (last_handle_.expired()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static std::string get(std::string_view target, std::string_view method = "GET") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }

  std::string url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(harness_.port()) + std::string(target);
  }

  SparseFile file_;
  std::mutex mutex_;
  std::weak_ptr<const FileHandle> last_handle_;
  Harness harness_;
};

TEST_F(FileBodies, SendsTheWholeFileAndSpansOfIt) {
  struct Case {
    std::uint64_t offset, length;
  } cases[] = {
      {0, kFileSize},
      {0, 1},
      {1'000'000, 3'000'001},           // across several pieces, odd ends
      {kFileSize - 10, 10},             // the tail
      {262'143, 262'146},               // one byte either side of a piece
      {17, 0},                          // nothing at all
  };
  for (const auto& c : cases) {
    const std::string target =
        "/file?offset=" + std::to_string(c.offset) + "&length=" + std::to_string(c.length);
    SCOPED_TRACE(target);
    const Reply reply = request(harness_.port(), get(target));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.get("Content-Length").value_or(""), std::to_string(c.length));
    EXPECT_EQ(reply.headers.get("Content-Type").value_or(""), "audio/wav");
    ASSERT_EQ(reply.body.size(), c.length);
    EXPECT_TRUE(reply.body == file_.bytes(c.offset, c.length));
    EXPECT_TRUE(last_file_closed());
  }
}

TEST_F(FileBodies, CurlReceivesTheWholeFile) {
  const std::string out = run_curl({"-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                    url("/file")});
  EXPECT_EQ(out, "200 " + std::to_string(kFileSize));
}

TEST_F(FileBodies, HeadTellsTheLengthAndTheConnectionServesTheNextRequest) {
  Client client(harness_.port());
  client.send(get("/file?offset=5&length=1000", "HEAD"));
  auto head = client.read_reply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.get("Content-Length").value_or(""), "1000");

  // Two GETs on the same connection: had HEAD sent bytes, or the first GET
  // too many or too few, the next reply would not parse.
  for (const std::uint64_t offset : {999'980ull, 0ull}) {
    client.send(get("/file?offset=" + std::to_string(offset) + "&length=300000"));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << offset;
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body == file_.bytes(offset, 300'000)) << offset;
  }
}

TEST_F(FileBodies, AClientLeavingMidBodyClosesTheFileAndTheServerGoesOn) {
  {
    Client client(harness_.port());
    client.send(get("/file"));
    ASSERT_TRUE(client.read_head());
  }  // closed after the head, with most of 50 MB still to send
  EXPECT_TRUE(last_file_closed());

  const Reply next = request(harness_.port(), get("/file?offset=0&length=10"));
  EXPECT_EQ(next.status, 200);
  EXPECT_TRUE(next.body == file_.bytes(0, 10));
}

TEST_F(FileBodies, AFileEndingBeforeThePromisedLengthClosesTheConnection) {
  // The head promises 100 bytes more than the file has; the server can only
  // tell by closing, and must neither hang nor pad.
  const std::string target =
      "/file?offset=" + std::to_string(kFileSize - 50) + "&length=150";
  const std::string out = run_curl(
      {"-s", "--max-time", "20", "-o", "/dev/null", "-w", "%{size_download} %{errormsg}",
       url(target)});
  EXPECT_TRUE(out.starts_with("50 ")) << out;
  EXPECT_NE(out.find("closed"), std::string::npos) << out;
  EXPECT_TRUE(last_file_closed());
}

}  // namespace
}  // namespace sorvani::http::testing
