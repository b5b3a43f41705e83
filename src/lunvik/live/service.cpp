#include "lunvik/live/service.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/text/text.h"
#include "lunvik/live/last_set.h"
#include "lunvik/live/set_store.h"

namespace sorvani::live {

boost::asio::awaitable<void> restore_last_set(SetStore& store) {
  {
    SetReadGuard open = co_await store.read();
    if (open->has_value()) co_return;
  }
  auto load = [folder = store.sets_folder()] { return load_last_set(folder); };
  Result<std::optional<OpenSet>> loaded = co_await async::spawn_blocking(std::move(load));
  if (!loaded || !*loaded) co_return;
  (void)co_await store.adopt_if_empty(std::move(**loaded));
}

boost::asio::awaitable<Result<SetFile>> create_named_set(SetStore& store, std::string name) {
  // A sets folder that cannot be made shows in the creation's own failure.
  (void)fs::create_folders(store.sets_folder());
  std::string trimmed(text::trim(name));
  Result<SetFile> created = co_await store.create(std::move(trimmed));
  if (!created) co_return fail(ErrorKind::refused, created.error().one_line());
  co_return created;
}

boost::asio::awaitable<Result<SetFile>> open_listed_set(SetStore& store, std::string name) {
  auto list = [folder = store.sets_folder()] { return list_sets(folder); };
  Result<std::vector<std::string>> names = co_await async::spawn_blocking(std::move(list));
  const bool listed = names && std::find(names->begin(), names->end(), name) != names->end();
  if (!listed) co_return fail(ErrorKind::not_found, "no set " + name);
  Result<SetFile> opened = co_await store.open(name);
  if (!opened) co_return fail(ErrorKind::refused, opened.error().one_line());
  co_return opened;
}

}  // namespace sorvani::live
