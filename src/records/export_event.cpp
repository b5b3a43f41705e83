#include "records/export_event.h"

namespace sorvani::json {

void detail::Codec<ExportAudio>::write(Writer& w, const ExportAudio& audio) {
  w.begin_object();
  w.key("sample_rate");
  w.unsigned_integer(audio.sample_rate);
  w.key("channels");
  w.unsigned_integer(audio.channels);
  w.key("frames");
  w.unsigned_integer(audio.frames);
  w.key("duration_seconds");
  w.f64(audio.duration_seconds);
  w.key("measurements");
  w.begin_array();
  for (const auto& m : audio.measurements) {
    w.element();
    w.begin_object();
    w.key("channel");
    w.string(m.channel);
    w.key("value");
    w.f64(m.value);
    w.key("floor");
    w.f64(m.floor);
    w.key("unit");
    w.string(m.unit);
    w.end_object();
  }
  w.end_array();
  w.key("note");
  if (audio.note) w.string(*audio.note);
  else w.null_value();
  w.end_object();
}

}  // namespace sorvani::json

namespace sorvani {

std::string write_export_event(const ExportEvent& event) {
  return json::write_json_compact(event);
}

}  // namespace sorvani
