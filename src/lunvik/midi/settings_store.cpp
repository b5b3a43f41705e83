/*
 * Reads, checks and writes midi.json through one shared document store, whose format joins JSON
 * parsing with the range check. Loading always yields settings, falling back to the defaults,
 * while saving reports its failure to the caller.
 */
#include "lunvik/midi/settings_store.h"

#include "base/log/log.h"

namespace sorvani::midi {
namespace {

fs::DocumentFormat<Settings> settings_format() {
  fs::DocumentFormat<Settings> format;
  format.name = "midi.json";
  // One mebibyte, the same bound load_midi_settings puts on its own read; change the two together.
  format.read_limit = 1 << 20;
  format.read = [](std::string_view bytes) -> Result<Settings> {
    json::ReadResult<Settings> value = read_json_bytes<Settings>(bytes);
    if (!value.ok()) return Error(value.error().text());
    // Well-formed JSON with a number out of range counts as unreadable, so at loading such a file
    // is moved aside just like a malformed one.
    if (std::string problem = midi_range_problem(value.value().map); !problem.empty()) {
      return Error(std::move(problem));
    }
    return std::move(value).value();
  };
  format.write = [](const Settings& settings) { return write_json_pretty(settings); };
  return format;
}

}  // namespace

fs::DocumentStore<Settings>& midi_settings_store() {
  // Built on the first call and shared from then on; the language makes that first construction
  // safe between threads.
  static fs::DocumentStore<Settings> store(settings_format());
  return store;
}

// Gives the file to the plain store, so a text saved this way does not touch a running output's
// settings; own_midi_settings claims the same path with an owner that does.
void own_midi_documents(fs::DocumentOwners& owners) {
  owners.own(fs::DocumentRoot::home, {".sorvani", "midi.json"}, midi_settings_store());
}

// An empty result means every number is in range; otherwise it is the text to show.
std::string midi_range_problem(const MidiMap& map) {
  const std::uint8_t numbers[] = {map.gain,
                                  map.high,
                                  map.mid,
                                  map.low,
                                  map.filter,
                                  map.playing_note,
                                  map.hold_note,
                                  map.section_notes[0],
                                  map.section_notes[1],
                                  map.section_notes[2],
                                  map.section_notes[3],
                                  map.section_notes[4]};
  // The numbers are unsigned, so only the upper end needs a test.
  for (const std::uint8_t number : numbers) {
    if (number > 127) return "MIDI numbers are 0\u2013127";
  }
  if (map.first_channel < 1 || map.first_channel > 16) return "a channel is 1\u201316";
  return {};
}

Settings load_midi_settings(const std::filesystem::path& file) {
  // Missing or unreadable (a folder, a FIFO, no permission): the defaults,
  // and the file is left as it is.
  Result<std::string> bytes = fs::read_own_file(file, 1 << 20);
  if (!bytes) return Settings{};
  Result<Settings> loaded = midi_settings_store().read_text(*bytes);
  if (loaded) return std::move(loaded).value();
  // Kept for the producer rather than overwritten by the next change.
  Result<fs::Path> aside = fs::move_aside(file);
  // The defaults are used whether or not the move works; the log gives the reading error either
  // way, and the reason the move failed when it did.
  if (aside) {
    log::get("sorvani")->warn("{}; kept it as {} and started MIDI with the default settings",
                              loaded.error().message, fs::display(*aside));
  } else {
    log::get("sorvani")->warn("{}; could not move it aside ({}); MIDI starts with the default settings",
                              loaded.error().message, aside.error().message);
  }
  return Settings{};
}

Status save_midi_settings(const std::filesystem::path& file, const Settings& settings,
                          std::optional<std::string_view> text) {
  // The folder comes first, since the file cannot be written while its parent is missing.
  if (Status made = fs::create_folders(file.parent_path()); !made) {
    return fs::save_failure({}, file.parent_path(), std::move(made).error());
  }
  fs::DocumentStore<Settings>& store = midi_settings_store();
  // A DocumentSave holds a value when the save failed, the reverse of Status above. Text given by
  // the caller goes through save_checked_text in place of a fresh rendering of the settings.
  if (fs::DocumentSave saved = text ? store.save_checked_text(file, *text) : store.save(file, settings)) {
    return fs::save_failure({}, file, fail(ErrorKind::internal, std::move(saved->message)));
  }
  return ok_status();
}

}  // namespace sorvani::midi
