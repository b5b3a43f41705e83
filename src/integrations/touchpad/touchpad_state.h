#pragma once
// The touchpad in the running studio: one reader for the process, over the
// provider chosen at start-up.

#include <memory>

#include "integrations/touchpad/reader.h"

namespace sorvani::touchpad {

struct TouchpadState {
  TouchpadState() : reader(std::make_shared<TouchpadReader>(make_touchpad_provider())) {}
  explicit TouchpadState(std::shared_ptr<TouchpadProvider> provider, ReaderTiming timing = {})
      : reader(std::make_shared<TouchpadReader>(std::move(provider), std::move(timing))) {}

  std::shared_ptr<TouchpadReader> reader;
};

}  // namespace sorvani::touchpad
