#include "lunvik/midi/service.h"

#include <mutex>
#include <utility>

#include "base/fs/fs.h"
#include "base/log/log.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/settings_store.h"

namespace sorvani::midi {

SettingsChange change_settings(MidiOut& out, Settings settings, std::optional<std::string_view> text) {
  const Settings before = out.settings.copy();
  SettingsChange change;
  change.port_changed = before.port != settings.port;

  const bool was_playing = out.clock.update([](ScheduledClock& clock) {
    const bool active = clock.active;
    clock.active = false;
    return active;
  });
  if (was_playing) {
    send_midi_command(out, MidiCommand{MidiCommand::SendNow{stop_and_silence(before.map.first_channel)}});
  }
  change.saved = [&] {
    std::lock_guard one_change(out.settings_change);
    out.settings.set(settings);
    return save_midi_settings(out.settings_path, settings, text);
  }();
  if (!change.saved) {
    log::get("sorvani")->warn("the MIDI settings could not be saved: {}", change.saved.error().message);
  }
  if (change.port_changed) send_midi_command(out, MidiCommand{MidiCommand::Port{settings.port}});
  return change;
}

namespace {

// midi.json as the running output holds it: written through the file
// routes, it is in force at once, as a change through the settings route.
class SettingsInForce final : public fs::TextDocumentStore {
 public:
  SettingsInForce(std::shared_ptr<MidiOut> out, std::function<void()> applied)
      : out_(std::move(out)), applied_(std::move(applied)) {}

  const std::string& name() const override { return midi_settings_store().name(); }

  fs::DocumentSave save_text(const fs::Path& file, std::string_view text, const fs::SaveCheck& still) override {
    // The file need not exist yet; its folder does once a file lies in it.
    Result<fs::Path> folder = fs::real_path(out_->settings_path.parent_path());
    if (!folder || *folder / out_->settings_path.filename() != file) {
      return midi_settings_store().save_text(file, text, still);
    }
    // No file route reaches midi.json (it lies in the home's hidden state
    // folder), so a save over a base never races the settings route here;
    // the look is made before the change all the same.
    if (still) {
      if (fs::DocumentSave changed = still()) return changed;
    }
    Result<Settings> settings = midi_settings_store().read_text(text);
    if (!settings) return fs::DocumentError{fs::DocumentFault::Unreadable, settings.error().message};
    const SettingsChange change = change_settings(*out_, std::move(settings).value(), text);
    if (applied_) applied_();
    if (!change.saved) {
      return fs::DocumentError{fs::DocumentFault::NotSaved,
                               std::string(kSettingsNotSaved) + change.saved.error().message};
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<MidiOut> out_;
  std::function<void()> applied_;
};

}  // namespace

void own_midi_settings(fs::DocumentOwners& owners, std::shared_ptr<MidiOut> out,
                       std::function<void()> applied) {
  owners.own(fs::DocumentRoot::home, {".sorvani", "midi.json"},
             std::make_shared<SettingsInForce>(std::move(out), std::move(applied)));
}

}  // namespace sorvani::midi
