#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/fs/fs.h"
#include "base/log/log.h"
#include "lunvik/peer/ids.h"
#include "lunvik/peer/node_key.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::peer {
namespace {

std::string node_key_test_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void node_key_test_write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

constexpr std::string_view kNodeKeyTestSecret =
    "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

TEST(PeerNodeKey, AFirstKeyIsMadeSecretAndKept) {
  testing::TempFolder home;
  NodeKey first = load_node_key(home.path());
  const auto path = node_key_path(home.path());
  std::string text = node_key_test_read(path);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  EXPECT_EQ(text, hex_text(first.secret));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  NodeKey second = load_node_key(home.path());
  EXPECT_EQ(second.secret, first.secret);
  EXPECT_EQ(second.id, first.id);
}

// The key file's id is the one OpenSSL's own tool derives from its seed.
TEST(PeerNodeKey, TheIdIsWhatOpensslDerivesFromTheSameSeed) {
  testing::TempFolder home;
  NodeKey key = load_node_key(home.path());
  std::string seed = node_key_test_read(node_key_path(home.path()));
  // PKCS#8 of an ed25519 seed: a fixed prefix, then the 32 bytes.
  std::string der("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
  for (std::size_t i = 0; i < 64; i += 2) {
    der.push_back(static_cast<char>(std::stoi(seed.substr(i, 2), nullptr, 16)));
  }
  node_key_test_write(home / "seed.der", der);
  ASSERT_EQ(testing::run_program({"openssl", "pkey", "-inform", "DER", "-in", home.file("seed.der"),
                                  "-pubout", "-outform", "DER", "-out", home.file("public.der")}),
            0);
  std::string public_der = node_key_test_read(home / "public.der");
  ASSERT_GE(public_der.size(), 32u);
  p2p::PeerId from_openssl{};
  std::copy(public_der.end() - 32, public_der.end(), from_openssl.begin());
  EXPECT_EQ(hex_text(key.id), hex_text(from_openssl));
}

// A key that reads is used as it is and the file is left alone.
TEST(PeerNodeKey, AKeyWithWhiteSpaceAroundItIsReadAndLeftAlone) {
  for (const std::string& text : {std::string(kNodeKeyTestSecret) + "\n",
                                 "  " + std::string(kNodeKeyTestSecret) + " \r\n"}) {
    testing::TempFolder home;
    node_key_test_write(node_key_path(home.path()), text);
    NodeKey key = load_node_key(home.path());
    EXPECT_EQ(hex_text(key.secret), kNodeKeyTestSecret);
    EXPECT_EQ(hex_text(key.id),
              "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    EXPECT_EQ(node_key_test_read(node_key_path(home.path())), text);
    EXPECT_FALSE(std::filesystem::exists(home / ".sorvani" / "p2p.key.bad"));
  }
}

// A file that holds no key is kept aside, never overwritten unseen, and a
// new key (a new id) takes its place; the log says so without the key.
TEST(PeerNodeKey, AMalformedKeyFileIsKeptAsBadAndReplaced) {
  testing::TempFolder logs;
  log::Filter filter;
  filter.default_level = log::Level::Info;
  log::Output output;
  output.file = logs / "studio.log";
  ASSERT_TRUE(log::install(filter, output).ok());
  std::string upper(kNodeKeyTestSecret);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"upper-case digits", upper},
      {"63 digits", std::string(kNodeKeyTestSecret.substr(0, 63))},
      {"empty", ""},
      {"not UTF-8", std::string("\xff\xfe") + std::string(kNodeKeyTestSecret.substr(2))},
  };
  for (const auto& [name, text] : cases) {
    testing::TempFolder home;
    const auto path = node_key_path(home.path());
    node_key_test_write(path, text);
    NodeKey key = load_node_key(home.path());
    EXPECT_NE(hex_text(key.secret), kNodeKeyTestSecret) << name;
    EXPECT_EQ(node_key_test_read(home / ".sorvani" / "p2p.key.bad"), text) << name;
    EXPECT_EQ(node_key_test_read(path), hex_text(key.secret)) << name;
    EXPECT_EQ(load_node_key(home.path()).id, key.id) << name;
    log::get("sorvani")->flush();
    std::string logged = node_key_test_read(logs / "studio.log");
    EXPECT_NE(logged.find("p2p.key.bad"), std::string::npos) << name;
    EXPECT_EQ(logged.find(hex_text(key.secret)), std::string::npos) << "the new key was logged";
  }
  std::string logged = node_key_test_read(logs / "studio.log");
  EXPECT_EQ(logged.find(std::string(kNodeKeyTestSecret.substr(2))), std::string::npos)
      << "an old key was logged";
}

}  // namespace
}  // namespace sorvani::peer
