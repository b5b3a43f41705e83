// Discovery: the folder of address records on a temporary folder, and
// DNS-SD inside a network namespace of the test's own (never on the
// machine's network).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/discovery/discovery.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::discovery {
namespace {

using sorvani::testing::TempFolder;

PeerId peer_id_of(std::uint8_t first) {
  PeerId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i * 7);
  return id;
}

constexpr std::chrono::milliseconds kNoWait{0};

TEST(DiscoveryFolder, AnotherStudioFindsWhatOnePublishedUntilItIsWithdrawn) {
  TempFolder temp;
  const auto folder = temp / "peers";
  auto master = folder_discovery(folder);
  auto guest = folder_discovery(folder);
  const PeerId id = peer_id_of(3);
  ASSERT_TRUE(master->publish(id, {"127.0.0.1:40001", "[::1]:40001"}).ok());
  EXPECT_EQ(guest->resolve(id, kNoWait), (std::vector<std::string>{"127.0.0.1:40001", "[::1]:40001"}));
  EXPECT_TRUE(guest->resolve(peer_id_of(4), kNoWait).empty());

  // Published again after a restart on another port: the new record wins.
  ASSERT_TRUE(master->publish(id, {"127.0.0.1:40002"}).ok());
  EXPECT_EQ(guest->resolve(id, kNoWait), std::vector<std::string>{"127.0.0.1:40002"});
  master->withdraw(id);
  EXPECT_TRUE(guest->resolve(id, kNoWait).empty());

  // A studio that ends takes its record with it; another's stays.
  ASSERT_TRUE(master->publish(id, {"127.0.0.1:40003"}).ok());
  ASSERT_TRUE(guest->publish(peer_id_of(4), {"127.0.0.1:40004"}).ok());
  master.reset();
  EXPECT_TRUE(guest->resolve(id, kNoWait).empty());
  EXPECT_EQ(guest->resolve(peer_id_of(4), kNoWait), std::vector<std::string>{"127.0.0.1:40004"});
}

