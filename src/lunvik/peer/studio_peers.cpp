#include "base/discovery/discovery.h"
#include "base/log/log.h"
#include "lunvik/peer/master_links.h"
#include "lunvik/peer/peer_state.h"

namespace sorvani::peer {

std::shared_ptr<PeerState> studio_peer_state(std::filesystem::path home,
                                             boost::asio::any_io_executor executor) {
  auto peers = std::make_shared<PeerState>();
  peers->home = std::move(home);
  peers->executor = std::move(executor);
  Result<std::filesystem::path> folder = discovery::shared_address_folder();
  if (folder) {
    use_discovery(peers->hooks, discovery::studio_discovery(*folder));
  } else {
    log::get("sorvani")->warn("studios on this machine cannot find this one by its id: {}",
                              folder.error().one_line());
  }
  return peers;
}

}  // namespace sorvani::peer
