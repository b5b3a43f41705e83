// The tailnet address: which lines of the Tailscale program's output count,
// which addresses are tailnet or loopback ones, and running the program
// (the stand-in in tools/fake_tailscale) with its argument list and limit.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fs/fs.h"
#include "lunvik/live_session/tailnet.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"

namespace sorvani::live_session {
namespace {

std::string fake_tailscale() {
  return std::string(sorvani::testing::source_dir()) + "/tools/fake_tailscale/tailscale";
}

std::string address_text(const std::optional<IpAddress>& address) {
  return address ? address->text() : "none";
}

TEST(TailnetOutput, TheFirstAddressLineDecides) {
  const std::pair<std::string, std::string> cases[] = {
      {"100.101.102.103\n", "100.101.102.103"},
      {"  100.64.0.2 \r\n", "100.64.0.2"},
      {"Tailscale is stopped.\n100.64.0.2\n", "100.64.0.2"},
      {"192.168.1.5\n100.64.0.2\n", "none"},
      {"fd7a:115c:a1e0::1\n", "fd7a:115c:a1e0::1"},
      {"::1", "::1"},
      {"\n\n127.0.0.1\n", "127.0.0.1"},
      {"100.64.0.2/32\n", "none"},
      {"100.64.0.2:7790\n", "none"},
      {"100.64.0.02\n", "none"},
      {"\xff\xfe\n100.64.0.3\n", "100.64.0.3"},
      {"", "none"},
  };
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(address_text(tailnet_address_in_output(output)), expected) << output;
  }
}

TEST(TailnetRanges, OnlyTheTailnetAndLoopbackRangesCount) {
  // The IPv4 cases sit on both edges of the range: the second number may run from 64 to 127, so 63
  // and 128 fall outside. Loopback written as an IPv4-mapped IPv6 address does not count.
  const std::pair<const char*, bool> cases[] = {
      {"100.64.0.0", true},        {"100.127.255.255", true}, {"100.63.255.255", false},
      {"100.128.0.0", false},      {"127.0.0.1", true},       {"127.255.255.254", true},
      {"192.168.1.5", false},      {"10.1.2.3", false},       {"0.0.0.0", false},
      {"::1", true},               {"::", false},             {"fd7a:115c:a1e0::5", true},
      {"fd7a:115c:a1e0:ffff::1", true}, {"fd7a:115c:a1e1::5", false}, {"::ffff:127.0.0.1", false},
  };
  for (const auto& [text, expected] : cases) {
    std::optional<IpAddress> address = parse_ip_address(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(is_tailnet_or_loopback(*address), expected) << text;
  }
}

// Runs the finder with the stand-in's variables set for this test only.
class TailscaleProgram : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("FAKE_TAILSCALE_CALLS", calls_file().c_str(), 1); }
  // Runs after a failed test too, so no setting leaks into the next one.
  void TearDown() override {
    for (const char* name : {"FAKE_TAILSCALE_CALLS", "FAKE_TAILSCALE_OUTPUT", "FAKE_TAILSCALE_HANG",
                             "FAKE_TAILSCALE_EXIT"}) {
      ::unsetenv(name);
    }
  }
  std::string calls_file() const { return folder_.file("calls"); }
  std::string calls() const {
    Result<std::string> text = fs::read_file(calls_file());
    return text ? *text : "";
  }

  sorvani::testing::TempFolder folder_;
};

TEST_F(TailscaleProgram, RunsWithIpDashFourAndStopsAtTheFirstAddress) {
  ::setenv("FAKE_TAILSCALE_OUTPUT", "100.101.102.103\n", 1);
  ::setenv("FAKE_TAILSCALE_EXIT", "1", 1);  // the status is not looked at
  EXPECT_EQ(address_text(find_tailnet_address({fake_tailscale(), fake_tailscale()})),
            "100.101.102.103");
  // One line for two candidates: the second was not started.
  EXPECT_EQ(calls(), "ip -4\n");
}

TEST_F(TailscaleProgram, AProgramThatGivesNoAddressHandsOnToTheNext) {
  ::setenv("FAKE_TAILSCALE_OUTPUT", "192.168.1.5\n100.64.0.2\n", 1);
  const std::string missing = folder_.file("no-such-program");
  EXPECT_EQ(address_text(find_tailnet_address({missing, fake_tailscale(), fake_tailscale()})), "none");
  EXPECT_EQ(calls(), "ip -4\nip -4\n");
}

TEST_F(TailscaleProgram, AHangingProgramIsKilledAtItsLimit) {
  ::setenv("FAKE_TAILSCALE_HANG", "1", 1);
  // The short limit keeps the test quick; running out of time gives none, like any other candidate
  // without an address.
  EXPECT_EQ(address_text(find_tailnet_address({fake_tailscale()}, std::chrono::milliseconds(200))),
            "none");
}

TEST_F(TailscaleProgram, NoProgramAtAllGivesNone) {
  EXPECT_EQ(address_text(find_tailnet_address({folder_.file("a"), "/no/such/tailscale"})), "none");
}

}  // namespace
}  // namespace sorvani::live_session
