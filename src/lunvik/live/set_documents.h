#pragma once
// The set's documents in the file routes' registry: set.json and set.mix
// of every set under <home>/sets, written through the set store, which
// keeps the open set's file in memory as well.

#include <memory>

#include "base/fs/document_owners.h"
#include "lunvik/live/set_store.h"

namespace sorvani::live {

void own_set_documents(fs::DocumentOwners& owners, std::shared_ptr<SetStore> store);

}  // namespace sorvani::live
