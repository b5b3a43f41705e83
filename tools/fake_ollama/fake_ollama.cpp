// fake_ollama: a small stand-in for Ollama's HTTP API, listening on
// 127.0.0.1 only, for tests of the studio's Ollama client.
//
//   fake_ollama [--port N] [--mode answer|refuse|slow|slow-generate|
//               not-found|garbled|stall|
//               silent] [--delay-ms N] [--model NAME]...
//               [--response TEXT] [--responses FILE] [--log FILE]
//               [--tags TEXT] [--together N]
//
// --port 0 (the default) lets the system pick a port; the bound port is
// printed on standard output as one line once the socket listens.
// Modes: answer (GET /api/tags lists the models, POST /api/generate answers
// {"response": TEXT, "done": true}), refuse (every request gets HTTP 500),
// slow (every answer waits --delay-ms first, 6000 ms unless given, past the
// client's 5-second limit), silent (every request is read and never
// answered; the connection stays open until the client gives up). A
// refused connection is a port where nothing
// listens: stop the fake or pick such a port.
// For clients that send many generation requests: slow-generate (only
// POST /api/generate waits --delay-ms; the model list answers at once),
// not-found (POST /api/generate answers HTTP 404 as for a model the server
// does not have), garbled (POST /api/generate answers 200 with a body that
// is not JSON), stall (POST /api/generate sends the head and the first half
// of its body, the rest after --delay-ms). --responses FILE answers the generation requests with the
// lines of FILE in turn, the last one repeated; --log FILE appends the body
// of every generation request to FILE, one line each. --tags TEXT is the
// body of GET /api/tags instead of the listing of the models.
// --together N holds each generation request until N of them have come,
// then answers them all: requests sent one after another never get there,
// so a client that must send them at once is told apart without a clock.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum class Mode { Answer, Refuse, Slow, SlowGenerate, NotFound, Garbled, Stall, Silent };

struct Options {
  int port = 0;
  Mode mode = Mode::Answer;
  int delay_ms = 6000;
  std::vector<std::string> models;
  std::string response = "a fake answer";
  std::vector<std::string> responses;  // in turn, the last one repeated
  std::string log;                     // file of generation request bodies
  std::optional<std::string> tags;     // the model list's body as given
  int together = 0;                    // generation requests held until this many came
};

// The generation requests that came so far, for --together.
std::mutex g_arrived_mutex;
std::condition_variable g_arrived_wake;
int g_arrived = 0;

void wait_for_the_others(int together) {
  std::unique_lock lock(g_arrived_mutex);
  ++g_arrived;
  g_arrived_wake.notify_all();
  g_arrived_wake.wait(lock, [together] { return g_arrived >= together; });
}

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "fake_ollama: %s\n", problem);
  std::fprintf(stderr,
               "usage: fake_ollama [--port N] [--mode answer|refuse|slow|slow-generate|not-found|"
               "garbled|stall|silent] [--delay-ms N] "
               "[--model NAME]... [--response TEXT] [--responses FILE] [--log FILE] [--tags TEXT] "
               "[--together N]\n");
  std::exit(2);
}

int parse_number(const char* text, int low, int high) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) usage("bad number");
  return static_cast<int>(value);
}

std::vector<std::string> read_lines(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) usage("cannot read the responses file");
  std::string text;
  char buffer[8192];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  std::fclose(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  if (lines.empty()) usage("the responses file is empty");
  return lines;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) usage("missing value");
    const char* value = argv[++i];
    if (flag == "--port") {
      options.port = parse_number(value, 0, 65535);
    } else if (flag == "--mode") {
      std::string_view mode = value;
      if (mode == "answer")
        options.mode = Mode::Answer;
      else if (mode == "refuse")
        options.mode = Mode::Refuse;
      else if (mode == "slow")
        options.mode = Mode::Slow;
      else if (mode == "slow-generate")
        options.mode = Mode::SlowGenerate;
      else if (mode == "not-found")
        options.mode = Mode::NotFound;
      else if (mode == "garbled")
        options.mode = Mode::Garbled;
      else if (mode == "stall")
        options.mode = Mode::Stall;
      else if (mode == "silent")
        options.mode = Mode::Silent;
      else
        usage("unknown mode");
    } else if (flag == "--delay-ms") {
      options.delay_ms = parse_number(value, 0, 3600 * 1000);
    } else if (flag == "--model") {
      options.models.emplace_back(value);
    } else if (flag == "--response") {
      options.response = value;
    } else if (flag == "--responses") {
      options.responses = read_lines(value);
    } else if (flag == "--log") {
      options.log = value;
    } else if (flag == "--together") {
      options.together = parse_number(value, 1, 1000);
    } else if (flag == "--tags") {
      options.tags = value;
    } else {
      usage("unknown option");
    }
  }
  if (options.models.empty()) options.models.push_back("llama3.2:latest");
  return options;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

