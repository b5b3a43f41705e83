#pragma once
// The mix settings a track, a bus and the master share, apart from the
// session: the render's graph and the live mixer hold strips of their own
// without reading the session's other members.
//
// Float members are kept finite: a non-finite number is written as null,
// which no reader takes back.

#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "records/clip.h"
#include "records/insert.h"
#include "records/stored_floats.h"

namespace sorvani {

// The mix settings a track, a bus and the master share.
struct Strip {
  double gain_db = 0.0;
  double pan = 0.0;  // -1 left, 0 centre, 1 right
  bool mute = false;
  bool solo = false;
  std::vector<Insert> inserts;  // chain order
  std::vector<Automation> automation;
};

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<Strip> {
  static constexpr std::string_view name = "Strip";
  static constexpr auto fields = Fields{
      field("gain_db", &Strip::gain_db, defaulted),
      field("pan", &Strip::pan, defaulted),
      field("mute", &Strip::mute, defaulted),
      field("solo", &Strip::solo, defaulted),
      field("inserts", &Strip::inserts, defaulted),
      field("automation", &Strip::automation, defaulted | skip_empty),
  };
};

// Its text forms keep floats finite, so that every file written reads back.
template <>
struct detail::Codec<Strip> : records::FiniteFloats<Strip> {};

}  // namespace sorvani::json
