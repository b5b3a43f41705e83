// A WAV file from outside the studio, at a sample rate no file can mean,
// on every route that takes one in: the reference, a set's track, an
// example, and an import's stems and reference. Each route reads it with
// the readers every later use goes through and answers with their words,
// so none keeps a file that its renders, players or measurements cannot
// take.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "lunvik/live/set_store.h"
#include "records/live_set.h"
#include "studio_harness.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::server {
namespace {

namespace stdfs = std::filesystem;
using sorvani::testing::TempFolder;
using testing::call;
using testing::json_headers;
using testing::Reply;
using testing::Studio;
using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void append(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }

// A plain PCM WAV file: its format chunk as consistent as the rate lets it
// be, then `frames` frames of a quiet tone.
Bytes pcm_wav(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::size_t frames) {
  const std::uint32_t block = channels * bits / 8u;
  Bytes data;
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = 0.1 * std::sin(0.05 * static_cast<double>(i));
    for (std::uint16_t c = 0; c < channels; ++c) {
      if (bits == 8) data.push_back(static_cast<unsigned char>(128 + std::lround(127 * v)));
      else put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(32767 * v))));
    }
  }
  Bytes b;
  append(b, "RIFF");
  put32(b, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()));
  append(b, "WAVEfmt ");
  put32(b, 16);
  put16(b, 1);
  put16(b, channels);
  put32(b, rate);
  put32(b, block * rate);
  put16(b, block);
  put16(b, bits);
  append(b, "data");
  put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// "--- file": "<rate> Hz, <channels> channels, <bits> bits, <frames> frames".
Bytes case_file(const std::string& described) {
  std::uint64_t rate = 0;
  unsigned channels = 0, bits = 0;
  std::size_t frames = 0;
  EXPECT_EQ(std::sscanf(described.c_str(), "%lu Hz, %u channels, %u bits, %zu frames", &rate, &channels, &bits,
                        &frames),
            4)
      << described;
  return pcm_wav(static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels),
                 static_cast<std::uint16_t>(bits), frames);
}

stdfs::path tone(const stdfs::path& file) {
  EXPECT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", file.string(), "synth", "1",
                                     "sine", "220", "vol", "0.3"}));
  return file;
}

std::string shown(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "{dir}");
  return text;
}

// A refusal as the route words it; a track or an example taken as the rate
// it is kept at (their replies hold the whole set, or the example's notes).
std::string answer(const Reply& reply, const std::string& dir, const char* kept = nullptr) {
  if (reply.status == 200 && kept) {
    auto body = json::parse_value(reply.body);
    if (!body) return "200 " + reply.body + "\n";
    json::Value value = body.value();
    if (std::string_view(kept) == "track") value = value["tracks"].as_array().at(0);
    return "200 kept at " + std::to_string(static_cast<std::uint64_t>(value["sample_rate"].as_number())) + " Hz\n";
  }
  return std::to_string(reply.status) + " " + shown(reply.body, dir) + "\n";
}

std::string import_body(const std::string& name, const stdfs::path& folder, const std::string& extra = "") {
  json::Value::Object o;
  o.emplace("name", json::Value(name));
  o.emplace("folder", json::Value(folder.string()));
  std::string text = json::write_value_compact(json::Value(std::move(o)));
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text;
}

// The file posted as a project's reference, added to an open set, uploaded
// as an example, imported as a folder's one stem, and imported as the
// reference beside a good stem; each reply as the route gave it.
SORVANI_TEXT_CASES(OutsideRates, "tests/server/studio/cases/outside_rates", [](const testing::TextCase& c) {
  TempFolder files;
  Studio studio;
  studio.open_directly("song", *testing::sample_session("song"));
  const std::string dir = files.path().string();
  const Bytes bytes = case_file(c.lines("file").at(0));
  const stdfs::path file = files / "outside.wav";
  sorvani::testing::write_bytes(file, bytes);

  const Reply reference = call(studio.port(), "POST", "/api/app/reference", json_headers(),
                               R"({"file":")" + file.string() + R"("})");

  auto& sets = studio.state().subsystems.get<live::SetStore>();
  EXPECT_TRUE(sets.create_blocking("demo"));
  const Reply track = call(studio.port(), "POST", "/api/app/set/tracks", json_headers(),
                           R"({"path":")" + file.string() + R"("})");

  const Reply example = call(studio.port(), "POST", "/api/app/examples?name=outside.wav",
                             sorvani::testing::bearer() + "Content-Type: application/octet-stream\r\n",
                             std::string(bytes.begin(), bytes.end()));

  const stdfs::path alone = files / "alone";
  stdfs::create_directories(alone);
  sorvani::testing::write_bytes(alone / "Outside.wav", bytes);
  const Reply stem = call(studio.port(), "POST", "/api/app/projects/import", json_headers(),
                          import_body("alone", alone));

  const stdfs::path beside = files / "beside";
  stdfs::create_directories(beside);
  tone(beside / "Keys.wav");
  sorvani::testing::write_bytes(beside / "Master.wav", bytes);
  const Reply master = call(studio.port(), "POST", "/api/app/projects/import", json_headers(),
                            import_body("beside", beside, R"("reference":"Master")"));

  return testing::Outputs{{"reference", answer(reference, dir)},
                          {"set track", answer(track, dir, "track")},
                          {"example", answer(example, dir, "example")},
                          {"import stem", answer(stem, dir)},
                          {"import reference", answer(master, dir)}};
});

}  // namespace
}  // namespace sorvani::server
