#include "lunvik/peer/node_key.h"

#include <sodium.h>

#include <mutex>

#include "base/fs/fs.h"
#include "base/log/log.h"
#include "base/p2p/transport.h"
#include "base/text/text.h"
#include "lunvik/peer/ids.h"

namespace sorvani::peer {

namespace {

constexpr std::string_view kKeyFile = "p2p.key";
constexpr std::string_view kBadKeyFile = "p2p.key.bad";

p2p::KeyBytes random_secret() {
  static std::once_flag ready;
  std::call_once(ready, [] {
    if (sodium_init() < 0) std::abort();  // no secure random source: no key can be made
  });
  p2p::KeyBytes secret{};
  randombytes_buf(secret.data(), secret.size());
  return secret;
}

// The key the file holds, when it holds one.
std::optional<p2p::KeyBytes> read_key_file(const std::filesystem::path& path) {
  auto text = fs::read_text_file(path, 4096);
  if (!text.ok()) return std::nullopt;
  return parse_key_text(text::trim(*text));
}

// Keeps a key file that does not read, so a key the producer may want back
// is never overwritten unseen.
void keep_bad_key_file(const std::filesystem::path& path) {
  std::error_code exists_error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, exists_error))) return;
  auto bad = path.parent_path() / kBadKeyFile;
  if (Status kept = fs::rename_path(path, bad); !kept) {
    log::get("sorvani")->warn("the node key file {} does not hold a key and could not be kept as "
                              "{} ({}); a new key replaces it",
                              fs::display(path), std::string(kBadKeyFile), kept.error().message);
    return;
  }
  log::get("sorvani")->warn("the node key file {} does not hold a key; kept it as {} and made a "
                            "new key, so this studio has a new endpoint id",
                            fs::display(path), fs::display(bad));
}

NodeKey key_of(const p2p::KeyBytes& secret) {
  NodeKey key;
  key.secret = secret;
  auto id = p2p::public_key_of(secret);
  if (id.ok()) key.id = *id;
  return key;
}

}  // namespace

std::filesystem::path node_key_path(const std::filesystem::path& home) {
  return home / ".sorvani" / kKeyFile;
}

NodeKey load_node_key(const std::filesystem::path& home) {
  const auto path = node_key_path(home);
  if (auto secret = read_key_file(path)) return key_of(*secret);
  keep_bad_key_file(path);
  p2p::KeyBytes secret = random_secret();
  // Failures here leave a key for this run only; the next bind makes another.
  (void)fs::create_folders(path.parent_path(), 0700);
  Status written = fs::write_file_atomic(path, hex_text(secret), fs::WriteOptions{0600});
  if (!written.ok()) {
    log::get("sorvani")->warn("could not save the node key: {}", written.error().one_line());
  }
  return key_of(secret);
}

}  // namespace sorvani::peer
