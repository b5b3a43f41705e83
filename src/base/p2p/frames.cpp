/*
 * Encodes and decodes frames and transport parameters, both built from variable-length integers.
 * Reading runs from read_frame through read_fields, which pulls fields off a FrameCursor and stops
 * at the first one that is short or not allowed. Writing mirrors it: append_frame must put out
 * each frame type's fields in the order read_fields takes them, so the two switches change
 * together. Nothing is kept between calls, so a frame cut short is parsed again from its first
 * byte once more bytes are there.
 */
#include "base/p2p/frames.h"

#include <set>

namespace sorvani::p2p {

// The top two bits of the first byte give the size, and the rest is the value with its high byte
// first. 300 (0x012c) needs two bytes: 0x01 takes the prefix 0x40, giving 0x41 0x2c. A value above
// kMaxVarint would have bits under the prefix and come out as another number.
void append_varint(std::string& out, std::uint64_t value) {
  if (value < 0x40) {
    out.push_back(static_cast<char>(value));
    return;
  }
  int bytes = value < 0x4000 ? 2 : value < 0x40000000 ? 4 : 8;
  std::uint64_t prefix = bytes == 2 ? 0x40 : bytes == 4 ? 0x80 : 0xc0;
  for (int i = bytes - 1; i >= 0; --i) {
    std::uint64_t byte = (value >> (8 * i)) & 0xff;
    if (i == bytes - 1) byte |= prefix;
    out.push_back(static_cast<char>(byte));
  }
}

std::optional<Varint> read_varint(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  auto first = static_cast<std::uint8_t>(bytes[0]);
  // The top two bits 0, 1, 2 and 3 mean 1, 2, 4 and 8 bytes. A longer encoding than needed is
  // accepted: 0x40 0x05 reads as 5 with size 2.
  std::size_t size = std::size_t{1} << (first >> 6);
  if (bytes.size() < size) return std::nullopt;
  std::uint64_t value = first & 0x3f;
  for (std::size_t i = 1; i < size; ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  }
  return Varint{value, size};
}

namespace {

// Flags in the low three bits of a STREAM type; 0x08 is the type with none set.
constexpr std::uint64_t kStreamOff = 0x04;
constexpr std::uint64_t kStreamLen = 0x02;
constexpr std::uint64_t kStreamFin = 0x01;

// Reads varints one after another from a frame's bytes.
class FrameCursor {
 public:
  explicit FrameCursor(std::string_view bytes) : bytes_(bytes) {}

