#pragma once
// The console texts of a finished run: the summary, one entity, a pair of
// entities and the concepts. Each returns the whole text; nothing prints.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>
#include <optional>
#include <string>

#include "base/error/error.h"
#include "report/report.h"

namespace ruvo::report {

// The entity a typed key names: an exact key, else the one key ending with
// it, else the one key containing it (backslashes read as slashes).
sorvani::Result<std::size_t> match_entity_key(const Report& report, const std::string& typed);

// The report as the views show it on a terminal: every text in it (keys,
// the target, a model's names and cues) with its control characters
// escaped as "\\xNN" (text/controls.h), so no name can move the cursor,
// rewrite what was printed or break a line. Nothing when no text needs it:
// show the report itself. Match keys against the report itself; entity
// indices are the same in both.
std::optional<Report> shown_on_terminal(const Report& report);

// With a folder, the summary ends with the line naming the five files.
std::string print_report_summary(const Report& report, const std::optional<std::string>& folder);
std::string print_entity_view(const Report& report, std::size_t entity);
std::string print_pair_view(const Report& report, std::size_t a, std::size_t b);
std::string print_concepts_view(const Report& report);

// The first `limit` items joined by `separator`.
std::string joined(const std::vector<std::string>& items, std::string_view separator, std::size_t limit = SIZE_MAX);

// Seconds as the summary shows them: "42s", "2m05s".
std::string duration_text(double seconds);

// The shortest positional text that reads back as the same number, without
// a ".0" for whole numbers: "0.99", "1".
std::string plain_decimal(double value);

}  // namespace ruvo::report
