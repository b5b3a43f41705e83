/*
 * Turns the studio's requests into bytes and back, at two levels. Numbers become eight
 * little-endian bytes, fields are such a length followed by their bytes, and a frame puts a tag
 * and a length before a payload of either kind. The write functions only build frames. The read
 * functions first split all the bytes with a FrameReader, then check each frame's shape and stop
 * at the first that does not fit. The end frame is made and parsed apart from them: a request
 * handed to either read function must come without it, since its tag is refused there as
 * malformed.
 */
#include "integrations/clap_host/host_wire.h"

#include <cstring>
#include <utility>

namespace sorvani::clap_host {
namespace {

// The tag byte and the eight length bytes; the payload starts this far into a frame.
constexpr std::size_t kHeader = 9;

// Shifting fixes the byte order whatever the machine's own: 258 is written as 2, 1 and six zeros.
void append_length(std::string& out, std::uint64_t length) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((length >> (8 * i)) & 0xff);
}

// The caller must have checked that eight bytes are there. The cast to unsigned char matters:
// where char is signed, a byte of 0x80 or more would widen to a negative number and set all the
// higher bits.
std::uint64_t read_length(const char* bytes) {
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return length;
}

std::string number_bytes(std::uint64_t value) {
  std::string out;
  append_length(out, value);
  return out;
}

// The bits are carried rather than a decimal text, so the value comes back exactly.
std::string double_bytes(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return number_bytes(bits);
}

double double_from(std::string_view bytes) {
  const std::uint64_t bits = read_length(bytes.data());
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Every frame of a request, which came whole.
Result<std::vector<Frame>> request_frames(std::string_view bytes) {
  FrameReader reader;
  reader.feed(bytes.data(), bytes.size());
  std::vector<Frame> frames;
  while (auto frame = reader.next()) frames.push_back(std::move(*frame));
  // Bytes left once no frame comes out are the start of a cut frame, so even a request whose
  // earlier frames were whole is refused entirely.
  if (reader.broken() || reader.partial()) return fail("the plug-in host's request is cut or malformed");
  return frames;
}

Error malformed(char tag) { return fail(std::string("the plug-in host's request has a malformed frame ") + tag); }

}  // namespace

void append_frame(std::string& out, char tag, std::string_view payload) {
  out += tag;
  append_length(out, payload.size());
  out.append(payload);
}

// The views must stay valid until this returns; the result owns its bytes. Fields "ab" and "" give
// 8 + 2 + 8 = 18 bytes, so an empty field still counts as one.
std::string join_fields(const std::vector<std::string_view>& fields) {
  std::string out;
  for (std::string_view field : fields) {
    append_length(out, field.size());
    out.append(field);
  }
  return out;
}

// An empty payload is a list of no fields, not a failure, so callers check the count themselves.
std::optional<std::vector<std::string>> split_fields(std::string_view payload) {
  std::vector<std::string> fields;
  while (!payload.empty()) {
    if (payload.size() < 8) return std::nullopt;
    const std::uint64_t length = read_length(payload.data());
    payload.remove_prefix(8);
    // Compared with what is left after the length itself, which keeps both the copy and the
    // removal below within the payload.
    if (length > payload.size()) return std::nullopt;
    fields.emplace_back(payload.substr(0, length));
    payload.remove_prefix(length);
  }
  return fields;
}

void FrameReader::feed(const char* bytes, std::size_t size) {
  // What was read is dropped once it is a good part of the buffer, so a
  // long stream costs no quadratic copying.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes, size);
}

std::optional<Frame> FrameReader::next() {
  // start_ never passes the buffer's end, so this subtraction cannot wrap. Once broken, the reader
  // gives nothing more, whatever is fed to it.
  if (broken_ || buffer_.size() - start_ < kHeader) return std::nullopt;
  const std::uint64_t length = read_length(buffer_.data() + start_ + 1);
  // Judged from the header alone, before waiting for the payload, so a huge length cannot make the
  // buffer grow towards it. It also keeps the sums below from overflowing.
  if (length > kLargestFrame) {
    broken_ = true;
    return std::nullopt;
  }
  if (buffer_.size() - start_ - kHeader < length) return std::nullopt;
  Frame frame{buffer_[start_], buffer_.substr(start_ + kHeader, length)};
  start_ += kHeader + length;
  // Emptying the buffer here is what lets partial() tell a cut frame from a finished stream: it
  // looks only at whether bytes are held, not at start_.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return frame;
}

std::string plugin_fields(const ClapPlugin& plugin) {
  return join_fields({plugin.id, plugin.name, plugin.path.native()});
}

std::optional<ClapPlugin> plugin_from_fields(std::string_view payload) {
  std::optional<std::vector<std::string>> fields = split_fields(payload);
  if (!fields || fields->size() != 3) return std::nullopt;
  return ClapPlugin{std::move((*fields)[0]), std::move((*fields)[1]), std::filesystem::path((*fields)[2])};
}

std::string request_end(std::chrono::seconds limit) {
  std::string out;
  append_frame(out, frame::kRequestEnd, number_bytes(static_cast<std::uint64_t>(limit.count())));
  return out;
}

// The upper bound keeps the cast to the signed count from turning negative. A limit of -1 s would
// be written as the largest 64-bit number, and is refused here, as is zero.
std::optional<std::chrono::seconds> request_limit(std::string_view payload) {
  if (payload.size() != 8) return std::nullopt;
  const std::uint64_t seconds = read_length(payload.data());
  if (seconds == 0 || seconds > static_cast<std::uint64_t>(std::chrono::seconds::max().count() / 2)) return std::nullopt;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

// The time is signed, but crosses as its unsigned bit pattern; the cast on reading restores it, so
// a time before 1970 survives. The two number strings are named because join_fields only views
// them.
std::string stamped_fields(const StampedBundle& bundle) {
  const std::string size = number_bytes(bundle.stamp.size);
  const std::string modified = number_bytes(static_cast<std::uint64_t>(bundle.stamp.modified_ns));
  return join_fields({bundle.path.native(), size, modified});
}

std::optional<StampedBundle> stamped_from_fields(std::string_view payload) {
  std::optional<std::vector<std::string>> fields = split_fields(payload);
  // The sizes are checked before read_length, which reads eight bytes without looking.
  if (!fields || fields->size() != 3 || (*fields)[1].size() != 8 || (*fields)[2].size() != 8) return std::nullopt;
  return StampedBundle{std::filesystem::path((*fields)[0]),
                       BundleStamp{read_length((*fields)[1].data()),
                                   static_cast<std::int64_t>(read_length((*fields)[2].data()))}};
}

std::string write_scan_request(const ScanRequest& request) {
  std::string out;
  for (const std::filesystem::path& folder : request.folders) append_frame(out, frame::kFolder, folder.native());
  for (const std::filesystem::path& bundle : request.handled) append_frame(out, frame::kHandled, bundle.native());
  for (const StampedBundle& bundle : request.remembered) append_frame(out, frame::kRemembered, stamped_fields(bundle));
  return out;
}

Result<ScanRequest> read_scan_request(std::string_view bytes) {
  Result<std::vector<Frame>> frames = request_frames(bytes);
  if (!frames) return std::move(frames).error();
  ScanRequest request;
  // Kinds of frame may come in any order; within each kind the order sent is kept.
  for (const Frame& f : frames.value()) {
    if (f.tag == frame::kFolder) request.folders.emplace_back(f.payload);
    else if (f.tag == frame::kHandled) request.handled.emplace_back(f.payload);
    else if (std::optional<StampedBundle> remembered = stamped_from_fields(f.payload); remembered && f.tag == frame::kRemembered)
      request.remembered.push_back(std::move(*remembered));
    else return malformed(f.tag);
  }
  return request;
}

std::string write_render_request(const RenderJob& job) {
  std::string out;
  for (const ClapPlugin& plugin : job.plugins) append_frame(out, frame::kPlugin, plugin_fields(plugin));
  for (const keltra::KeltraStage& stage : job.stages) {
    // An absent gain or binding is an empty field; a present one is marked
    // by its first byte, so an empty binding stays one.
    const std::string gain = stage.gain ? double_bytes(*stage.gain) : std::string();
    const std::string clap = stage.clap ? "=" + *stage.clap : std::string();
    append_frame(out, frame::kStage, join_fields({stage.name, gain, clap}));
  }
  append_frame(out, frame::kSize, join_fields({number_bytes(job.frames), number_bytes(job.sample_rate)}));
  return out;
}

Result<RenderJob> read_render_request(std::string_view bytes) {
  Result<std::vector<Frame>> frames = request_frames(bytes);
  if (!frames) return std::move(frames).error();
  RenderJob job;
  // Zero is a value the size frame may carry, so whether one came is kept apart from the numbers.
  bool sized = false;
  for (const Frame& f : frames.value()) {
    // A failed split is no error yet: the branches below test it together with the tag, and a
    // plug-in frame is split again by its own parser.
    std::optional<std::vector<std::string>> fields = split_fields(f.payload);
    if (f.tag == frame::kPlugin) {
      std::optional<ClapPlugin> plugin = plugin_from_fields(f.payload);
      if (!plugin) return malformed(f.tag);
      job.plugins.push_back(std::move(*plugin));
    } else if (f.tag == frame::kStage && fields && fields->size() == 3 &&
               ((*fields)[1].empty() || (*fields)[1].size() == 8)) {
      keltra::KeltraStage stage;
      stage.name = (*fields)[0];
      // The branch's condition let through only an empty gain or one of eight bytes, so the read
      // stays inside the field.
      if (!(*fields)[1].empty()) stage.gain = double_from((*fields)[1]);
      // "=abc" gives the binding "abc", and "=" alone a binding that is present but empty.
      if (!(*fields)[2].empty()) stage.clap = (*fields)[2].substr(1);
      job.stages.push_back(std::move(stage));
    } else if (f.tag == frame::kSize && fields && fields->size() == 2 && (*fields)[0].size() == 8 &&
               (*fields)[1].size() == 8) {
      // Should a second size frame come, its numbers replace the first's.
      job.frames = read_length((*fields)[0].data());
      job.sample_rate = static_cast<std::uint32_t>(read_length((*fields)[1].data()));
      sized = true;
    } else {
      return malformed(f.tag);
    }
  }
  if (!sized) return fail("the plug-in host's request names no size");
  return job;
}

}  // namespace sorvani::clap_host
