#include "assist/assistant.h"

#include <mutex>

namespace sorvani::assist {

std::vector<ProviderInfo> list_providers(const Assistant& assistant) {
  std::shared_lock lock(assistant.mutex);
  return assistant.providers;
}

}  // namespace sorvani::assist
