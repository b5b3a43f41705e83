#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

#include "base/p2p/tls_internal.h"
#include "base/p2p/transport.h"

namespace sorvani::p2p {

namespace detail {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// ALPN in its wire form: one length byte, then the name.
std::string alpn_wire() {
  std::string wire(1, static_cast<char>(kProtocol.size()));
  wire += kProtocol;
  return wire;
}

// Picks kProtocol from the client's list, or ends the handshake with the
// no_application_protocol alert.
int select_protocol(SSL*, const unsigned char** out, unsigned char* out_len,
                    const unsigned char* in, unsigned int in_len, void*) {
  unsigned pos = 0;
  while (pos < in_len) {
    unsigned len = in[pos];
    if (pos + 1 + len > in_len) break;
    if (len == kProtocol.size() && std::memcmp(in + pos + 1, kProtocol.data(), len) == 0) {
      *out = in + pos + 1;
      *out_len = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    pos += 1 + len;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Identity comes from the certificate's key, checked after the handshake;
// the chain itself (self-signed) is not judged by any authority.
int accept_any_chain(int, X509_STORE_CTX*) { return 1; }

Result<X509Ptr> self_signed_certificate(EVP_PKEY* key) {
  X509Ptr cert(X509_new(), X509_free);
  if (!cert) return fail("cannot make the certificate: " + openssl_error_text());
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("sorvani peer"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (X509_set_pubkey(cert.get(), key) != 1 || X509_sign(cert.get(), key, nullptr) <= 0) {
    return fail("cannot sign the certificate: " + openssl_error_text());
  }
  return cert;
}

Status configure(boost::asio::ssl::context& ctx, EVP_PKEY* key, X509* cert) {
  SSL_CTX* c = ctx.native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  if (SSL_CTX_use_certificate(c, cert) != 1 || SSL_CTX_use_PrivateKey(c, key) != 1) {
    return fail("cannot use the node key: " + openssl_error_text());
  }
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_any_chain);
  // No resumption: every connection proves its key afresh.
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(c, 0);
  return ok_status();
}

}  // namespace

TlsContexts::TlsContexts()
    : server(boost::asio::ssl::context::tls_server), client(boost::asio::ssl::context::tls_client) {}

std::string openssl_error_text() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

Result<std::shared_ptr<TlsContexts>> make_tls_contexts(const KeyBytes& secret) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()),
              EVP_PKEY_free);
  if (!key) return fail("cannot use the node key: " + openssl_error_text());
  auto cert = self_signed_certificate(key.get());
  if (!cert.ok()) return std::move(cert).error();
  auto contexts = std::make_shared<TlsContexts>();
  for (auto* ctx : {&contexts->server, &contexts->client}) {
    Status configured = configure(*ctx, key.get(), cert->get());
    if (!configured.ok()) return std::move(configured).error();
  }
  SSL_CTX_set_alpn_select_cb(contexts->server.native_handle(), select_protocol, nullptr);
  std::string wire = alpn_wire();
  // Unlike most of OpenSSL, 0 is success here.
  if (SSL_CTX_set_alpn_protos(contexts->client.native_handle(),
                              reinterpret_cast<const unsigned char*>(wire.data()),
                              static_cast<unsigned>(wire.size())) != 0) {
    return fail("cannot set the application protocol: " + openssl_error_text());
  }
  std::size_t len = contexts->id.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), contexts->id.data(), &len) != 1) {
    return fail("cannot use the node key: " + openssl_error_text());
  }
  return contexts;
}

Result<PeerId> checked_peer_id(SSL* ssl) {
  const unsigned char* proto = nullptr;
  unsigned proto_len = 0;
  SSL_get0_alpn_selected(ssl, &proto, &proto_len);
  if (std::string_view(reinterpret_cast<const char*>(proto), proto_len) != kProtocol) {
    return fail("the peer does not speak " + std::string(kProtocol));
  }
  X509* cert = SSL_get0_peer_certificate(ssl);
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    return fail("the peer's certificate holds no ed25519 key");
  }
  PeerId id{};
  std::size_t len = id.size();
  if (EVP_PKEY_get_raw_public_key(key, id.data(), &len) != 1 || len != id.size()) {
    return fail("the peer's certificate holds no ed25519 key");
  }
  return id;
}

}  // namespace detail

Result<PeerId> public_key_of(const KeyBytes& secret) {
  detail::PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()),
              EVP_PKEY_free);
  PeerId id{};
  std::size_t len = id.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), id.data(), &len) != 1) {
    return fail("cannot derive the public key: " + detail::openssl_error_text());
  }
  return id;
}

}  // namespace sorvani::p2p
