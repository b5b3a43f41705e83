#include <gtest/gtest.h>

#include "base/p2p/transport.h"
#include "lunvik/peer/ids.h"
#include "support/text_cases.h"

namespace sorvani::peer {
namespace {

std::string ids_test_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

SORVANI_TEXT_CASES(PeerIdentifiers, "tests/lunvik/peer/cases/identifiers",
                   [](const sorvani::testing::TextCase& c) {
                     std::string input = c.text("input");
                     auto target = parse_endpoint_id(input);
                     std::string shown;
                     if (!target.ok()) {
                       shown = target.error().message;
                     } else if (auto* address = std::get_if<p2p::SocketAddress>(&*target)) {
                       shown = "address " + address->text();
                     } else {
                       shown = "id " + hex_text(std::get<p2p::PeerId>(*target));
                     }
                     return sorvani::testing::Outputs{{"target", shown + "\n"}};
                   });

SORVANI_TEXT_CASES(PeerBase32, "tests/lunvik/peer/cases/base32",
                   [](const sorvani::testing::TextCase& c) {
                     if (const std::string* text = c.find("text")) {
                       std::string trimmed = text->substr(0, text->find('\n'));
                       auto decoded = base32_decode(trimmed);
                       return sorvani::testing::Outputs{
                           {"decoded", (decoded ? ids_test_hex(*decoded) : "refused") + "\n"}};
                     }
                     std::string bytes = c.text("bytes");
                     std::string encoded = base32_encode(bytes);
                     std::string lower = encoded;
                     for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
                     auto back = base32_decode(lower);
                     return sorvani::testing::Outputs{
                         {"encoded", encoded + "\n"},
                         {"decoded from lower case", back ? *back : "refused"}};
                   });

SORVANI_TEXT_CASES(PeerEd25519, "tests/lunvik/peer/cases/ed25519",
                   [](const sorvani::testing::TextCase& c) {
                     std::string secret_text = c.text("secret");
                     auto secret = parse_key_text(secret_text.substr(0, 64));
                     std::string public_text = "unreadable secret";
                     std::string valid = "no";
                     if (secret) {
                       auto id = p2p::public_key_of(*secret);
                       public_text = id.ok() ? hex_text(*id) : id.error().message;
                       if (id.ok() && is_valid_public_key(*id)) valid = "yes";
                     }
                     return sorvani::testing::Outputs{{"public", public_text + "\n"},
                                                      {"valid id", valid + "\n"}};
                   });

// An id shown to the producer reads back as the same id.
TEST(PeerIds, AnIdsTextReadsBackAsTheSameId) {
  auto secret = parse_key_text("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ASSERT_TRUE(secret);
  auto id = p2p::public_key_of(*secret);
  ASSERT_TRUE(id.ok());
  std::string text = id_text(*id);
  EXPECT_EQ(text.size(), 52u);
  auto target = parse_endpoint_id(text);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(std::get<p2p::PeerId>(*target), *id);
}

}  // namespace
}  // namespace sorvani::peer