  // On failure neither `value` nor the position changes.
  bool next(std::uint64_t& value) {
    auto v = read_varint(bytes_.substr(pos_));
    if (!v) return false;
    value = v->value;
    pos_ += v->size;
    return true;
  }
  // pos_ never passes the end, so the subtraction cannot wrap, and a huge length is refused before
  // it is added to anything.
  bool take(std::uint64_t length, std::string_view& out) {
    if (bytes_.size() - pos_ < length) return false;
    out = bytes_.substr(pos_, length);
    pos_ += length;
    return true;
  }
  std::size_t position() const { return pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Both failures carry size 0, since no whole frame was read that could be skipped.
FrameRead incomplete() { return FrameRead{ReadStatus::incomplete, {}, 0}; }
FrameRead refused(ReadStatus status) { return FrameRead{status, {}, 0}; }

// Reads the fields after the type; `c` stands after the type.
FrameRead read_fields(FrameCursor& c, std::uint64_t type, std::uint64_t max_data) {
  Frame f;
  if (type >= 0x08 && type <= 0x0f) {
    f.type = FrameType::stream;
    // Frames follow one another with no packet end to bound the data, so a STREAM frame without a
    // length cannot be delimited.
    if (!(type & kStreamLen)) return refused(ReadStatus::malformed);
    f.fin = (type & kStreamFin) != 0;
    if (!c.next(f.stream_id)) return incomplete();
    // Without the OFF bit the offset stays 0, the start of the stream.
    if ((type & kStreamOff) && !c.next(f.offset)) return incomplete();
    std::uint64_t length = 0;
    if (!c.next(length)) return incomplete();
    // This comes before take, so an oversized frame is refused instead of being reported
    // incomplete while its bytes pile up.
    if (length > max_data) return refused(ReadStatus::too_large);
    // The data's end must itself fit a varint. Both numbers are below 2^62, so the sum cannot
    // wrap.
    if (f.offset + length > kMaxVarint) return refused(ReadStatus::malformed);
    if (!c.take(length, f.data)) return incomplete();
    return FrameRead{ReadStatus::complete, f, c.position()};
  }
  // Any number may be cast, as the enum has a fixed underlying type; unknown ones reach the
  // default case.
  f.type = static_cast<FrameType>(type);
  switch (f.type) {
    case FrameType::padding:
    case FrameType::ping:
      break;
    case FrameType::reset_stream:
      if (!c.next(f.stream_id) || !c.next(f.code) || !c.next(f.final_size)) return incomplete();
      break;
    case FrameType::stop_sending:
      if (!c.next(f.stream_id) || !c.next(f.code)) return incomplete();
      break;
    case FrameType::max_data:
    case FrameType::max_streams_bidi:
    case FrameType::max_streams_uni:
    case FrameType::data_blocked:
    case FrameType::streams_blocked_bidi:
    case FrameType::streams_blocked_uni:
      if (!c.next(f.value)) return incomplete();
      break;
    case FrameType::max_stream_data:
    case FrameType::stream_data_blocked:
      if (!c.next(f.stream_id) || !c.next(f.value)) return incomplete();
      break;
    case FrameType::connection_close:
    case FrameType::application_close:
    case FrameType::transport_parameters: {
      // The three types share the length and data at the end. Both closes put a code first, and
      // connection_close adds the frame type after it.
      if (f.type != FrameType::transport_parameters && !c.next(f.code)) return incomplete();
      if (f.type == FrameType::connection_close && !c.next(f.frame_type)) return incomplete();
      std::uint64_t length = 0;
      if (!c.next(length)) return incomplete();
      if (length > max_data) return refused(ReadStatus::too_large);
      if (!c.take(length, f.data)) return incomplete();
      break;
    }
    default:
      return refused(ReadStatus::malformed);
  }
  return FrameRead{ReadStatus::complete, f, c.position()};
}

}  // namespace

FrameRead read_frame(std::string_view bytes, std::uint64_t max_data) {
  FrameCursor c(bytes);
  std::uint64_t type = 0;
  if (!c.next(type)) return incomplete();
  return read_fields(c, type, max_data);
}

// The caller must append exactly `length` bytes next, or the peer takes the following frame's
// start from the wrong place.
void append_stream_frame_head(std::string& out, std::uint64_t stream_id, std::uint64_t offset,
                              std::uint64_t length, bool fin) {
  // Offset 0 with fin gives 0x0b; a later offset without fin gives 0x0e.
  std::uint64_t type = 0x08 | kStreamLen | (offset != 0 ? kStreamOff : 0) | (fin ? kStreamFin : 0);
  append_varint(out, type);
  append_varint(out, stream_id);
  if (offset != 0) append_varint(out, offset);
  append_varint(out, length);
}

void append_frame(std::string& out, const Frame& f) {
  if (f.type == FrameType::stream) {
    append_stream_frame_head(out, f.stream_id, f.offset, f.data.size(), f.fin);
    out.append(f.data);
    return;
  }
  append_varint(out, static_cast<std::uint64_t>(f.type));
  switch (f.type) {
    case FrameType::reset_stream:
      append_varint(out, f.stream_id);
      append_varint(out, f.code);
      append_varint(out, f.final_size);
      break;
    case FrameType::stop_sending:
      append_varint(out, f.stream_id);
      append_varint(out, f.code);
      break;
    case FrameType::max_data:
    case FrameType::max_streams_bidi:
    case FrameType::max_streams_uni:
    case FrameType::data_blocked:
    case FrameType::streams_blocked_bidi:
    case FrameType::streams_blocked_uni:
      append_varint(out, f.value);
      break;
    case FrameType::max_stream_data:
    case FrameType::stream_data_blocked:
      append_varint(out, f.stream_id);
      append_varint(out, f.value);
      break;
    case FrameType::connection_close:
    case FrameType::application_close:
    case FrameType::transport_parameters:
      if (f.type != FrameType::transport_parameters) append_varint(out, f.code);
      if (f.type == FrameType::connection_close) append_varint(out, f.frame_type);
      append_varint(out, f.data.size());
      out.append(f.data);
      break;
    // Padding and ping end up here: their type is the whole frame.
    default:
      break;
  }
}

namespace {

// Unscoped, so the ids convert to the integers that append_parameter and the switch on `id` use.
enum ParameterId : std::uint64_t {
  kMaxIdleTimeout = 0x01,
  kInitialMaxData = 0x04,
  kInitialMaxStreamDataBidiLocal = 0x05,
  kInitialMaxStreamDataBidiRemote = 0x06,
  kInitialMaxStreamsBidi = 0x08,
};

// The value is encoded apart first because its size goes before it. Id 0x04 with value 300 becomes
// 04 02 41 2c.
void append_parameter(std::string& out, std::uint64_t id, std::uint64_t value) {
  std::string encoded;
  append_varint(encoded, value);
  append_varint(out, id);
  append_varint(out, encoded.size());
  out += encoded;
}

}  // namespace

std::string encode_transport_parameters(const TransportParameters& p) {
  std::string out;
  append_parameter(out, kMaxIdleTimeout, p.max_idle_timeout_ms);
  append_parameter(out, kInitialMaxData, p.initial_max_data);
  append_parameter(out, kInitialMaxStreamDataBidiLocal, p.initial_max_stream_data_bidi_local);
  append_parameter(out, kInitialMaxStreamDataBidiRemote, p.initial_max_stream_data_bidi_remote);
  append_parameter(out, kInitialMaxStreamsBidi, p.initial_max_streams_bidi);
  return out;
}

// Empty input gives the defaults, every field 0, and so does a parameter left out.
std::optional<TransportParameters> decode_transport_parameters(std::string_view bytes) {
  TransportParameters p;
  std::set<std::uint64_t> seen;
  FrameCursor c(bytes);
  while (c.position() < bytes.size()) {
    std::uint64_t id = 0;
    std::uint64_t length = 0;
    std::string_view value_bytes;
    if (!c.next(id) || !c.next(length) || !c.take(length, value_bytes)) return std::nullopt;
    // Ids we do not use are recorded too, so repeating one of those also fails.
    if (!seen.insert(id).second) return std::nullopt;
    std::uint64_t* field = nullptr;
    switch (id) {
      case kMaxIdleTimeout: field = &p.max_idle_timeout_ms; break;
      case kInitialMaxData: field = &p.initial_max_data; break;
      case kInitialMaxStreamDataBidiLocal: field = &p.initial_max_stream_data_bidi_local; break;
      case kInitialMaxStreamDataBidiRemote: field = &p.initial_max_stream_data_bidi_remote; break;
      case kInitialMaxStreamsBidi: field = &p.initial_max_streams_bidi; break;
      // This continues the while loop, past the varint check below: an unused parameter's value
      // may be any bytes.
      default: continue;  // a parameter we do not use
    }
    auto v = read_varint(value_bytes);
    // The varint must fill the value exactly. Length 2 with bytes 05 00 fails, as 05 alone is a
    // whole varint.
    if (!v || v->size != value_bytes.size()) return std::nullopt;
    *field = v->value;
  }
  return p;
}

}  // namespace sorvani::p2p