struct Request {
  std::string method;
  std::string path;
  std::string body;
};

// Reads one request: the head up to the blank line, then Content-Length
// bytes of body. False when the peer closes early or sends too much.
bool read_request(int fd, Request& request) {
  std::string data;
  char buffer[8192];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return false;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  std::string head = data.substr(0, head_end);
  std::size_t first_space = head.find(' ');
  std::size_t second_space = head.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return false;
  request.method = head.substr(0, first_space);
  request.path = head.substr(first_space + 1, second_space - first_space - 1);
  std::size_t length = 0;
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;
       at = head.find("\r\n", at + 2)) {
    std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    for (std::size_t k = 0; k < line.size() && line[k] != ':'; ++k) {
      line[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[k])));
    }
    if (line.rfind("content-length:", 0) == 0) {
      length = std::strtoul(line.c_str() + 15, nullptr, 10);
    }
  }
  if (length > kMaxBody) return false;
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// With a pause, the head and the first half of the body go out first and
// the rest only after it.
void reply(int fd, int status, std::string_view reason, std::string_view type,
           std::string_view body, int pause_ms = 0) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                     "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  if (pause_ms > 0) {
    send_all(fd, head + std::string(body.substr(0, body.size() / 2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    body.remove_prefix(body.size() / 2);
    head.clear();
  }
  send_all(fd, head + std::string(body));
}

std::string tags_body(const Options& options) {
  if (options.tags) return *options.tags;
  std::string body = "{\"models\":[";
  for (std::size_t i = 0; i < options.models.size(); ++i) {
    if (i > 0) body += ",";
    const std::string name = json_string(options.models[i]);
    body += "{\"name\":" + name + ",\"model\":" + name +
            ",\"modified_at\":\"2026-01-01T00:00:00Z\",\"size\":0,\"digest\":\"\",\"details\":{}}";
  }
  return body + "]}";
}

std::mutex generation_lock;
std::size_t generations = 0;

// Logs the request and takes the answer for it, in the order requests
// arrive.
std::string next_response(const Options& options, const std::string& body) {
  std::lock_guard<std::mutex> hold(generation_lock);
  if (!options.log.empty()) {
    if (std::FILE* file = std::fopen(options.log.c_str(), "ab")) {
      std::fwrite(body.data(), 1, body.size(), file);
      std::fputc('\n', file);
      std::fclose(file);
    }
  }
  const std::size_t turn = generations++;
  if (options.responses.empty()) return options.response;
  return options.responses[std::min(turn, options.responses.size() - 1)];
}

std::string generate_body(const Options& options, const std::string& response) {
  return "{\"model\":" + json_string(options.models.front()) +
         ",\"created_at\":\"2026-01-01T00:00:00Z\",\"response\":" + json_string(response) +
         ",\"done\":true}";
}

void serve_connection(int fd, const Options& options) {
  Request request;
  if (read_request(fd, request)) {
    if (options.mode == Mode::Silent) {
      char buffer[512];
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
      return;
    }
    const std::string path = request.path.substr(0, request.path.find('?'));
    const bool generation = request.method == "POST" && path == "/api/generate";
    if (generation && options.together > 0) wait_for_the_others(options.together);
    if (options.mode == Mode::Slow || (options.mode == Mode::SlowGenerate && generation)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
    }
    if (options.mode == Mode::Refuse) {
      reply(fd, 500, "Internal Server Error", "application/json",
            "{\"error\":\"the fake refuses every request\"}");
    } else if (request.method == "GET" && path == "/api/tags") {
      reply(fd, 200, "OK", "application/json", tags_body(options));
    } else if (generation) {
      const std::string response = next_response(options, request.body);
      if (options.mode == Mode::NotFound) {
        reply(fd, 404, "Not Found", "application/json",
              "{\"error\":\"model not found, try pulling it first\"}");
      } else if (options.mode == Mode::Garbled) {
        reply(fd, 200, "OK", "application/json", "<html>not an answer</html>");
      } else {
        const int pause = options.mode == Mode::Stall ? options.delay_ms : 0;
        reply(fd, 200, "OK", "application/json", generate_body(options, response), pause);
      }
    } else if (request.method == "GET" && path == "/") {
      reply(fd, 200, "OK", "text/plain; charset=utf-8", "Ollama is running");
    } else {
      reply(fd, 404, "Not Found", "application/json", "{\"error\":\"not found\"}");
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    std::perror("fake_ollama: socket");
    return 1;
  }
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("fake_ollama: bind");
    return 1;
  }
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or similar: give the open connections time to end.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::thread(serve_connection, fd, std::cref(options)).detach();
  }
}
