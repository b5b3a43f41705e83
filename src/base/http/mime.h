#pragma once
// The one table of media types by file extension, for every route that
// names what it sends (project media, the embedded browser interface).

#include <optional>
#include <string_view>

namespace sorvani::http {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The media type of a lower-case extension without its dot ("wav" gives
// "audio/wav"); none for an extension the table does not know.
std::optional<std::string_view> media_type_of_extension(std::string_view lower_extension);

}  // namespace sorvani::http
