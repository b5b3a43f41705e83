#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "base/p2p/frames.h"
#include "support/text_cases.h"

namespace sorvani::p2p {
namespace {

std::string frames_test_bytes_of_hex(std::string_view text) {
  std::string out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<char>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::string frames_test_hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

SORVANI_TEXT_CASES(P2pVarint, "tests/base/p2p/cases/varint",
                   [](const sorvani::testing::TextCase& c) {
                     std::string bytes = frames_test_bytes_of_hex(c.text("bytes"));
                     auto v = read_varint(bytes);
                     if (!v || v->size != bytes.size()) {
                       return sorvani::testing::Outputs{{"value", "incomplete\n"},
                                                        {"shortest", "incomplete\n"}};
                     }
                     std::string shortest;
                     append_varint(shortest, v->value);
                     return sorvani::testing::Outputs{
                         {"value", std::to_string(v->value) + "\n"},
                         {"shortest", frames_test_hex_of(shortest) + "\n"}};
                   });

// Every kind of frame we send reads back as written, and every cut of its
// bytes short of the end reads as incomplete (never as another frame).
TEST(P2pFrames, EachFrameReadsBackAndNoPrefixPassesForOne) {
  std::string reason = "no live set here";
  std::string payload(300, 'x');
  std::string params = encode_transport_parameters({60000, 1 << 20, 1 << 18, 1 << 18, 64});
  auto frame = [](FrameType type) {
    Frame f;
    f.type = type;
    return f;
  };
  std::vector<Frame> frames;
  Frame s = frame(FrameType::stream);
  s.stream_id = 4;
  s.offset = 70000;
  s.fin = true;
  s.data = payload;
  frames.push_back(s);
  s.offset = 0;
  s.fin = false;
  s.data = "";
  frames.push_back(s);
  Frame r = frame(FrameType::reset_stream);
  r.stream_id = 9;
  r.code = 16;
  r.final_size = 123456;
  frames.push_back(r);
  Frame stop = frame(FrameType::stop_sending);
  stop.stream_id = 8;
  stop.code = 3;
  frames.push_back(stop);
  Frame md = frame(FrameType::max_data);
  md.value = kMaxVarint;
  frames.push_back(md);
  Frame msd = frame(FrameType::max_stream_data);
  msd.stream_id = 1;
  msd.value = 1 << 20;
  frames.push_back(msd);
  Frame ms = frame(FrameType::max_streams_bidi);
  ms.value = 65;
  frames.push_back(ms);
  Frame app = frame(FrameType::application_close);
  app.code = 1;
  app.data = reason;
  frames.push_back(app);
  Frame tc = frame(FrameType::connection_close);
  tc.code = 7;
  tc.frame_type = 8;
  tc.data = "frame too large";
  frames.push_back(tc);
  Frame tp = frame(FrameType::transport_parameters);
  tp.data = params;
  frames.push_back(tp);
  frames.push_back(frame(FrameType::ping));

  for (const Frame& f : frames) {
    std::string bytes;
    append_frame(bytes, f);
    FrameRead read = read_frame(bytes, 1 << 16);
    ASSERT_EQ(read.status, ReadStatus::complete) << frames_test_hex_of(bytes);
    EXPECT_EQ(read.size, bytes.size());
    EXPECT_EQ(read.frame.type, f.type);
    EXPECT_EQ(read.frame.stream_id, f.stream_id);
    EXPECT_EQ(read.frame.offset, f.offset);
    EXPECT_EQ(read.frame.value, f.value);
    EXPECT_EQ(read.frame.code, f.code);
    EXPECT_EQ(read.frame.final_size, f.final_size);
    EXPECT_EQ(read.frame.frame_type, f.frame_type);
    EXPECT_EQ(read.frame.fin, f.fin);
    EXPECT_EQ(read.frame.data, f.data);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      EXPECT_EQ(read_frame(std::string_view(bytes).substr(0, cut), 1 << 16).status,
                ReadStatus::incomplete)
          << "cut at " << cut << " of " << frames_test_hex_of(bytes);
    }
  }
}

// The first bytes on the wire mark the framing, as the draft's type does.
TEST(P2pFrames, TransportParametersStartWithTheirMarker) {
  Frame f;
  f.type = FrameType::transport_parameters;
  std::string bytes;
  append_frame(bytes, f);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\xffQS0\r\n\r\n", 8));
  auto back = decode_transport_parameters(
      encode_transport_parameters({1, 2, 3, 4, 5}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->max_idle_timeout_ms, 1u);
  EXPECT_EQ(back->initial_max_data, 2u);
  EXPECT_EQ(back->initial_max_stream_data_bidi_local, 3u);
  EXPECT_EQ(back->initial_max_stream_data_bidi_remote, 4u);
  EXPECT_EQ(back->initial_max_streams_bidi, 5u);
}

// What a peer may not make us take: a frame larger than the limit is
// refused from its length alone, before its bytes arrive; frames we do not
// speak, and STREAM frames that do not say their length, are malformed.
TEST(P2pFrames, OversizedUnknownAndUnboundedFramesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    ReadStatus status;
  };
  std::string big_stream;
  append_varint(big_stream, 0x0a);  // STREAM with LEN
  append_varint(big_stream, 0);
  append_varint(big_stream, 1 << 20);  // a megabyte announced, none sent
  std::string big_reason;
  append_varint(big_reason, 0x1d);
  append_varint(big_reason, 0);
  append_varint(big_reason, 100000);
  const std::vector<Case> cases = {
      {"a stream frame beyond the limit", big_stream, ReadStatus::too_large},
      {"a close reason beyond the limit", big_reason, ReadStatus::too_large},
      {"a stream frame without its length", std::string("\x08\x00hello", 7),
       ReadStatus::malformed},
      {"an ACK frame", std::string("\x02\x00\x00\x00\x00", 5), ReadStatus::malformed},
      {"a CRYPTO frame", std::string("\x06\x00\x00", 3), ReadStatus::malformed},
      {"an unknown type", std::string("\x40\x30", 2), ReadStatus::malformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_frame(c.bytes, 64 * 1024).status, c.status) << c.name;
  }
  EXPECT_FALSE(decode_transport_parameters(std::string("\x04\x01\x05\x04\x01\x06", 6)))
      << "a parameter given twice";
}

}  // namespace
}  // namespace sorvani::p2p
