#pragma once
// fmt's formatting, for the code that formats or logs. Every formatted
// text runs through one function of fmt's, which fmt 9 compiles into its
// shared library but does not declare as compiled there, so without the
// declaration below each unit that formats or logs compiled it again with
// all of fmt's integer and float writers (a fifth to a third of such a
// unit's code). fmt 10 declares it itself.

#include <fmt/format.h>

#if FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY)
extern template void fmt::detail::vformat_to<char>(
    fmt::detail::buffer<char>&, fmt::basic_string_view<char>,
    fmt::basic_format_args<fmt::basic_format_context<fmt::detail::buffer_appender<char>, char>>,
    fmt::detail::locale_ref);
#endif
