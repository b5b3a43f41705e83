// The folder of address records shared by one user's studios.

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "base/discovery/discovery.h"
#include "base/fs/fs.h"

namespace sorvani::discovery {
namespace {

// A record is a few lines; anything larger is not one of ours.
constexpr std::uint64_t kRecordLimit = 4096;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Whether the process that wrote a record still runs: a studio killed
// before it could remove its record leaves it behind, and its port may
// answer for someone else by now.
bool writer_alive(std::string_view line) {
  constexpr std::string_view kPid = "pid ";
  if (!line.starts_with(kPid)) return true;  // says nothing: taken at its word
  line.remove_prefix(kPid.size());
  long pid = 0;
  for (const char ch : line) {
    if (ch < '0' || ch > '9' || pid > (1L << 31)) return true;
    pid = pid * 10 + (ch - '0');
  }
  if (pid <= 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// A record: "pid <n>" on its first line, then one address a line; lines
// that are not addresses are passed over.
std::vector<std::string> record_lines(std::string_view text) {
  std::vector<std::string> lines;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (first && !writer_alive(line)) return {};
    first = false;
    if (is_socket_address(line)) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The folder serves the studios of this machine: an endpoint bound to
// every interface is reached through the loopback one.
std::string on_this_machine(const std::string& address) {
  if (address.starts_with("0.0.0.0:")) return "127.0.0.1" + address.substr(7);
  if (address.starts_with("[::]:")) return "[::1]" + address.substr(4);
  return address;
}

// Every record this process has published and not withdrawn, so that a
// studio that ends without unwinding (a quit, SIGTERM) still takes them.
struct PublishedRecords {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

PublishedRecords& published_records() {
  static PublishedRecords records;
  return records;
}

void forget_record(const std::filesystem::path& path) {
  PublishedRecords& records = published_records();
  std::lock_guard lock(records.mutex);
  records.paths.erase(path);
}

class FolderDiscovery final : public Discovery {
 public:
  explicit FolderDiscovery(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // A studio that ends takes its records with it, so nobody is sent to a
  // port that no longer answers.
  ~FolderDiscovery() override {
    for (const PeerId& id : published_) {
      (void)fs::remove_file(record(id));
      forget_record(record(id));
    }
  }

  Status publish(const PeerId& id, const std::vector<std::string>& addresses) override {
    std::string text = "pid " + std::to_string(::getpid()) + "\n";
    for (const std::string& address : addresses) {
      if (!is_socket_address(address)) {
        return fail(ErrorKind::internal, "not a socket address: " + address);
      }
      text += on_this_machine(address) + "\n";
    }
    if (Status made = fs::create_folders(folder_, 0700); !made.ok()) return made;
    Status written = fs::write_file_atomic(record(id), text, fs::WriteOptions{.mode = 0600});
    if (written.ok()) {
      published_.insert(id);
      PublishedRecords& records = published_records();
      std::lock_guard lock(records.mutex);
      records.paths.insert(record(id));
    }
    return written;
  }

  void withdraw(const PeerId& id) override {
    (void)fs::remove_file(record(id));
    published_.erase(id);
    forget_record(record(id));
  }

  std::vector<std::string> resolve(const PeerId& id, std::chrono::milliseconds) override {
    Result<std::string> text = fs::read_file(record(id), kRecordLimit);
    if (!text.ok()) return {};
    return record_lines(*text);
  }

 private:
  // The id's hexadecimal digits are the only name a record gets, so no id
  // can make a path leave the folder.
  std::filesystem::path record(const PeerId& id) const { return folder_ / id_hex(id); }

  std::filesystem::path folder_;
  std::set<PeerId> published_;
};

// The user's own folder under the system's temporary folder: anyone may
// make names there, so one that another user made (or a link) is refused
// rather than trusted with our addresses.
Result<std::filesystem::path> private_temporary_folder() {
  std::error_code ec;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  if (ec) temporary = "/tmp";
  const std::filesystem::path own = temporary / ("sorvani-" + std::to_string(::geteuid()));
  if (Status made = fs::make_folder(own, 0700); !made && made.error().message != fs::os_error_text(EEXIST)) {
    return std::move(made).error();
  }
  struct stat info {};
  if (::lstat(own.c_str(), &info) != 0) return fs::os_error(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail(ErrorKind::refused,
                fs::display(own) + " is not a private folder of this user, so no peer address is kept there");
  }
  return own / "peers";
}

}  // namespace

void withdraw_published_records() {
  PublishedRecords& records = published_records();
  std::lock_guard lock(records.mutex);
  for (const std::filesystem::path& path : records.paths) (void)fs::remove_file(path);
  records.paths.clear();
}

std::unique_ptr<Discovery> folder_discovery(std::filesystem::path folder) {
  return std::make_unique<FolderDiscovery>(std::move(folder));
}

Result<std::filesystem::path> shared_address_folder() {
  if (std::string chosen = environment("SORVANI_P2P_DIRECTORY"); !chosen.empty()) {
    return std::filesystem::path(chosen);
  }
  if (std::string runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty()) {
    return std::filesystem::path(runtime) / "sorvani" / "peers";
  }
  return private_temporary_folder();
}

bool is_socket_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= text.size()) return false;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (port.size() > 5 || port.front() == '0') return false;
  unsigned long number = 0;
  for (const char ch : port) {
    if (ch < '0' || ch > '9') return false;
    number = number * 10 + static_cast<unsigned long>(ch - '0');
  }
  if (number == 0 || number > 65535) return false;
  unsigned char bytes[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    return ::inet_pton(AF_INET6, inner.c_str(), bytes) == 1;
  }
  const std::string plain(host);
  return ::inet_pton(AF_INET, plain.c_str(), bytes) == 1;
}

std::string id_hex(const PeerId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

std::string id_base32(const PeerId& id) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string text;
  std::uint32_t bits = 0;
  int held = 0;
  for (const std::uint8_t byte : id) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 5) {
      held -= 5;
      text += kLetters[(bits >> held) & 0x1f];
    }
  }
  if (held > 0) text += kLetters[(bits << (5 - held)) & 0x1f];
  return text;
}

Result<std::vector<std::string>> addresses_of(Discovery& discovery, const PeerId& id,
                                              std::chrono::milliseconds limit) {
  std::vector<std::string> found = discovery.resolve(id, limit);
  if (found.empty()) return fail(ErrorKind::not_found, std::string(kNoAddressKnown));
  return found;
}

}  // namespace sorvani::discovery
