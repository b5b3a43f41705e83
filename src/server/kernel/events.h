#pragma once
// The kernel's event broadcast, for the files that listen to it: each /ws
// session, the start-up (which keeps a receiver so a published event always
// has one), and the studio's own followers.

#include "base/async/broadcast.h"
#include "server/kernel/kernel_state.h"
#include "server/kernel/messages.h"

namespace sorvani::kernel {

using EventSender = async::BroadcastSender<WsMessage>;
using EventReceiver = async::BroadcastReceiver<WsMessage>;

struct EventChannel {
  EventSender sender;
};

// A receiver of the messages published from now on.
EventReceiver subscribe_events(const KernelState& state);

}  // namespace sorvani::kernel
