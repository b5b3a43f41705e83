// The status channel's message forms.

#include <gtest/gtest.h>

#include "graph/runtime_graph.h"
#include "server/kernel/messages.h"

namespace sorvani::kernel {
namespace {

using namespace sorvani::graph;

// Whole strings are compared, so a reordered key or a number written differently fails here. Note
// that "frames" is written as 0 but "duration_seconds" as 0.0: a floating-point field keeps its
// decimal part.
TEST(ChannelMessages, FormsFollowTheirKeyOrder) {
  EXPECT_EQ(write_ws_message(HelloMessage{}), R"({"type":"hello","version":"0.2.0","record":0})");
  EXPECT_EQ(write_ws_message(ErrorMessage{lag_message_text(7)}),
            R"({"type":"error","message":"this view fell 7 messages behind and reloaded"})");
  EXPECT_EQ(lag_message_text(1), "this view fell 1 message behind and reloaded");

  RuntimeGraph graph;
  // The graph starts empty, so emitting a value on "N" first raises the node: one call gives two
  // deltas, and the node's comes before the value's.
  emit_value(graph, "N", *new_number_value("level.peak", -1.5, 0.01, "dBFS", "measurement"), "N");
  EXPECT_EQ(write_ws_message(DeltaMessage{take_pending_deltas(graph)}),
            R"({"type":"delta","deltas":[{"kind":"node_raised","tau":"N"},)"
            R"({"kind":"value_emitted","tau":"N","value":{"channel":"level.peak","magnitude":-1.5,)"
            R"("floor":0.01,"unit":"dBFS","kind":"reading","record":1,"origin":"measurement","reads":[]}}]})");

  ExportEvent event;
  event.path = "/r/mix.wav";
  event.stem = "mix";
  event.bytes = 44;
  event.audio.sample_rate = 48000;
  event.audio.channels = 2;
  // JSON has no form for NaN or infinity, so such a number is written as null and its key stays.
  // The infinite tempo further down takes the same path.
  event.audio.measurements.push_back(
      {"level.rms", std::numeric_limits<double>::quiet_NaN(), 0.1, "dB"});
  EXPECT_EQ(write_ws_message(ExportMessage{event}),
            R"({"type":"export","event":{"path":"/r/mix.wav","stem":"mix","bytes":44,)"
            R"("audio":{"sample_rate":48000,"channels":2,"frames":0,"duration_seconds":0.0,)"
            R"("measurements":[{"channel":"level.rms","value":null,"floor":0.1,"unit":"dB"}],)"
            R"("note":null},"project":null,"distinctions":[],"notes":[]}})");

  // Set only now, so that the form above shows "project":null for an export without one.
  event.project = ExportProject{"Song", std::numeric_limits<double>::infinity(), {"A"}, {}, {}};
  EXPECT_NE(write_export_event(event).find(
                R"("project":{"title":"Song","tempo":null,"devices":["A"],"channels":[],"note":null})"),
            std::string::npos);
}

}  // namespace
}  // namespace sorvani::kernel
