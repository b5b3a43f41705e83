#pragma once
// QUIC v1 variable-length integers and the frames a peer connection
// exchanges over its TLS byte stream. There are no packets: frames follow
// one another on the stream, and each side's first frame carries its
// transport parameters. Every frame that holds bytes says how many, so the
// reader knows where the next one starts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvani::p2p {

inline constexpr std::uint64_t kMaxVarint = (std::uint64_t{1} << 62) - 1;

// Appends `value` (at most kMaxVarint) in its shortest encoding.
void append_varint(std::string& out, std::uint64_t value);

struct Varint {
  std::uint64_t value = 0;
  std::size_t size = 0;  // bytes it took
};
// The varint at the start of `bytes`; none when they end before it does.
std::optional<Varint> read_varint(std::string_view bytes);

enum class FrameType : std::uint64_t {
  padding = 0x00,
  ping = 0x01,
  reset_stream = 0x04,
  stop_sending = 0x05,
  stream = 0x08,  // 0x08 to 0x0f: with the OFF, LEN and FIN bits
  max_data = 0x10,
  max_stream_data = 0x11,
  max_streams_bidi = 0x12,
  max_streams_uni = 0x13,
  data_blocked = 0x14,
  stream_data_blocked = 0x15,
  streams_blocked_bidi = 0x16,
  streams_blocked_uni = 0x17,
  connection_close = 0x1c,  // a transport error
  application_close = 0x1d,
  // Each side's first frame: its transport parameters (the eight bytes
  // "\xffQS0\r\n\r\n" on the wire).
  transport_parameters = 0x3f5153300d0a0d0aULL,
};

// Transport error codes (RFC 9000 section 20.1) that we send.
enum class TransportError : std::uint64_t {
  no_error = 0x00,
  internal_error = 0x01,
  connection_refused = 0x02,
  flow_control_error = 0x03,
  stream_limit_error = 0x04,
  stream_state_error = 0x05,
  final_size_error = 0x06,
  frame_encoding_error = 0x07,
  transport_parameter_error = 0x08,
  protocol_violation = 0x0a,
};

// One frame, its fields by frame type:
//   stream:               stream_id, offset, fin, data
//   reset_stream:         stream_id, code, final_size
//   stop_sending:         stream_id, code
//   max_data, max_streams_*, data_blocked, streams_blocked_*: value
//   max_stream_data, stream_data_blocked: stream_id, value
//   connection_close:     code, frame_type, data (the reason)
//   application_close:    code, data (the reason)
//   transport_parameters: data (the encoded parameters)
// `data` points into the bytes the frame was read from.
struct Frame {
  FrameType type = FrameType::padding;
  std::uint64_t stream_id = 0;
  std::uint64_t offset = 0;
  std::uint64_t value = 0;
  std::uint64_t code = 0;
  std::uint64_t final_size = 0;
  std::uint64_t frame_type = 0;
  bool fin = false;
  std::string_view data;
};

// Appends the frame's encoding (a STREAM frame always with its length, and
// its offset when not 0).
void append_frame(std::string& out, const Frame& frame);

// Appends what comes before a STREAM frame's `length` bytes of data, so a
// sender can copy the data straight after it (append_frame's encoding).
void append_stream_frame_head(std::string& out, std::uint64_t stream_id, std::uint64_t offset,
                              std::uint64_t length, bool fin);

enum class ReadStatus {
  complete,    // `frame` and `size` are set
  incomplete,  // the bytes end inside the frame: read more
  malformed,   // not a frame we take (unknown type, a STREAM frame without
               // its length, a value out of range)
  too_large,   // it would hold more than the limit allows
};

struct FrameRead {
  ReadStatus status = ReadStatus::incomplete;
  Frame frame;
  std::size_t size = 0;
};

// Reads the frame at the start of `bytes`. A frame whose data (stream data,
// reason, parameters) is longer than `max_data` is too_large as soon as its
// length is known, before its bytes have come.
FrameRead read_frame(std::string_view bytes, std::uint64_t max_data);

// The transport parameters we send and read (RFC 9000 section 18.2); others
// are skipped when read.
struct TransportParameters {
  std::uint64_t max_idle_timeout_ms = 0;
  std::uint64_t initial_max_data = 0;
  std::uint64_t initial_max_stream_data_bidi_local = 0;
  std::uint64_t initial_max_stream_data_bidi_remote = 0;
  std::uint64_t initial_max_streams_bidi = 0;
};

std::string encode_transport_parameters(const TransportParameters& parameters);
// None when the bytes do not read as parameters, or one repeats.
std::optional<TransportParameters> decode_transport_parameters(std::string_view bytes);

}  // namespace sorvani::p2p
