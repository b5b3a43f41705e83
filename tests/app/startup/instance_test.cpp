/*
 * Follows the instance record from its JSON text, through the file in the home folder, to the
 * search for a running studio that relies on it. The parsing tests need no files, the writing
 * tests use a temporary home, and the search tests put a record in such a home and probe a small
 * HTTP server named by it. That server runs on a thread of its own, so the test thread can block
 * in the probe while it is answered. The last tests make sure that neither a FIFO nor a silent
 * listener can hold the search up.
 */
#include "app/startup/instance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "base/http/router.h"
#include "base/http/server.h"
#include "base/http/token.h"
#include "studio/home/home.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::app {
namespace {

using sorvani::testing::TempFolder;

// The whole text is compared, so a space, another field order or an unescaped quote in the token
// would fail.
TEST(InstanceRecord, WritesOneCompactObjectInFieldOrder) {
  EXPECT_EQ(serialize_instance({7749, "sv_abc\"d", 4242}),
            R"({"port":7749,"token":"sv_abc\"d","pid":4242})");
}

TEST(InstanceRecord, ReadsObjectsAndArraysAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    bool accepted;
    const char* message_part;  // of the refusal
  };
  // Key order is free, unknown keys are skipped even when nested, and an array is read by position
  // as port, token, pid. The numbers sit just outside their types: 65536 is one past a 16-bit
  // port, 4294967296 one past a 32-bit pid. Accepted rows must all hold port 7749, token "t" and
  // pid 1, since the loop checks those values for each of them.
  const Case cases[] = {
      {R"({"port":7749,"token":"t","pid":1})", true, ""},
      {R"( {"pid":1,"extra":[1,{"a":2}],"token":"t","port":7749} )", true, ""},
      {R"([7749,"t",1])", true, ""},
      {R"({"port":7749,"token":"t"})", false, "missing field `pid`"},
      {R"({"port":7749,"port":7750,"token":"t","pid":1})", false, "duplicate field `port`"},
      {R"({"port":65536,"token":"t","pid":1})", false, ""},
      {R"({"port":-1,"token":"t","pid":1})", false, ""},
      {R"({"port":7749,"token":"t","pid":4294967296})", false, ""},
      {R"({"port":7749.5,"token":"t","pid":1})", false, ""},
      {R"({"port":7749,"token":5,"pid":1})", false, ""},
      {R"([7749,"t"])", false, "struct Instance with 3 elements"},
      {R"([7749,"t",1,2])", false, ""},
      {R"("sv_abc")", false, "struct Instance"},
      {R"({"port":7749,"token":"t","pid":1} x)", false, ""},
      {"", false, ""},
      {"   ", false, ""},
      {R"({"port":7749,"token":"t",)", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_instance(c.text);
    // An ASSERT, because the lines below take value() or error() according to `accepted`, and the
    // wrong one must not be touched.
    ASSERT_EQ(read.ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(read.value().port, 7749);
      EXPECT_EQ(read.value().token, "t");
      EXPECT_EQ(read.value().pid, 1u);
    } else {
      // An empty message_part is found at position 0 of any message, so those rows check only that
      // the text is refused.
      EXPECT_NE(read.error().message.find(c.message_part), std::string::npos)
          << read.error().text();
    }
  }
}

