#include "lunvik/set_render/service.h"

#include "lunvik/live/set_store.h"
#include "lunvik/set_render/bounce.h"
#include "lunvik/set_render/set_render.h"

namespace sorvani::set_render {

Result<json::Value> run_set_render(live::SetStore& store, std::optional<double> from_bar,
                                   std::optional<double> to_bar) {
  const live::SetReadGuard guard = store.read_blocking();
  if (!*guard) return fail(ErrorKind::conflict, "no set is open");
  const live::OpenSet& open = **guard;
  const std::string text = live::read_set_mix(open.folder);
  return write_set_bounce(open.folder, open.set.sample_rate,
                          [&](const mixer::SampleSink& sink) {
                            return render_set(open, text, from_bar, to_bar, sink);
                          });
}

}  // namespace sorvani::set_render
