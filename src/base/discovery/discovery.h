#pragma once
// Where a studio's peer endpoint can be reached, found by its endpoint id.
// One interface, two ways: a folder of address records that the studios of
// one user on this machine share, and DNS-SD on the local network through
// the Avahi daemon where one runs. There are no relays: an id that neither
// way knows cannot be reached.
//
// Addresses are socket addresses as text, "ip:port" or "[ipv6]:port".
// Calls block (files, the Avahi daemon): run them on the blocking pool.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace sorvani::discovery {

// An endpoint id: the 32 bytes of its ed25519 public key.
using PeerId = std::array<std::uint8_t, 32>;

// What follows "cannot reach the master's studio: " when no way knows the
// id.
inline constexpr std::string_view kNoAddressKnown =
    "no address is known for that studio here (this build has no relay: invite with a tailnet "
    "address)";

class Discovery {
 public:
  virtual ~Discovery() = default;

  // Makes `addresses` known under `id` until withdrawn or the process ends.
  virtual Status publish(const PeerId& id, const std::vector<std::string>& addresses) = 0;
  virtual void withdraw(const PeerId& id) = 0;
  // The addresses known for `id`, waiting at most `limit` for an answer;
  // none when nobody knows it.
  virtual std::vector<std::string> resolve(const PeerId& id, std::chrono::milliseconds limit) = 0;
};

// The addresses of `id`, or the error kNoAddressKnown when there are none.
Result<std::vector<std::string>> addresses_of(Discovery& discovery, const PeerId& id,
                                              std::chrono::milliseconds limit);

// Records in `folder`, one file per id named by the id's 64 lowercase
// hexadecimal digits, holding one address a line; written by temporary
// file and rename, so a reader never sees half a record.
std::unique_ptr<Discovery> folder_discovery(std::filesystem::path folder);

// Removes every record this process published in a folder and has not
// withdrawn: for a studio that ends the process without unwinding (its
// quit, SIGTERM). Records of a process killed outright stay behind, and
// readers pass them over once that process is gone.
void withdraw_published_records();

// The folder the user's studios share: SORVANI_P2P_DIRECTORY when set, else
// $XDG_RUNTIME_DIR/sorvani/peers, else "sorvani-<uid>/peers" under the
// system's temporary folder, which must be the user's own folder with no
// access for others (made 0700 when missing).
Result<std::filesystem::path> shared_address_folder();

// DNS-SD through the local Avahi daemon: the endpoint is published as a
// service of type kServiceType named by the id in lowercase base32, and an
// id is found by resolving that name. Without a daemon, publishing fails
// and resolving finds nothing.
inline constexpr std::string_view kServiceType = "_sorvani-lunvik._tcp";
std::unique_ptr<Discovery> avahi_discovery();

// Both ways: published to each (the folder must take it, Avahi may fail);
// resolved from the folder first, then from Avahi.
std::unique_ptr<Discovery> studio_discovery(std::filesystem::path folder);

// "ip:port" or "[ipv6]:port" with a numeric address and a port from 1.
bool is_socket_address(std::string_view text);
// The id as 64 lowercase hexadecimal digits / 52 lowercase base32 letters
// (RFC 4648, no padding).
std::string id_hex(const PeerId& id);
std::string id_base32(const PeerId& id);

}  // namespace sorvani::discovery