TEST(DiscoveryFolder, RecordsArePrivateFilesNamedByTheIdAlone) {
  TempFolder temp;
  const auto folder = temp / "peers";
  const PeerId id = peer_id_of(200);
  auto publisher = folder_discovery(folder);
  ASSERT_TRUE(publisher->publish(id, {"0.0.0.0:7790", "[::]:7791"}).ok());
  const auto record = folder / id_hex(id);
  struct stat info {};
  ASSERT_EQ(::stat(record.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // An endpoint on every interface is reached here through loopback.
  EXPECT_EQ(sorvani::testing::read_text(record),
            "pid " + std::to_string(::getpid()) + "\n127.0.0.1:7790\n[::1]:7791\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{id_hex(id)});
}

TEST(DiscoveryFolder, OnlyWellFormedAddressesAreTakenFromARecord) {
  TempFolder temp;
  const PeerId id = peer_id_of(9);
  std::filesystem::create_directories(temp / "peers");
  sorvani::testing::write_text(temp / "peers" / id_hex(id),
                               "garbage\n127.0.0.1:0\n127.0.0.1:70000\nexample.com:80\n"
                               "127.0.0.1:07\n[::1]:5\n10.0.0.1:5\n1.2.3.4\n");
  EXPECT_EQ(folder_discovery(temp / "peers")->resolve(id, kNoWait),
            (std::vector<std::string>{"[::1]:5", "10.0.0.1:5"}));
}

TEST(DiscoveryFolder, ARecordLeftByAStudioThatNoLongerRunsIsPassedOver) {
  TempFolder temp;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // gone, and its pid not yet handed out again
  const PeerId id = peer_id_of(17);
  struct Row {
    std::string record;
    std::vector<std::string> found;
  };
  const std::vector<Row> rows = {
      {"pid " + std::to_string(child) + "\n127.0.0.1:7790\n", {}},
      {"pid " + std::to_string(::getpid()) + "\n127.0.0.1:7790\n", {"127.0.0.1:7790"}},
      {"127.0.0.1:7790\n", {"127.0.0.1:7790"}},
  };
  for (const Row& row : rows) {
    sorvani::testing::write_text(temp / "peers" / id_hex(id), row.record);
    EXPECT_EQ(folder_discovery(temp / "peers")->resolve(id, kNoWait), row.found) << row.record;
  }
}

// The folder's place as the environment chooses it; the environment is
// restored afterwards.
class DiscoveryEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"SORVANI_P2P_DIRECTORY", "XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DiscoveryEnvironment, TheSharedFolderFollowsTheEnvironment) {
  TempFolder temp;
  const std::string own = "sorvani-" + std::to_string(::geteuid());
  ::setenv("TMPDIR", temp.file("tmp").c_str(), 1);
  std::filesystem::create_directories(temp / "tmp");
  EXPECT_EQ(shared_address_folder().value(), temp / "tmp" / own / "peers");
  struct stat info {};
  ASSERT_EQ(::stat((temp / "tmp" / own).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::setenv("XDG_RUNTIME_DIR", temp.file("run").c_str(), 1);
  EXPECT_EQ(shared_address_folder().value(), temp / "run" / "sorvani" / "peers");
  ::setenv("SORVANI_P2P_DIRECTORY", temp.file("chosen").c_str(), 1);
  EXPECT_EQ(shared_address_folder().value(), temp / "chosen");
}

TEST_F(DiscoveryEnvironment, AFolderInTheTemporaryFolderThatIsNotPrivateIsRefused) {
  TempFolder temp;
  const std::string own = "sorvani-" + std::to_string(::geteuid());
  ::setenv("TMPDIR", temp.file("tmp").c_str(), 1);
  std::filesystem::create_directories(temp / "tmp");

  // Left open to others.
  ASSERT_EQ(::mkdir((temp / "tmp" / own).c_str(), 0755), 0);
  ASSERT_EQ(::chmod((temp / "tmp" / own).c_str(), 0755), 0);
  EXPECT_FALSE(shared_address_folder().ok());

  // A link planted where the folder would be.
  std::filesystem::remove(temp / "tmp" / own);
  std::filesystem::create_directories(temp / "elsewhere");
  ::chmod((temp / "elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(temp / "elsewhere", temp / "tmp" / own);
  EXPECT_FALSE(shared_address_folder().ok());
}

SORVANI_TEXT_CASES(DiscoveryMessages, "tests/base/discovery/cases/no_address",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder temp;
                     auto nobody = folder_discovery(temp / "peers");
                     PeerId id{};
                     const std::string hex = c.text("id");
                     for (std::size_t i = 0; i < id.size() && 2 * i + 1 < hex.size(); ++i) {
                       id[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
                     }
                     Result<std::vector<std::string>> found = addresses_of(*nobody, id, kNoWait);
                     return sorvani::testing::Outputs{
                         {"error", found.ok() ? "" : found.error().message + "\n"}};
                   });

// The DNS-SD round trip runs in a child process inside the namespace that
// avahi_netns.sh makes; this is its body there.
bool inside_avahi_namespace() {
  const char* inside = std::getenv("SORVANI_NETNS_INSIDE");
  return inside && std::string(inside) == "1";
}

TEST(DiscoveryAvahi, AStudioOnTheLocalNetworkIsFoundByItsId) {
  if (!inside_avahi_namespace()) {
    const std::string script =
        std::string(SORVANI_SOURCE_DIR) + "/tests/base/discovery/avahi_netns.sh";
    sorvani::testing::ProgramOutput run = sorvani::testing::run_program_output(
        {script, std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=DiscoveryAvahi.*"});
    if (run.status == 77) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return;
  }
  auto master = avahi_discovery();
  auto guest = avahi_discovery();
  const PeerId id = peer_id_of(42);
  ASSERT_TRUE(master->publish(id, {"127.0.0.1:45123"}).ok());
  std::vector<std::string> found;
  for (int attempt = 0; attempt < 20 && found.empty(); ++attempt) {
    found = guest->resolve(id, std::chrono::seconds(1));
  }
  ASSERT_FALSE(found.empty());
  EXPECT_TRUE(found.front().ends_with(":45123")) << found.front();
  EXPECT_TRUE(guest->resolve(peer_id_of(43), std::chrono::milliseconds(1500)).empty());
  master->withdraw(id);
}

}  // namespace
}  // namespace sorvani::discovery