TEST(InstanceRecord, WriteReplacesTheRecordReadableByTheUserOnly) {
  TempFolder home;
  ASSERT_TRUE(home::create_home_folders(home.path()).ok());
  const auto file = home::instance_record_path(home.path());
  // This text has 51 characters, while the new record has 47 even with a seven-digit pid, so
  // overwriting without truncating would leave a tail behind. The 0644 set next likewise shows up
  // a write that keeps the old file's mode.
  sorvani::testing::write_text(file, "an older, longer record that must be replaced whole");
  ::chmod(file.c_str(), 0644);

  ASSERT_TRUE(write_instance_record(home.path(), 50123, "sv_token").ok());
  const std::string text = sorvani::testing::read_text(file);
  // The pid isn't passed in: the record must name the process that wrote it.
  EXPECT_EQ(text, R"({"port":50123,"token":"sv_token","pid":)" + std::to_string(::getpid()) + "}");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(InstanceRecord, WriteFailureIsReported) {
  TempFolder home;  // no .sorvani folder inside: the write cannot happen
  EXPECT_FALSE(write_instance_record(home.path() / "missing", 1, "t").ok());
}

// A stand-in studio: answers /api/app/info with 200 for its token, 401
// otherwise, like the real info route.
class InfoServer {
 public:
  // The handler holds its own copy of the token, since it runs long after the constructor's
  // argument is gone. The thread starts last, so a failed start throws while there is no thread to
  // join.
  explicit InfoServer(std::string token) {
    http::Router router;
    router.get("/api/app/info",
               http::open_access(
                   [token](http::Request& request) -> boost::asio::awaitable<http::Response> {
                     if (!http::bearer_matches(request.headers, token))
                       co_return http::json_error(401, "no");
                     co_return http::json_reply("{}");
                   }));
    auto started =
        http::Server::start(io_, std::make_shared<const http::Router>(std::move(router)));
    if (!started) throw std::runtime_error(started.error().one_line());
    server_ = std::move(started).value();
    thread_ = std::thread([this] { io_.run(); });
  }
  // The loop must be stopped before the join, which would otherwise wait on run() without end. The
  // join must come before the members go, as the thread uses io_ until then, and destroying a
  // joinable thread terminates the program.
  ~InfoServer() {
    server_->stop();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  boost::asio::io_context io_;
  // Keeps run() from returning while the server has nothing to do. It takes its executor from io_,
  // so it must be declared after it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// A port on which nothing listens: bound once by a server that is gone.
std::uint16_t closed_port() {
  std::uint16_t port = 0;
  {
    InfoServer gone("x");
    port = gone.port();
  }
  return port;
}

TEST(RunningStudio, FoundOnlyWhenTheRecordReadsAndItsStudioAcceptsTheToken) {
  InfoServer studio("sv_right");
  // Asked for while `studio` is listening, so the two ports differ.
  const std::uint16_t nobody = closed_port();
  const std::string port = std::to_string(studio.port());
  struct Case {
    const char* name;
    std::optional<std::string> record;  // none: no file
    bool found;
  };
  // Apart from "token rejected" and "nobody listens", the refused records name the live port, so
  // it is their content that must rule them out. In the raw strings \r\n and \t stay as JSON
  // escapes, and become real control characters only once the record is parsed.
  const Case cases[] = {
      {"no record", std::nullopt, false},
      {"the studio answers", R"({"port":)" + port + R"(,"token":"sv_right","pid":7})", true},
      {"array form", "[" + port + R"(,"sv_right",7])", true},
      {"token rejected", R"({"port":)" + port + R"(,"token":"sv_wrong","pid":7})", false},
      {"nobody listens", R"({"port":)" + std::to_string(nobody) + R"(,"token":"sv_right","pid":7})",
       false},
      {"corrupt record", R"({"port":)" + port + R"(,"token":"sv_ri)", false},
      {"record without pid", R"({"port":)" + port + R"(,"token":"sv_right"})", false},
      {"not UTF-8", std::string("{\"port\":") + port + ",\"token\":\"\xff\",\"pid\":7}", false},
      // The studio there would accept "sv_right": the rest must never
      // become a header line of the probe.
      {"token with a line break", R"({"port":)" + port + R"(,"token":"sv_right\r\nX-Added: 1","pid":7})",
       false},
      {"token with a tab", R"({"port":)" + port + R"(,"token":"sv_right\t","pid":7})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so no record carries over into "no record".
    TempFolder home;
    ASSERT_TRUE(home::create_home_folders(home.path()).ok());
    if (c.record) sorvani::testing::write_text(home::instance_record_path(home.path()), *c.record);
    auto found = find_running_studio(home.path());
    ASSERT_EQ(found.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(found->port, studio.port());
      EXPECT_EQ(found->token, "sv_right");
    }
  }
}

}  // namespace
}  // namespace sorvani::app

namespace sorvani::app {
namespace {

TEST(RunningStudio, ARecordThatIsAFifoIsNoRecordAndDoesNotHoldTheStart) {
  TempFolder home;
  ASSERT_TRUE(home::create_home_folders(home.path()).ok());
  // Opening a FIFO to read normally blocks until a writer comes, and none does here, so a plain
  // open would hang the search.
  sorvani::testing::Fifo record(home::instance_record_path(home.path()));
  EXPECT_FALSE(find_running_studio(home.path()).has_value());
  EXPECT_FALSE(record.had_to_release()) << "the check waited on the FIFO";
}

TEST(RunningStudio, AProgramThatNeverAnswersCountsAsNoStudio) {
  // Listens, so the connection is made, but never replies.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The port stays 0, so the kernel picks a free one at bind; getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  // The kernel completes the connection from the listen queue though accept is never called, so
  // only the 200 ms limit can end the wait for a reply.
  EXPECT_FALSE(studio_answers(ntohs(addr.sin_port), "sv_t", std::chrono::milliseconds(200)));
  ::close(fd);
}

}  // namespace
}  // namespace sorvani::app
