#pragma once
// The states of the subsystems, each made once by a module list before the
// first request and found by its type: a subsystem added to the list needs
// no member in the studio's or the kernel's state, so adding one recompiles
// only its own files.
//
// Every state has one owner. The module list names the module whose states
// follow (`register_as`); a second registration of a type is a fault of the
// build, kept as the registry's status (which names the type and both
// owners), and the studio does not start with it. States the start-up made
// itself (the assistant, from the keys it found) are given before the
// modules run, and the module that keeps that type takes the given one.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"

namespace sorvani::kernel {

// "sorvani::pad::PadState": the type's name as the compiler spells it.
template <class T>
constexpr std::string_view state_type_name() {
  std::string_view signature = __PRETTY_FUNCTION__;
  const std::size_t start = signature.find("T = ") + 4;
  const std::size_t end = signature.find_first_of(";]", start);
  return signature.substr(start, end - start);
}

// The owner of a state that no module registered.
inline constexpr std::string_view kStartUpOwner = "the start-up";

class SubsystemStates {
 public:
  // The owner of the registrations that follow: a module's name.
  void register_as(std::string_view owner) { owner_ = std::string(owner); }

  // Registers the state under the current owner. A second state of the type
  // is not kept: the first stays and status() names both owners.
  template <class T>
  void add(std::shared_ptr<T> state) {
    if (Slot* taken = slot(key<T>())) return refuse(*taken, state_type_name<T>());
    slots_.push_back({key<T>(), std::string(state_type_name<T>()), owner_, std::move(state), given()});
  }

  // The state the start-up gave, now the current owner's, or else a new
  // one; refused like add() when another module registered the type.
  template <class T>
  void keep() {
    keep<T>([] { return std::make_shared<T>(); });
  }
  // The same, the new one made by `make` (a state that needs the home, the
  // executor, or the studio state it answers for).
  template <class T, class Make>
  void keep(Make make) {
    Slot* taken = slot(key<T>());
    if (!taken) return add<T>(make());
    if (!taken->given) return refuse(*taken, state_type_name<T>());
    taken->owner = owner_;
    taken->given = false;
  }

  // The first fault met while registering: ok when every type has one owner.
  Status status() const;

  // The subsystem's state. Asking for one the module list did not make is
  // a fault of the build, not of a request.
  template <class T>
  T& get() const {
    return *share<T>();
  }

  // The same, held: for work that may outlive the request that started it.
  template <class T>
  std::shared_ptr<T> share() const {
    if (std::shared_ptr<T> state = find<T>()) return state;
    throw std::logic_error("a subsystem's state is missing from the module list: " +
                           std::string(state_type_name<T>()));
  }

  // Null when no state of that type was made.
  template <class T>
  std::shared_ptr<T> find() const {
    for (const Slot& slot : slots_) {
      if (slot.key == key<T>()) return std::static_pointer_cast<T>(slot.state);
    }
    return nullptr;
  }

 private:
  struct Slot {
    const void* key;
    std::string type;
    std::string owner;
    std::shared_ptr<void> state;
    bool given;  // by the start-up, and no module has taken it yet
  };
  template <class T>
  static const void* key() {
    static const char unique = 0;
    return &unique;
  }
  Slot* slot(const void* key);
  bool given() const { return owner_ == kStartUpOwner; }
  void refuse(const Slot& first, std::string_view type);

  std::vector<Slot> slots_;
  std::string owner_{kStartUpOwner};
  std::optional<Error> fault_;
};

}  // namespace sorvani::kernel
