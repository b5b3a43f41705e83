#pragma once
// midi.json: the MIDI settings in the studio's state folder, through the
// one store that writes it.
//
// Read once at start-up: a missing file gives the defaults silently; a file
// that does not read, or whose numbers lie outside the MIDI ranges (a
// controller or note above 127, a first channel outside 1 to 16), is moved
// aside with a log line and the defaults are used, so no number the file
// holds ever goes out where a data byte belongs.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error/error.h"
#include "base/fs/document_owners.h"
#include "base/fs/document_store.h"
#include "records/midi_settings.h"

namespace sorvani::midi {

fs::DocumentStore<Settings>& midi_settings_store();

// Registers the store with the file it owns, <home>/.sorvani/midi.json. A
// studio whose MIDI output runs puts its settings in force in front of it
// (own_midi_settings, service.h).
void own_midi_documents(fs::DocumentOwners& owners);

// The settings of `file` (see above). Never fails.
Settings load_midi_settings(const std::filesystem::path& file);

// Writes the settings in their pretty form, or `text` as it is when given
// (text that reads as `settings`), creating the folder; a failure names
// the file and what to do (fs::save_failure).
Status save_midi_settings(const std::filesystem::path& file, const Settings& settings,
                          std::optional<std::string_view> text = std::nullopt);

// Empty when every number of the map lies in the MIDI ranges; otherwise
// the producer's message: "MIDI numbers are 0–127" (checked first) or
// "a channel is 1–16".
std::string midi_range_problem(const MidiMap& map);

}  // namespace sorvani::midi
