#pragma once
// The text both JSON benchmark files read: a large session-like document
// written pretty by our record writer (made once, in json_bench.cpp).

#include <string>

namespace bench {

const std::string& document_text();

}  // namespace bench
