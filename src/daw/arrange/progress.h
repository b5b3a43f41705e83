#pragma once
// How an arrangement tells how far it has come: a fraction from 0 to 1 and
// what it is doing. Called from the arranging thread only, never from a
// stem reader; a sink never fails the run.

#include <functional>
#include <string_view>

namespace sorvani::arrange {

using ProgressSink = std::function<void(double fraction, std::string_view what)>;

inline constexpr std::string_view kReadingStems = "reading the stems";
inline constexpr std::string_view kReadingReference = "reading the reference";
inline constexpr std::string_view kMatching = "matching the record to the stems";
inline constexpr std::string_view kReadingForm = "reading the form";
inline constexpr std::string_view kArranged = "arranged";

}  // namespace sorvani::arrange
