// The reference route on the studio over real sockets: a file is taken as
// the session's reference only when the readers every later use goes
// through take it (the WAV reader's header, a measurement of all its
// samples), with their texts when they refuse it; a refused file leaves the
// reference it would have replaced, measured as before.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::render {
namespace {

namespace stdfs = std::filesystem;
using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void append(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes chunk(const char* id, const Bytes& body, std::int64_t declared = -1) {
  Bytes b;
  append(b, id);
  put32(b, declared >= 0 ? static_cast<std::uint32_t>(declared) : static_cast<std::uint32_t>(body.size()));
  append(b, body);
  if (body.size() % 2 == 1) b.push_back(0);
  return b;
}

// A format chunk as a writer that did its sums in 32 bits would make it.
Bytes fmt_body(std::uint16_t tag, std::uint32_t channels, std::uint32_t rate, std::uint16_t bits) {
  const std::uint32_t block = channels * bits / 8;
  Bytes b;
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, block * rate);
  put16(b, block);
  put16(b, bits);
  return b;
}

Bytes extensible_tail(std::uint16_t cb_size, std::uint16_t sub_format) {
  Bytes b;
  put16(b, cb_size);
  put16(b, 32);
  put32(b, 3);
  put16(b, sub_format);
  const unsigned char guid[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  b.insert(b.end(), guid, guid + 14);
  return b;
}

Bytes riff(const std::vector<Bytes>& chunks, const char* tag = "RIFF", std::int64_t declared = -1) {
  Bytes inner;
  append(inner, "WAVE");
  for (const Bytes& c : chunks) append(inner, c);
  Bytes b;
  append(b, tag);
  put32(b, declared >= 0 ? static_cast<std::uint32_t>(declared) : static_cast<std::uint32_t>(inner.size()));
  append(b, inner);
  return b;
}

Bytes floats(std::size_t count, float value) {
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put32(b, bits);
  }
  return b;
}

// A second of a quiet 16-bit stereo tone at 48 kHz: the samples a header
// that reads is followed by.
Bytes tone16(std::size_t frames = 48000) {
  Bytes b;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(3000.0 * std::sin(0.0576 * static_cast<double>(i)));
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v));
  }
  return b;
}

