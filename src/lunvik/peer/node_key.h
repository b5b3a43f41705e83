#pragma once
// The studio's node key: a lasting ed25519 secret in <home>/.sorvani/p2p.key,
// whose public key is the studio's endpoint id. The key is a secret: it is
// written 0600 and never logged.

#include <filesystem>

#include "base/p2p/p2p_fwd.h"

namespace sorvani::peer {

struct NodeKey {
  p2p::KeyBytes secret{};
  p2p::PeerId id{};
};

// The key file's path under a studio home.
std::filesystem::path node_key_path(const std::filesystem::path& home);

// The key in the file, or a new one when there is none that reads. Never
// fails: a file that does not read as a key is kept as "p2p.key.bad" (with
// a log line) before the new key is written; a key that cannot be written
// serves this run only.
NodeKey load_node_key(const std::filesystem::path& home);

}  // namespace sorvani::peer
