#pragma once
// The small operations of live sessions: invite addresses, random codes,
// SHA-256 digests as text, the wall clock in milliseconds, and the test of
// a file name a peer sends.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace sorvani::live {

// The characters of a code: the lower-case letters without i, l and o, and
// the digits 2 to 9, so that a code read aloud or copied by hand survives.
inline constexpr std::string_view kCodeCharacters = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr std::size_t kCodeLength = 26;

// "lunvik://{reach}/{set}/{code}", each part as given.
std::string invite_url(std::string_view reach, std::string_view set, std::string_view code);

// 26 characters of kCodeCharacters, each drawn uniformly and independently
// from the system-seeded, reseeding generator of OpenSSL (about 129 bits).
std::string random_code();

// Whether a text is a code as random_code makes them: kCodeLength of
// kCodeCharacters (what a guest takes of its master's hosting code, which
// it sends back in a query).
bool is_code(std::string_view text);

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Whether the text is a digest as sha256_hex writes it: 64 lower-case
// hexadecimal digits. A track's hash names the track in a request path and
// in file names, so a hash from outside (a master, set.json) that is not one
// never becomes either as it stands.
bool is_sha256_hex(std::string_view text);

// Milliseconds since 1970-01-01 00:00 UTC, rounded down; 0 before 1970.
std::int64_t unix_millis_now();

// Whether a file name sent by a peer may be used inside the set folder: 1
// to 200 bytes, relative ("/" and "\" both separate), no ":" and no NUL, no
// "." as its first component and no ".." anywhere. loops/kick.klx passes;
// ../x, ./x, /x, C:x do not.
bool is_plain_file_name(std::string_view name);

// A player name is shown to every studio of the set and written into its
// record as who acted, so one that holds a control character is refused
// with this text: C0, DEL and C1 (a line break, a tab, a NUL byte), the
// line and paragraph separators U+2028 and U+2029, and the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069),
// which would show the name, and what follows it, reordered.
inline constexpr std::string_view kPlayerNameRule =
    "a player name cannot hold control characters (a line break, a tab, a NUL byte): write it as "
    "one line of plain text";
bool holds_control_character(std::string_view text);

// The longest player name, in bytes as it is stored: a friend's name has
// at most as many, and every studio of the set shows the name beside each
// act of its record.
inline constexpr std::size_t kMostPlayerNameBytes = 40;

// The one check of a player name, wherever it comes from (hosting, joining,
// an invite, the live files read back): refused with kPlayerNameRule, or
// "a player name is at most 40 bytes, and this one has <n>: shorten it".
Status check_player_name(std::string_view name);

}  // namespace sorvani::live
