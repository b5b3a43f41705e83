// The folder and DNS-SD together, as the studio uses them.

#include <utility>

#include "base/discovery/discovery.h"

namespace sorvani::discovery {
namespace {

class StudioDiscovery final : public Discovery {
 public:
  explicit StudioDiscovery(std::filesystem::path folder)
      : folder_(folder_discovery(std::move(folder))), network_(avahi_discovery()) {}

  Status publish(const PeerId& id, const std::vector<std::string>& addresses) override {
    if (Status kept = folder_->publish(id, addresses); !kept.ok()) return kept;
    // Most machines run no Avahi daemon: the studios of this machine still
    // find each other through the folder.
    (void)network_->publish(id, addresses);
    return ok_status();
  }

  void withdraw(const PeerId& id) override {
    folder_->withdraw(id);
    network_->withdraw(id);
  }

  std::vector<std::string> resolve(const PeerId& id, std::chrono::milliseconds limit) override {
    std::vector<std::string> found = folder_->resolve(id, limit);
    if (!found.empty()) return found;
    return network_->resolve(id, limit);
  }

 private:
  std::unique_ptr<Discovery> folder_;
  std::unique_ptr<Discovery> network_;
};

}  // namespace

std::unique_ptr<Discovery> studio_discovery(std::filesystem::path folder) {
  return std::make_unique<StudioDiscovery>(std::move(folder));
}

}  // namespace sorvani::discovery
