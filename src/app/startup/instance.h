#pragma once
// The instance record `<home>/.sorvani/studio.json`: which port and token the
// studio serving this home uses. A later start reads it to hand over to a
// studio that still answers instead of starting a second one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error/error.h"
#include "base/fs/document_store.h"
#include "base/json/read_error.h"
#include "base/json/record.h"

namespace sorvani::app {

struct Instance {
  std::uint16_t port = 0;
  std::string token;
  std::uint32_t pid = 0;
};

// One compact object: {"port":7749,"token":"sv_...","pid":123}.
std::string serialize_instance(const Instance& instance);

// Accepts the object (any key order, other keys ignored) or the array
// [port, token, pid]; refuses anything else.
json::ReadResult<Instance> read_instance(std::string_view text);

// The one writer of instance records: read as regular files only, written
// whole and readable by the user only.
fs::DocumentStore<Instance>& instance_store();

// The probe's own limit for the whole request (connect, send, reply head).
inline constexpr std::chrono::milliseconds kProbeTimeLimit{2000};

// Asks GET http://127.0.0.1:<port>/api/app/info with "Bearer <token>";
// true when a 2xx reply arrives within the limit. A token holding control
// characters is never sent (false). Never fails.
bool studio_answers(std::uint16_t port, std::string_view token,
                    std::chrono::milliseconds time_limit = kProbeTimeLimit);

// The same request; the reply's body when it is a 2xx reply, none otherwise.
std::optional<std::string> studio_info(std::uint16_t port, std::string_view token,
                                       std::chrono::milliseconds time_limit = kProbeTimeLimit);

// The recorded studio when its record reads and it answers; nothing in every
// other case (no record, a broken one, no answer, another status).
std::optional<Instance> find_running_studio(const std::filesystem::path& home);

// Replaces the record with this process's port and token, readable by the
// user only (0600), in one atomic step.
Status write_instance_record(const std::filesystem::path& home, std::uint16_t port,
                             std::string_view token);

// How long a start waits for the studio that holds its home to answer
// (one started a moment before serves once it has opened its project)
// before it gives up on it.
inline constexpr std::chrono::seconds kHomeHolderWait{10};

// What a start that gave up on the holder of its home found of the
// holder's instance record.
enum class HolderRecord {
  read,     // it reads, but nothing answered at its port with its token
  missing,  // there is none: where the holder serves is not known
  unread,   // something is there that does not read as one
};

// The refusal of a start whose home another studio holds and that did not
// answer in time: which process, what was missing, and what to do. `pid`
// 0: not known.
std::string home_held_text(std::uint32_t pid, const std::filesystem::path& home,
                           HolderRecord record = HolderRecord::read);

// What the home's instance record is now, for that refusal.
HolderRecord holder_record(const std::filesystem::path& home);

}  // namespace sorvani::app

namespace sorvani::json {

template <>
struct Record<app::Instance> {
  static constexpr std::string_view name = "Instance";
  static constexpr auto fields = Fields{
      field("port", &app::Instance::port),
      field("token", &app::Instance::token),
      field("pid", &app::Instance::pid),
  };
};

}  // namespace sorvani::json
