#pragma once
// The readable files a corpus reader gathered, turned into the run's
// entities by the unit: one per file, per document section, or per
// directory.

#include <vector>

#include "corpus/entity.h"

namespace ruvo::corpus {

// Sorts the files by key (byte order, stable) and builds the entities.
std::vector<CorpusEntity> build_entities(std::vector<FileText> files, const CorpusOptions& options);

}  // namespace ruvo::corpus
