#pragma once
// What the test bundles' sources share: a descriptor of the test kind and
// the table entry that ties a plug-in's kind to it.

#include "integrations/clap_host/abi.h"

namespace sorvani::clap_host::test_bundle {

template <class Kind>
struct Described {
  Kind kind;
  clap_plugin_descriptor_t descriptor;
};

inline const char* const kNoFeatures[] = {nullptr};

constexpr clap_plugin_descriptor_t describe(const char* id, const char* name) {
  return {kHostClapVersion, id, name, "sorvani", "", "", "", "1.0.0", "a test plug-in", kNoFeatures};
}

}  // namespace sorvani::clap_host::test_bundle
