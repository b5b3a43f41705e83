#include <utility>

#include "base/async/blocking.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/service.h"

namespace sorvani::live_session {

// Not a coroutine: the job owns its copies, whatever becomes of the caller.
boost::asio::awaitable<Status> save_session_files(LiveState& live, std::filesystem::path home,
                                                  const LiveSession& session, std::size_t most_record_bytes) {
  return async::spawn_blocking(
      [&files = live.files, home = std::move(home), content = live_files_content(session), most_record_bytes] {
        return save_live_files(files, home, content, most_record_bytes);
      });
}

}  // namespace sorvani::live_session
