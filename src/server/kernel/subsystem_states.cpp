/*
 * Looks up states by type key and keeps a double registration as an error that status() returns
 * later, so registration itself goes on.
 */
#include "server/kernel/subsystem_states.h"

namespace sorvani::kernel {
namespace {

std::string owner_text(const std::string& owner) {
  if (owner == kStartUpOwner) return owner;
  return "the module \"" + owner + "\"";
}

}  // namespace

Status SubsystemStates::status() const {
  if (fault_) return *fault_;
  return ok_status();
}

// The pointer leads into slots_ and holds only until the next slot is added.
SubsystemStates::Slot* SubsystemStates::slot(const void* key) {
  for (Slot& slot : slots_) {
    if (slot.key == key) return &slot;
  }
  return nullptr;
}

void SubsystemStates::refuse(const Slot& first, std::string_view type) {
  // A later clash leaves the first report in place.
  if (fault_) return;
  fault_ = Error(ErrorKind::internal, "the state " + std::string(type) + " is registered twice, by " +
                                          owner_text(first.owner) + " and by " + owner_text(owner_) +
                                          "; each state has one owner in the module list");
}

}  // namespace sorvani::kernel
