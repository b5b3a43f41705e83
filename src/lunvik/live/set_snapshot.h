#pragma once
// The open set as the browser sees it: one JSON value built from the set,
// its set.mix, the checker's verdict and timeline, and its bounces. Every
// object in it lists its keys in byte order (it is a built value):
//
//   {"bounces": [...], "check": {...}, "name": ..., "reference": ...,
//    "sample_rate": ..., "source": ..., "timeline": {...} | null,
//    "tracks": [{"analysis", "channels", "deck_name", "file", "frames",
//                "hash", "id", "name", "sample_rate"}, ...]}
//
// A track's "deck_name" is the name a deck line reaches it by alone (its
// file name, or its id where two tracks share a file name).
//
// Blocking file work and a check: build it where blocking is allowed,
// under the store's read guard.

#include <optional>

#include "base/json/value.h"
#include "lang/mix/checker.h"
#include "lunvik/live/set_folder.h"
#include "records/live_set_reply.h"

namespace sorvani::live {

// The timeline the browser draws, from a checked set's plan.
SetTimeline set_timeline(const mix::MixPlan& plan);

// {"check": <report>, "timeline": <timeline or null>}: the check route's
// reply.
json::Value check_reply_value(const mix::SetCheck& check);

// The JSON documents of <folder>/bounces (files named *.json, read whole,
// one value each; others and broken ones passed over), newest first: by
// their "file" member in descending byte order, those without a text
// "file" last in listing order. A folder that cannot be listed has none.
json::Value::Array bounce_documents(const Path& set_folder);

// The whole snapshot of the open set.
json::Value set_snapshot(const OpenSet& open);

}  // namespace sorvani::live
