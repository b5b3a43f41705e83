// The quit route while long work runs: each case names what is running
// ("render", "set busy"), and holds the reply. A refused quit leaves the
// instance record and the studio as they were.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "daw/render/render_state.h"
#include "lunvik/live/set_busy.h"
#include "studio_harness.h"
#include "support/text_cases.h"

namespace sorvani::server {
namespace {

namespace stdfs = std::filesystem;

sorvani::testing::Outputs quit_refusal_case(const sorvani::testing::TextCase& c) {
  testing::Studio studio;
  const stdfs::path record = studio.home() / ".sorvani" / "studio.json";
  stdfs::create_directories(record.parent_path());
  std::ofstream(record) << R"({"pid":1,"token":"x","port":7749})";
  live::SetBusyHold set_hold;
  for (const std::string& busy : c.lines("running")) {
    if (busy == "render") studio.state().subsystems.get<render::RenderState>().try_begin();
    if (busy == "set busy") set_hold = studio.state().subsystems.get<live::SetBusy>().try_take().value();
  }
  const testing::Reply r = testing::call(studio.port(), "POST", "/api/app/quit",
                                         testing::json_headers(), "{}");
  // A quit that was accepted would end the studio 300 ms later.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(studio.shutdowns(), 0);
  EXPECT_TRUE(stdfs::exists(record));
  return {{"status", std::to_string(r.status) + "\n"}, {"body", r.body + "\n"}};
}

SORVANI_TEXT_CASES(QuitRefusals, "tests/server/studio/cases/quit", quit_refusal_case);

TEST(QuitWhileSetBusy, QuitsOnceTheLastHoldIsGone) {
  testing::Studio studio;
  live::SetBusy& busy = studio.state().subsystems.get<live::SetBusy>();
  live::SetBusyHold hold = busy.try_take().value();
  live::SetBusyHold job_copy = hold;  // what a job keeps after its request is gone
  hold.release();
  EXPECT_EQ(testing::call(studio.port(), "POST", "/api/app/quit", testing::json_headers(), "{}").status,
            409);
  job_copy.release();
  EXPECT_EQ(testing::call(studio.port(), "POST", "/api/app/quit", testing::json_headers(), "{}").status,
            200);
  EXPECT_TRUE(studio.wait_for_shutdown());
}

}  // namespace
}  // namespace sorvani::server
