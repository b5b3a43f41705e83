// Reads arbitrary bytes as a peer's stream reads them: frame after frame
// until one is incomplete or refused, each complete frame written again
// and read back to the same fields, and transport parameters decoded and
// encoded back to the same values. A frame never claims more bytes than
// it was given, and never more data than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/p2p/frames.h"

namespace {

using namespace sorvani::p2p;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint64_t kMaxData = 4096;

bool same_fields(const Frame& a, const Frame& b) {
  return a.type == b.type && a.stream_id == b.stream_id && a.offset == b.offset && a.value == b.value &&
         a.code == b.code && a.final_size == b.final_size && a.frame_type == b.frame_type && a.fin == b.fin &&
         a.data == b.data;
}

bool same_parameters(const TransportParameters& a, const TransportParameters& b) {
  return a.max_idle_timeout_ms == b.max_idle_timeout_ms && a.initial_max_data == b.initial_max_data &&
         a.initial_max_stream_data_bidi_local == b.initial_max_stream_data_bidi_local &&
         a.initial_max_stream_data_bidi_remote == b.initial_max_stream_data_bidi_remote &&
         a.initial_max_streams_bidi == b.initial_max_streams_bidi;
}

void check_frame(const Frame& frame) {
  check(frame.data.size() <= kMaxData);
  std::string again;
  append_frame(again, frame);
  const FrameRead reread = read_frame(again, kMaxData);
  check(reread.status == ReadStatus::complete && reread.size == again.size());
  check(same_fields(reread.frame, frame));
  if (frame.type == FrameType::transport_parameters) {
    if (const auto parameters = decode_transport_parameters(frame.data)) {
      const auto back = decode_transport_parameters(encode_transport_parameters(*parameters));
      check(back && same_parameters(*back, *parameters));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const FrameRead read = read_frame(bytes.substr(at), kMaxData);
    if (read.status != ReadStatus::complete) break;
    check(read.size > 0 && read.size <= bytes.size() - at);
    check_frame(read.frame);
    at += read.size;
  }
  // The whole input as parameters, and its first varint written back.
  if (const auto parameters = decode_transport_parameters(bytes)) {
    const auto back = decode_transport_parameters(encode_transport_parameters(*parameters));
    check(back && same_parameters(*back, *parameters));
  }
  if (const auto varint = read_varint(bytes)) {
    std::string again;
    append_varint(again, varint->value);
    const auto reread = read_varint(again);
    check(reread && reread->value == varint->value && reread->size <= varint->size);
  }
  return 0;
}
