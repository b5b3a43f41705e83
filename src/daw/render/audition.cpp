/*
 * Builds the JSON entry for one audition pass, taking the times from the range and joining its
 * folder and the file name into the media URL.
 */
#include "daw/render/audition.h"

#include <string>

namespace sorvani::render {

json::Value audition_pass_value(const AuditionRange& range, std::uint64_t index,
                                std::string_view name, std::string_view file) {
  json::Value::Object entry;
  entry.emplace("changes", json::Value::array());
  entry.emplace("end", json::Value(range.end));
  entry.emplace("index", json::Value(index));
  entry.emplace("measurements", json::Value::array());
  entry.emplace("name", json::Value(name));
  // Played twice: a plan pass played 0 times would loop without end.
  entry.emplace("play", json::Value(2));
  entry.emplace("start", json::Value(range.start));
  // Folder "a1" with file "mix.wav" gives "/media/plan/a1/mix.wav".
  entry.emplace("url", json::Value("/media/plan/" + std::string(range.folder) + "/" + std::string(file)));
  return json::Value(std::move(entry));
}

}  // namespace sorvani::render
