#pragma once
// A project folder with one mono or stereo track whose file the test
// writes, for the print and history tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/pad/audio_file.h"
#include "daw/pad/service.h"
#include "records/session.h"
#include "support/temp_folder.h"

namespace sorvani::pad::testing {

// 0.01, 0.02, ... : every frame of an old file tells where it came from.
inline std::vector<float> ramp(std::size_t n, double step = 0.01) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = float(double(i + 1) * step);
  return v;
}

struct PadProject {
  sorvani::testing::TempFolder dir;
  Session session;

  // A session at `rate` with a track "bass" playing `old` (of `channels`).
  explicit PadProject(std::vector<float> old = ramp(10), std::uint16_t channels = 1,
                      std::uint32_t rate = 48000, std::uint32_t file_rate = 0) {
    session.name = "demo";
    session.sample_rate = rate;
    session.tempo = 120;
    add_track("bass", old, channels, file_rate ? file_rate : rate);
  }

  Track& add_track(const std::string& id, const std::vector<float>& old, std::uint16_t channels,
                   std::uint32_t rate) {
    const std::string file = (dir.path() / (id + ".wav")).string();
    EXPECT_TRUE(write_new_float_wav(file, channels, rate, old).ok());
    Track track;
    track.id = id;
    track.name = id;
    track.file = file;
    track.frames = old.size() / channels;
    track.channels = channels;
    session.tracks.push_back(track);
    return session.tracks.back();
  }

  Track& track(std::size_t i = 0) { return session.tracks.at(i); }

  // Saves into `session` as the studio's store would, leaving it as it was
  // when the change is refused.
  project::SessionSaver saver() {
    return [this](const project::SessionChange& change) -> Result<Session> {
      Session changed = session;
      if (Status applied = change(changed); !applied) return std::move(applied).error();
      session = changed;
      return changed;
    };
  }

  // The pad's use cases on this project; a history that could not be
  // written is the outcome's error.
  Result<TrackPrint> print(const PrintRequest& request) {
    return outcome_of(print_into_track(dir.path(), session, request, saver()));
  }
  Result<TrackPrint> print(const keltra::KeltraConstruct& construct) {
    return outcome_of(print_construct(dir.path(), session, construct, saver()));
  }
  Result<HistoryEntry> undo() {
    auto undone = undo_last_print(dir.path(), saver());
    if (!undone) return std::move(undone).error();
    if (!undone->history) return undone->history.error();
    return undone->undone;
  }

 private:
  static Result<TrackPrint> outcome_of(Result<Printed> printed) {
    if (!printed) return std::move(printed).error();
    if (!printed->history) return printed->history.error();
    return printed->outcome;
  }
};

}  // namespace sorvani::pad::testing
