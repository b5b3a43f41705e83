#pragma once
// What the studio and the plug-in host program say to each other over the
// child's standard input and output: frames of one tag byte, a length (8
// bytes, little-endian) and that many bytes. A frame's payload is either
// one text or a list of fields, each its length (8 bytes) and its bytes.
// The studio writes one request, ended by the frame that gives the run's
// time limit, and keeps the input open until the program has ended: the
// input's end tells the program that the studio has gone. The program
// answers while it works, naming the bundle, stage and plug-in call it is
// in before it makes them, so that whatever ends it the studio knows where.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "integrations/clap_host/plugins.h"
#include "lang/keltra/program.h"

namespace sorvani::clap_host {

namespace frame {
// Requests (the studio to the program).
inline constexpr char kFolder = 'F';       // scan: a folder to scan
inline constexpr char kHandled = 'H';      // scan: a bundle already handled, skipped
inline constexpr char kPlugin = 'P';       // render: a scanned plug-in (id, name, path)
inline constexpr char kStage = 'G';        // render: a stage (name, gain, clap)
inline constexpr char kSize = 'Z';         // render: frames and sample rate
inline constexpr char kRemembered = 'M';   // scan: a bundle that failed a scan (path, size, time)
inline constexpr char kRequestEnd = 'Q';   // the request is whole: the run's time limit
// Answers (the program to the studio).
inline constexpr char kBundle = 'B';       // scan: loading this bundle now (path, size, time)
inline constexpr char kPassedOver = 'O';   // scan: a remembered bundle, unchanged, not loaded
inline constexpr char kFound = 'R';        // scan: a plug-in of it (id, name, path)
inline constexpr char kUnloadable = 'W';   // scan: its entry does not load: the text
inline constexpr char kBundleDone = 'K';   // scan: that bundle is done
inline constexpr char kStageBegins = 'T';  // render: a stage and its plug-in's id
inline constexpr char kCall = 'C';         // the plug-in function called now
inline constexpr char kSamples = 'A';      // render: the next samples, 32-bit floats
inline constexpr char kFailed = 'E';       // render: it failed (kind, text)
inline constexpr char kEnd = 'D';          // the work is done
}  // namespace frame

// The largest frame either side accepts: samples come in many frames.
inline constexpr std::size_t kLargestFrame = 16u << 20;
inline constexpr std::size_t kSamplesPerFrame = 1u << 18;

struct Frame {
  char tag = 0;
  std::string payload;
};

void append_frame(std::string& out, char tag, std::string_view payload);
std::string join_fields(const std::vector<std::string_view>& fields);
// None when the payload is not a whole list of fields.
std::optional<std::vector<std::string>> split_fields(std::string_view payload);

// Frames out of a byte stream that comes in pieces.
class FrameReader {
 public:
  void feed(const char* bytes, std::size_t size);
  // The next whole frame; none until one is there. A frame past the
  // largest makes the stream broken.
  std::optional<Frame> next();
  bool broken() const { return broken_; }
  // Bytes of a frame that has not come whole.
  bool partial() const { return !buffer_.empty(); }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  bool broken_ = false;
};

std::string plugin_fields(const ClapPlugin& plugin);
std::optional<ClapPlugin> plugin_from_fields(std::string_view payload);

// The frame that ends every request: the program ends itself once
// `limit` (and a moment's grace, so that the studio's own limit speaks
// first) has passed.
std::string request_end(std::chrono::seconds limit);
// The time limit of an end frame's payload; none when it is not one.
std::optional<std::chrono::seconds> request_limit(std::string_view payload);

std::string stamped_fields(const StampedBundle& bundle);
std::optional<StampedBundle> stamped_from_fields(std::string_view payload);

// The scan's request: the folders, the bundles this scan has handled (by
// an earlier child), and the bundles that hung or crashed a scan before,
// passed over while their file is as it was.
struct ScanRequest {
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> handled;
  std::vector<StampedBundle> remembered = {};
};
std::string write_scan_request(const ScanRequest& request);
Result<ScanRequest> read_scan_request(std::string_view bytes);

// The render's request: only what a render reads of a stage (its name,
// gain and clap) crosses.
struct RenderJob {
  std::vector<ClapPlugin> plugins;
  std::vector<keltra::KeltraStage> stages;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
};
std::string write_render_request(const RenderJob& job);
Result<RenderJob> read_render_request(std::string_view bytes);

}  // namespace sorvani::clap_host
