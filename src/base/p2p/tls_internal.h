#pragma once
// The TLS side of the transport: one server and one client context made
// from the node key, and the checks after a handshake. Included only by
// this folder's .cpp files.

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "base/error/error.h"
#include "base/p2p/p2p_fwd.h"

namespace sorvani::p2p::detail {

struct TlsContexts {
  explicit TlsContexts();
  boost::asio::ssl::context server;
  boost::asio::ssl::context client;
  PeerId id{};
};

// TLS 1.3 only, a self-signed certificate of the key, ALPN kProtocol alone
// (the server refuses a client that offers no such protocol), and the
// peer's certificate required on both sides: its key is checked after the
// handshake, not against any authority.
Result<std::shared_ptr<TlsContexts>> make_tls_contexts(const KeyBytes& secret);

// After a completed handshake: the negotiated protocol must be kProtocol,
// and the peer's certificate an ed25519 key, whose bytes are returned.
Result<PeerId> checked_peer_id(SSL* ssl);

// OpenSSL's last error queue as one line ("" when empty), emptied.
std::string openssl_error_text();

}  // namespace sorvani::p2p::detail
