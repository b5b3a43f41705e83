// What decoding does when the input is hostile or the disk fails: a read
// error is a failure, never a short success, and a file that decodes to more
// audio than a producer ever measures is refused while it is read. The
// cases are in cases/faults.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daw/audio/decode.h"
#include "daw/audio/wav.h"
#include "base/fs/fs.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::audio {
namespace {

using testing::Outputs;
using testing::TempFolder;
using testing::TextCase;

// A file whose reads fail with an I/O error once `good_bytes` have been read,
// as a failing disk or a dropped network share does.
class FailingSource final : public audio::ByteSource {
 public:
  FailingSource(const std::string& path, std::int64_t good_bytes)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), good_bytes_(good_bytes) {
    size_ = ::lseek(fd_, 0, SEEK_END);
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~FailingSource() override { ::close(fd_); }

  long read(unsigned char* into, std::size_t size) override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at >= good_bytes_) return -EIO;
    const std::size_t allowed = std::min<std::size_t>(size, static_cast<std::size_t>(good_bytes_ - at));
    return static_cast<long>(::read(fd_, into, allowed));
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return at < 0 ? -errno : at;
  }
  std::int64_t size() const override { return size_; }

 private:
  int fd_;
  std::int64_t good_bytes_;
  std::int64_t size_ = 0;
};

// Reads a stream to its end; the frames read, or the error that ended it.
Result<std::uint64_t> read_to_end(audio::BlockReader& reader) {
  std::vector<std::vector<float>> buffers(reader.channels(), std::vector<float>(4096));
  std::vector<float*> out;
  for (auto& buffer : buffers) out.push_back(buffer.data());
  std::uint64_t frames = 0;
  for (;;) {
    auto got = reader.read(out, 4096);
    if (!got) return std::move(got).error();
    if (*got == 0) return frames;
    frames += *got;
  }
}

// The files the cases name, made once: three seconds of a tone as WAV, FLAC
// and MP3, and silence at 10 Hz just under and just over six hours (216 000
// frames; the bound is time at the file's own rate, whatever the codec).
std::string fixture(const std::string& name) {
  static TempFolder dir;
  const std::string path = dir.file(name);
  if (std::filesystem::exists(path)) return path;
  const std::string wav = dir.file("tone.wav");
  if (!std::filesystem::exists(wav)) {
    EXPECT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "440"}));
  }
  if (name == "tone.flac") {
    EXPECT_TRUE(testing::sox({wav, path}));
  }
  if (name == "tone.mp3") {
    EXPECT_TRUE(testing::ffmpeg({"-i", wav, "-c:a", "libmp3lame", path}));
  }
  if (name == "under-six-hours.wav") {
    EXPECT_TRUE(write_wav_file(path, 10, std::vector<float>(2 * 215999)).ok());
  }
  if (name == "over-six-hours.wav") {
    EXPECT_TRUE(write_wav_file(path, 10, std::vector<float>(2 * 216001)).ok());
  }
  EXPECT_TRUE(std::filesystem::exists(path)) << "no fixture named " << name;
  return path;
}

// Each case decodes a file to its end, optionally from a disk whose reads
// fail halfway, and says how it ended.
SORVANI_TEXT_CASES(DecodeFaults, "tests/daw/audio/cases/faults", [](const TextCase& c) {
  const std::string path = fixture(c.lines("file").at(0));
  Result<std::unique_ptr<audio::DecodedStream>> stream = Error("not opened");
  if (c.find("reads fail") != nullptr) {
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    EXPECT_EQ(c.text("reads fail"), "halfway\n");
    stream = audio::DecodedStream::open(std::make_unique<FailingSource>(path, size / 2), path);
  } else {
    stream = audio::DecodedStream::open(path);
  }
  if (!stream) return Outputs{{"result", "refused at opening: " + stream.error().message + "\n"}};
  auto frames = read_to_end(**stream);
  if (!frames) return Outputs{{"result", "failed: " + frames.error().message + "\n"}};
  return Outputs{{"result", "read " + std::to_string(*frames) + " frames\n"}};
});

// A FIFO left under an audio file's name is refused at once, by the decoder
// and by the WAV reader alike, instead of waiting for a writer forever.
TEST(DecodeFifo, AFifoUnderAnAudioNameIsRefusedNotWaitedOn) {
  TempFolder dir;
  for (const char* name : {"stem.flac", "stem.wav"}) {
    SCOPED_TRACE(name);
    testing::Fifo fifo(dir / name);
    auto stream = audio::DecodedStream::open(fifo.path().string());
    ASSERT_FALSE(stream.ok());
    EXPECT_NE(stream.error().message.find(fs::kNotARegularFile), std::string::npos)
        << stream.error().message;
    auto wav = WavReader::open(fifo.path().string());
    ASSERT_FALSE(wav.ok());
    EXPECT_NE(wav.error().message.find(fs::kNotARegularFile), std::string::npos) << wav.error().message;
    EXPECT_FALSE(fifo.had_to_release()) << "a reader waited on the FIFO";
  }
}

}  // namespace
}  // namespace sorvani::audio
