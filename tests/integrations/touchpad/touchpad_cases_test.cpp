// The touchpad's fixed texts from scripted devices: the listing and the
// device report of each script, and the frames its reports make when
// decoded one after the other.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "integrations/touchpad/frames.h"
#include "integrations/touchpad/layout.h"
#include "integrations/touchpad/scripted_provider.h"
#include "records/touchpad.h"
#include "support/text_cases.h"

namespace sorvani {
namespace {

// A script that does not parse is recorded as a failure, and a provider without a touchpad takes
// its place, so callers can use the result without a null check and the case still yields outputs
// to compare.
std::shared_ptr<touchpad::TouchpadProvider> touchpad_case_provider(const testing::TextCase& c) {
  auto provider = touchpad::parse_touchpad_script(c.text("script"));
  if (!provider) {
    ADD_FAILURE() << provider.error().one_line();
    return touchpad::make_no_touchpad_provider();
  }
  return std::move(provider).value();
}

SORVANI_TEXT_CASES(TouchpadReport, "tests/integrations/touchpad/cases/report",
                   [](const testing::TextCase& c) {
                     auto provider = touchpad_case_provider(c);
                     return testing::Outputs{
                         {"listing", touchpad::list_touchpads_text(*provider)},
                         {"json", write_json_compact(touchpad::find_touchpad(*provider)) + "\n"}};
                   });

// Every report of the script is due at once; each gives one line.
SORVANI_TEXT_CASES(TouchpadFrames, "tests/integrations/touchpad/cases/frames",
                   [](const testing::TextCase& c) {
                     auto provider = touchpad_case_provider(c);
                     // If the input cannot be opened, the check below fails the case and the loop
                     // is skipped, leaving the frames text empty.
                     auto input = provider->open_input();
                     EXPECT_TRUE(input.ok());
                     std::map<touchpad::DeviceHandle, touchpad::DeviceReadState> devices;
                     std::string lines;
                     while (input) {
                       // The time passed is the present moment, so the call is not asked to wait
                       // for later input; the first empty answer ends the reading.
                       auto raw = (*input)->next(std::chrono::steady_clock::now());
                       if (!raw) break;
                       // Each device keeps one read state for the whole script. It is identified
                       // only when its first input arrives, and the same state then goes to every
                       // apply_report call, so what one report leaves there is seen by the next.
                       auto found = devices.find(raw->device);
                       if (found == devices.end()) {
                         found = devices
                                     .emplace(raw->device,
                                              touchpad::DeviceReadState{
                                                  touchpad::identify_touchpad(*provider,
                                                                              raw->device),
                                                  {},
                                                  0})
                                     .first;
                       }
                       // The identification is a variant, and only a layout can decode reports. A
                       // device that yields none fails the case and ends the reading with the
                       // lines made so far.
                       const auto* layout =
                           std::get_if<touchpad::TouchpadLayout>(&found->second.identification);
                       EXPECT_NE(layout, nullptr);
                       if (!layout) break;
                       for (const auto& report : raw->reports) {
                         auto frame =
                             touchpad::apply_report(*provider, *layout, found->second, report);
                         // A report that makes no frame still writes "-", so the lines stay in
                         // step with the reports and a case shows which of them gave nothing.
                         lines += (frame ? write_json_compact(*frame) : std::string("-")) + "\n";
                       }
                     }
                     return testing::Outputs{{"frames", lines}};
                   });

}  // namespace
}  // namespace sorvani
