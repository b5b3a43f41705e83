#pragma once
// A touchpad played from a script: the devices it lists and the reports
// they send, timed from the moment a reader opens its input. Chosen by
// make_touchpad_provider when SORVANI_TOUCHPAD_SCRIPT names a script file;
// tests use it to drive the identification, the reader, the routes and
// `touchpad --watch` where no precision touchpad exists.
//
// The script is one JSON object:
//
//   {
//     "devices": [{
//       "handle": 65603,               raw-input handle
//       "vendor": 1739,                HID vendor id (0x06CB: Synaptics)
//       "path": "\\\\?\\HID#VID_06CB", optional, for error texts
//       "hid": true,                   optional: false lists a non-HID device
//       "usage_page": 13, "usage": 5,  optional: the device's top collection
//       "fails": "parser data",        optional: the platform call that
//                                      fails for it: "info", "no parser
//                                      data", "parser data", "caps",
//                                      "values" or "buttons"
//       "values": [{"page": 1, "usage": 48, "usage_max": 48, "collection": 1,
//                   "logical": [0, 1000], "physical": [0, 400],
//                   "units": 19, "exponent": 14}, ...],
//                                      value capabilities; usage_max,
//                                      physical, units and exponent optional
//       "buttons": [{"page": 13, "usage": 66, "usage_max": 71,
//                    "collection": 1}, ...]
//     }],
//     "refuse_input": "text",          optional: opening the input fails so
//     "reports": [{                    one raw input each, in time order
//       "at_ms": 200,                  after the reader opened its input
//       "device": 65603,
//       "count": 2,                    optional: the Contact Count value
//       "contacts": [{"collection": 1, "x": 500, "y": 250, "id": 0,
//                     "tip": true, "confidence": true}]
//     }]                               x, y and id optional (unreadable
//   }                                  when absent); tip and confidence
//                                      default to true
//
// A value or button a report does not give reads as refused by the parser,
// as a usage missing from a real report does.

#include <filesystem>
#include <memory>

#include "base/error/error.h"
#include "integrations/touchpad/provider.h"

namespace sorvani::touchpad {

Result<std::shared_ptr<TouchpadProvider>> read_touchpad_script(const std::filesystem::path& file);
Result<std::shared_ptr<TouchpadProvider>> parse_touchpad_script(std::string_view text);

}  // namespace sorvani::touchpad
