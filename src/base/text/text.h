#pragma once
// Text helpers shared by every subsystem: UTF-8 checks and repair, Unicode
// lower-casing and white space (through ICU), and the slug that turns a
// typed or file-derived name into an identifier.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvani::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the usual "lossy" conversion).
std::string lossy_utf8(std::string_view bytes);

// The code point at `at`, moving `at` past it. An ill-formed sequence reads
// as U+FFFD and moves past its maximal ill-formed subpart (at least one
// byte), as `lossy_utf8` replaces it. `at` must lie inside `utf8`.
char32_t next_code_point(std::string_view utf8, std::size_t& at);

// Appends the UTF-8 form of `code_point`.
void append_code_point(std::string& out, char32_t code_point);

// The number of code points, an ill-formed subpart counting as one.
std::size_t code_point_count(std::string_view utf8);

// The full Unicode lower-case mapping in the root locale: one character may
// become several ("İ" gives "i" and a combining dot above). Ill-formed input
// bytes come out as U+FFFD.
std::string to_lower(std::string_view utf8);

// Only the ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `utf8` without Unicode white space at its start, its end, or both ends.
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
std::string_view trim(std::string_view utf8);

// The identifier form of a name: ASCII lower-case letters, digits and single
// dashes, never empty ("track" when nothing survives). "Kick Drum" gives
// "kick-drum"; ä, ö, ü and ß survive as a, o, u and s.
std::string slugify(std::string_view name);

// A count and its noun, the noun singular for one alone: "1 section",
// "3 sections", "0 repeats". `many`: the plural where an "s" does not make
// it ("passes", "entries").
std::string counted(std::uint64_t n, std::string_view one, std::string_view many = {});
// The noun alone, for a count the text writes its own way ("1.5 bars").
std::string noun_for(double n, std::string_view one, std::string_view many = {});

// The bytes as lower-case hexadecimal digits, two a byte (a digest as text).
std::string hex_digits(std::span<const unsigned char> bytes);

// True when some element equals `text` byte for byte.
bool text_in_list(std::string_view text, std::span<const std::string> list);

// UTF-16 code units as UTF-8; none when they are not well-formed UTF-16 (a
// surrogate without its partner).
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

}  // namespace sorvani::text
