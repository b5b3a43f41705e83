// DNS-SD through the Avahi daemon: publishing on a poll thread of Avahi's
// own that lives as long as the publication, resolving on the caller's
// thread with a simple poll under a deadline.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/thread-watch.h>

#include <map>
#include <mutex>
#include <utility>

#include "base/discovery/discovery.h"

namespace sorvani::discovery {
namespace {

const std::string kType(kServiceType);

std::uint16_t port_of(const std::string& address) {
  return static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
}

// One published service. The client's callbacks run on the poll thread;
// everything else takes the poll's lock first.
struct Publication {
  std::string name;
  std::uint16_t port = 0;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;

  ~Publication() {
    // Stopping the thread first: no callback runs while the client goes.
    if (poll) avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);  // frees the group too
    if (poll) avahi_threaded_poll_free(poll);
  }
};

void register_service(Publication& p, AvahiClient* client) {
  if (!p.group) p.group = avahi_entry_group_new(client, nullptr, nullptr);
  if (!p.group || !avahi_entry_group_is_empty(p.group)) return;
  if (avahi_entry_group_add_service(p.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                    static_cast<AvahiPublishFlags>(0), p.name.c_str(),
                                    kType.c_str(), nullptr, nullptr, p.port, nullptr) < 0) {
    return;
  }
  avahi_entry_group_commit(p.group);
}

// Called inside avahi_client_new as well, before it has returned the
// client: the client comes as the argument.
void on_client_state(AvahiClient* client, AvahiClientState state, void* data) {
  auto& p = *static_cast<Publication*>(data);
  if (state == AVAHI_CLIENT_S_RUNNING) {
    register_service(p, client);
  } else if ((state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) &&
             p.group) {
    // The host's name changes: the service goes up again once it settles.
    avahi_entry_group_reset(p.group);
  }
}

struct Lookup {
  bool done = false;
  std::vector<std::string> addresses;
};

void on_resolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                 const char*, const char*, const char*, const char*, const AvahiAddress* address,
                 std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* data) {
  auto& lookup = *static_cast<Lookup*>(data);
  lookup.done = true;
  if (event != AVAHI_RESOLVER_FOUND || !address) return;
  char text[AVAHI_ADDRESS_STR_MAX];
  avahi_address_snprint(text, sizeof text, address);
  const std::string host = address->proto == AVAHI_PROTO_INET6 ? "[" + std::string(text) + "]"
                                                               : std::string(text);
  lookup.addresses.push_back(host + ":" + std::to_string(port));
}

class AvahiDiscovery final : public Discovery {
 public:
  Status publish(const PeerId& id, const std::vector<std::string>& addresses) override {
    if (addresses.empty()) return fail(ErrorKind::internal, "no address to publish");
    auto p = std::make_unique<Publication>();
    p->name = id_base32(id);
    p->port = port_of(addresses.front());
    p->poll = avahi_threaded_poll_new();
    if (!p->poll) return fail(ErrorKind::internal, "cannot start DNS-SD: out of memory");
    int error = 0;
    p->client = avahi_client_new(avahi_threaded_poll_get(p->poll), static_cast<AvahiClientFlags>(0),
                                 on_client_state, p.get(), &error);
    if (!p->client) {
      return fail(ErrorKind::internal,
                  std::string("cannot publish through DNS-SD: ") + avahi_strerror(error));
    }
    if (avahi_threaded_poll_start(p->poll) < 0) {
      return fail(ErrorKind::internal, "cannot publish through DNS-SD: no poll thread");
    }
    std::lock_guard lock(mutex_);
    published_[id] = std::move(p);
    return ok_status();
  }

  void withdraw(const PeerId& id) override {
    std::unique_ptr<Publication> gone;
    {
      std::lock_guard lock(mutex_);
      auto it = published_.find(id);
      if (it == published_.end()) return;
      gone = std::move(it->second);
      published_.erase(it);
    }
  }

  std::vector<std::string> resolve(const PeerId& id, std::chrono::milliseconds limit) override {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) return {};
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll),
                                           static_cast<AvahiClientFlags>(0), nullptr, nullptr,
                                           &error);
    Lookup lookup;
    if (client) {
      const std::string name = id_base32(id);
      // IPv4 answers only: an IPv6 link-local address is useless without
      // the interface it belongs to.
      AvahiServiceResolver* resolver = avahi_service_resolver_new(
          client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.c_str(), kType.c_str(), nullptr,
          AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), on_resolved, &lookup);
      const auto until = std::chrono::steady_clock::now() + limit;
      while (resolver && !lookup.done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (avahi_simple_poll_iterate(poll, static_cast<int>(left.count())) != 0) break;
      }
      if (resolver) avahi_service_resolver_free(resolver);
      avahi_client_free(client);
    }
    avahi_simple_poll_free(poll);
    return lookup.addresses;
  }

 private:
  std::mutex mutex_;
  std::map<PeerId, std::unique_ptr<Publication>> published_;
};

}  // namespace

std::unique_ptr<Discovery> avahi_discovery() { return std::make_unique<AvahiDiscovery>(); }

}  // namespace sorvani::discovery