// The file a case names ("--- file"), written at `path`: a kind of WAV
// file as the producer met it, or a neighbour of one.
void write_case_file(const std::string& kind, const stdfs::path& path) {
  const auto write = [&](const Bytes& bytes) { testing::write_bytes(path, bytes); };
  if (kind == "a header and no samples") {
    write(riff({chunk("fmt ", fmt_body(1, 2, 48000, 16)), chunk("data", {})}));
  } else if (kind == "a header promising samples that are not there") {
    write(riff({chunk("fmt ", fmt_body(1, 2, 48000, 16)), chunk("data", {}, 192000)}));
  } else if (kind == "65535 channels") {
    write(riff({chunk("fmt ", fmt_body(1, 65535, 48000, 16)), chunk("data", tone16(100))}));
  } else if (kind == "a rate of 4 GHz") {
    write(riff({chunk("fmt ", fmt_body(1, 2, 4000000000u, 16)), chunk("data", tone16())}));
  } else if (kind == "64-bit integers") {
    write(riff({chunk("fmt ", fmt_body(1, 2, 48000, 64)), chunk("data", Bytes(16 * 4800, 0))}));
  } else if (kind == "an extensible header of the wrong size") {
    Bytes fmt = fmt_body(0xFFFE, 2, 48000, 32);
    append(fmt, extensible_tail(20, 3));
    write(riff({chunk("fmt ", fmt), chunk("data", floats(9600, 0.1f))}));
  } else if (kind == "an extensible header of an unknown sub-format") {
    Bytes fmt = fmt_body(0xFFFE, 2, 48000, 32);
    append(fmt, extensible_tail(22, 0x55));
    write(riff({chunk("fmt ", fmt), chunk("data", floats(9600, 0.1f))}));
  } else if (kind == "an RF64 file whose sizes were never filled in") {
    write(riff({chunk("ds64", Bytes(28, 0)), chunk("fmt ", fmt_body(1, 2, 48000, 16)),
                chunk("data", tone16(), 0xFFFFFFFF)},
               "RF64", 0xFFFFFFFF));
  } else if (kind == "floats that are all NaN") {
    write(riff({chunk("fmt ", fmt_body(3, 2, 48000, 32)), chunk("data", floats(96000, std::nanf("")))}));
  } else if (kind == "floats with one infinity") {
    Bytes data = floats(96000, 0.1f);
    const Bytes inf = floats(1, std::numeric_limits<float>::infinity());
    std::copy(inf.begin(), inf.end(), data.begin() + 4 * 5001);
    write(riff({chunk("fmt ", fmt_body(3, 2, 48000, 32)), chunk("data", data)}));
  } else if (kind == "floats just past +60 dBFS") {
    write(riff({chunk("fmt ", fmt_body(3, 2, 48000, 32)), chunk("data", floats(96000, 1000.5f))}));
  } else if (kind == "floats held at the largest float") {
    write(riff({chunk("fmt ", fmt_body(3, 2, 48000, 32)), chunk("data", floats(96000, 3.4028235e38f))}));
  } else if (kind == "floats at +6 dBFS") {
    write(riff({chunk("fmt ", fmt_body(3, 2, 48000, 32)), chunk("data", floats(96000, 2.0f))}));
  } else if (kind == "text") {
    testing::write_text(path, "not audio\n");
  } else if (kind == "a FIFO") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  } else if (kind == "a folder") {
    stdfs::create_directories(path);
  } else if (kind == "nothing") {
  } else if (kind == "sox 24-bit") {
    ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "24", path.string(), "synth", "2", "sine", "300", "vol", "0.2"}));
  } else if (kind == "sox mono 8-bit") {
    ASSERT_TRUE(testing::sox({"-n", "-r", "22050", "-c", "1", "-b", "8", path.string(), "synth", "2", "pinknoise", "vol", "0.2"}));
  } else {
    ADD_FAILURE() << "no file kind " << kind;
  }
}

std::string shown(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "{dir}");
  return text;
}

// "--- file": the kind of file posted as the reference (named new.wav),
// after a good reference (good.wav, three seconds of pink noise) was set and
// measured. "reply": the post's status and body; "reference": the
// reference's file and its measurement count as the next read answers it.
SORVANI_TEXT_CASES(ReferenceFiles, "tests/daw/render/routes/cases/reference", [](const testing::TextCase& c) {
  testing::TempFolder files;
  testing::TestStudio studio;
  studio.open_directly("song", *testing::sample_session("song"));
  const std::string dir = files.path().string();
  const stdfs::path good = files / "good.wav";
  EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "2", good.string(), "synth", "3", "pinknoise", "vol", "0.3"}));
  const auto post = [&](const stdfs::path& file) {
    return testing::call(studio.port(), "POST", "/api/app/reference", testing::json_headers(),
                         R"({"file":")" + file.string() + R"("})");
  };
  EXPECT_EQ(post(good).status, 200);
  const stdfs::path candidate = files / "new.wav";
  write_case_file(c.lines("file").at(0), candidate);
  const testing::HttpReply reply = post(candidate);
  const testing::HttpReply read = testing::call(studio.port(), "GET", "/api/app/reference", testing::bearer());
  EXPECT_EQ(read.status, 200);
  auto answered = json::parse_value(read.body);
  std::string reference = "none";
  if (answered && !answered.value()["reference"].is_null()) {
    reference = shown(answered.value()["reference"]["file"].as_string(), dir) + " with " +
                std::to_string(answered.value()["measurements"].as_array().size()) + " measurements";
  }
  return testing::Outputs{{"reply", std::to_string(reply.status) + " " + shown(reply.body, dir) + "\n"},
                          {"reference", reference + "\n"}};
});

}  // namespace
}  // namespace sorvani::render
