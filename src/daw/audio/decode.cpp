#include "daw/audio/decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/fs/fs.h"
#include "daw/audio/wav.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

namespace sorvani::audio {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// The readers we accept, by FFmpeg's demuxer names. AIFF and everything
// else that FFmpeg could read stays refused.
constexpr std::array<std::string_view, 7> kAllowedReaders = {
    "wav", "flac", "mp3", "aac", "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "ogg"};

bool allowed_decoder(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_VORBIS:
      return true;
    default:
      return false;
  }
}

void init_platform_once() {
  static std::once_flag once;
  // FFmpeg must never print to the console: failures come back as values.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The file as the decoder's byte source.
class FileSource final : public audio::ByteSource {
 public:
  FileSource(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }

  long read(unsigned char* into, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, into, size);
      if (got < 0 && errno == EINTR) continue;
      return got < 0 ? -errno : static_cast<long>(got);
    }
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return at < 0 ? -errno : static_cast<std::int64_t>(at);
  }
  std::int64_t size() const override { return size_; }

 private:
  int fd_;
  std::int64_t size_;
};

int read_source(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<audio::ByteSource*>(opaque);
  const long got = source->read(buffer, static_cast<std::size_t>(size));
  if (got < 0) return AVERROR(static_cast<int>(-got));
  if (got == 0) return AVERROR_EOF;
  return static_cast<int>(got);
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<audio::ByteSource*>(opaque);
  if (whence & AVSEEK_SIZE) return source->size();
  const std::int64_t at = source->seek(offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(static_cast<int>(-at)) : at;
}

// Demuxers may ask to open further files (external references of MOV,
// for one); the decoder reads exactly the file it was given.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

template <class T>
T load(const std::uint8_t* data, std::size_t index) {
  T value;
  std::memcpy(&value, data + index * sizeof(T), sizeof(T));
  return value;
}

// Copies `count` frames from `from` on of a decoded buffer into planar float
// channels at `at`, converting each sample.
template <class Sample, class Convert>
void copy_frames(const AVFrame& frame, bool planar, std::size_t from, std::size_t count,
                 std::span<float* const> out, std::size_t at, Convert convert) {
  const std::size_t channels = out.size();
  for (std::size_t c = 0; c < channels; ++c) {
    float* to = out[c] + at;
    if (planar) {
      const std::uint8_t* data = frame.extended_data[c];
      for (std::size_t i = 0; i < count; ++i) to[i] = convert(load<Sample>(data, from + i));
    } else {
      const std::uint8_t* data = frame.extended_data[0];
      for (std::size_t i = 0; i < count; ++i) to[i] = convert(load<Sample>(data, (from + i) * channels + c));
    }
  }
}

bool convert_frames(const AVFrame& frame, std::size_t from, std::size_t count,
                    std::span<float* const> out, std::size_t at) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      copy_frames<std::uint8_t>(frame, planar, from, count, out, at,
                                [](std::uint8_t x) { return static_cast<float>(x / 128.0 - 1.0); });
      return true;
    case AV_SAMPLE_FMT_S16:
      copy_frames<std::int16_t>(frame, planar, from, count, out, at,
                                [](std::int16_t x) { return static_cast<float>(x / 32768.0); });
      return true;
    case AV_SAMPLE_FMT_S32:
      copy_frames<std::int32_t>(frame, planar, from, count, out, at,
                                [](std::int32_t x) { return static_cast<float>(x / 2147483648.0); });
      return true;
    case AV_SAMPLE_FMT_S64:
      copy_frames<std::int64_t>(frame, planar, from, count, out, at, [](std::int64_t x) {
        return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0);
      });
      return true;
    case AV_SAMPLE_FMT_FLT:
      copy_frames<float>(frame, planar, from, count, out, at, [](float x) { return x; });
      return true;
    case AV_SAMPLE_FMT_DBL:
      copy_frames<double>(frame, planar, from, count, out, at,
                          [](double x) { return static_cast<float>(x); });
      return true;
    default:
      return false;
  }
}

}  // namespace

struct DecodedStream::State {
  std::unique_ptr<ByteSource> source;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;  // the decoded buffer being read

  int track = -1;
  std::uint32_t declared_rate = 0;
  std::uint16_t declared_channels = 0;
  // The layout of the first decoded buffer; a later buffer that differs
  // marks a change of the stream's parameters, which ends the stream.
  int rate = 0;
  int channels = 0;

  std::size_t frame_read = 0;     // frames of `frame` already delivered
  bool frame_loaded = false;
  bool flushed = false;          // the decoder was told the input ended
  bool ended = false;
  std::uint64_t delivered = 0;   // frames delivered so far
  std::uint64_t max_frames = 0;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

namespace {

using State = audio::DecodedStream::State;

Status open_container(const std::string& path, State& s) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return Error("reading: " + av_error_text(AVERROR(ENOMEM)));
  s.io = avio_alloc_context(buffer, kIoBufferBytes, 0, s.source.get(), read_source, nullptr, seek_source);
  if (s.io == nullptr) {
    av_free(buffer);
    return Error("reading: " + av_error_text(AVERROR(ENOMEM)));
  }
  const std::string ext = file_extension_hint(path);
  const std::string hint = ext.empty() ? std::string() : "hint." + ext;

  const AVInputFormat* reader = nullptr;
  int r = av_probe_input_buffer2(s.io, &reader, hint.c_str(), nullptr, 0, 0);
  if (r < 0) return Error("not a readable audio file: " + av_error_text(r));
  if (std::find(kAllowedReaders.begin(), kAllowedReaders.end(), std::string_view(reader->name)) ==
      kAllowedReaders.end())
    return Error(std::string("not a readable audio file: no reader for the ") + reader->name +
                 " format");

  s.format = avformat_alloc_context();
  if (s.format == nullptr) return Error("reading: " + av_error_text(AVERROR(ENOMEM)));
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s.format->io_open = refuse_nested_open;
  // No gapless trimming: an encoder's priming and trailing samples stay in
  // the output, so edit lists that would cut them are not applied.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "ignore_editlist", "1", 0);
  r = avformat_open_input(&s.format, hint.c_str(), reader, &options);
  av_dict_free(&options);
  if (r < 0) return Error("not a readable audio file: " + av_error_text(r));
  return {};
}

Status choose_track(State& s) {
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    const AVCodecParameters* par = s.format->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE) continue;
    s.track = static_cast<int>(i);
    s.declared_rate = par->sample_rate > 0 ? static_cast<std::uint32_t>(par->sample_rate) : 0;
    s.declared_channels = par->ch_layout.nb_channels > 0
                              ? static_cast<std::uint16_t>(std::min(par->ch_layout.nb_channels, 65535))
                              : 0;
    return {};
  }
  return Error("no audio track in the file");
}

Status open_decoder(State& s) {
  const AVStream* stream = s.format->streams[s.track];
  const AVCodecID id = stream->codecpar->codec_id;
  const AVCodec* decoder = allowed_decoder(id) ? avcodec_find_decoder(id) : nullptr;
  if (decoder == nullptr) return Error(std::string("no decoder: no decoder for ") + avcodec_get_name(id));
  s.codec = avcodec_alloc_context3(decoder);
  if (s.codec == nullptr) return Error("no decoder: " + av_error_text(AVERROR(ENOMEM)));
  int r = avcodec_parameters_to_context(s.codec, stream->codecpar);
  if (r >= 0) {
    s.codec->pkt_timebase = stream->time_base;
    // Leave the samples a stream asks to skip in the output (no gapless trimming).
    s.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    r = avcodec_open2(s.codec, decoder, nullptr);
  }
  if (r < 0) return Error("no decoder: " + av_error_text(r));
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (s.packet == nullptr || s.frame == nullptr) return Error("decoding: " + av_error_text(AVERROR(ENOMEM)));
  return {};
}

// A failure of the byte source itself, which the demuxer may have passed
// on as the end of the input.
std::optional<Error> read_failure(const State& s) {
  if (s.io != nullptr && s.io->error < 0 && s.io->error != AVERROR_EOF)
    return Error("reading: " + av_error_text(s.io->error));
  return std::nullopt;
}

enum class Feed { sent, end };

// Hands the decoder the next packet of the track, or tells it the input ended.
Result<Feed> feed_decoder(State& s) {
  for (;;) {
    const int r = av_read_frame(s.format, s.packet);
    if (r < 0) {
      // A read that failed is a failure, never a short file: the samples
      // before it are not returned as if they were the whole.
      if (auto failure = read_failure(s)) return std::move(*failure);
      // Input that ends, even inside a packet, is the end of the stream.
      if (r != AVERROR_EOF && !avio_feof(s.format->pb)) return Error("reading: " + av_error_text(r));
      return Feed::end;
    }
    if (s.packet->stream_index != s.track) {
      av_packet_unref(s.packet);
      continue;
    }
    // A chained stream that starts over with new headers ends what we read:
    // the decoder is not reset and nothing after the change is decoded.
    if (s.rate != 0 &&
        (av_packet_get_side_data(s.packet, AV_PKT_DATA_NEW_EXTRADATA, nullptr) != nullptr ||
         av_packet_get_side_data(s.packet, AV_PKT_DATA_PARAM_CHANGE, nullptr) != nullptr)) {
      av_packet_unref(s.packet);
      return Feed::end;
    }
    const int sent = avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
    // A packet the decoder rejects as malformed is skipped.
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))
      return Error("decoding: " + av_error_text(sent));
    return Feed::sent;
  }
}

// Loads the next decoded buffer of the track into `s.frame`; false when the
// stream has ended.
Result<bool> next_buffer(State& s) {
  av_frame_unref(s.frame);
  s.frame_loaded = false;
  int malformed = 0;
  while (!s.ended) {
    const int r = avcodec_receive_frame(s.codec, s.frame);
    if (r == 0) {
      if (s.frame->nb_samples <= 0 || s.frame->ch_layout.nb_channels <= 0) {
        av_frame_unref(s.frame);
        continue;
      }
      if (s.rate == 0) {
        s.rate = s.frame->sample_rate;
        s.channels = s.frame->ch_layout.nb_channels;
      } else if (s.frame->sample_rate != s.rate || s.frame->ch_layout.nb_channels != s.channels) {
        av_frame_unref(s.frame);
        s.ended = true;
        break;
      }
      s.frame_loaded = true;
      s.frame_read = 0;
      return true;
    }
    // A malformed packet is skipped; a decoder that only reports malformed
    // data is left to the next packet rather than asked forever.
    if (r == AVERROR_INVALIDDATA && ++malformed <= 64) continue;
    if (r == AVERROR_EOF) {
      s.ended = true;
      break;
    }
    if (r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) return Error("decoding: " + av_error_text(r));
    malformed = 0;
    if (s.flushed) {
      s.ended = true;
      break;
    }
    auto fed = feed_decoder(s);
    if (!fed) return std::move(fed).error();
    if (*fed == Feed::end) {
      // Whatever the decoder still holds comes out after the flush.
      s.flushed = true;
      if (avcodec_send_packet(s.codec, nullptr) < 0) s.ended = true;
    }
  }
  return false;
}

// The frames a stream may deliver at its rate. However high a file claims
// its rate to be, the bound stays absolute.
std::uint64_t frame_limit(std::uint32_t rate) {
  constexpr std::uint64_t kHighestCountedRate = 384000;
  return audio::kMaxDecodedSeconds * std::clamp<std::uint64_t>(rate, 1, kHighestCountedRate);
}

std::string too_long_message() {
  return "decoding: the file holds more than " + std::to_string(audio::kMaxDecodedSeconds / 3600) +
         " hours of audio; longer files are not read";
}

// A FIFO or a device under an audio file's name is refused rather than
// waited on.
Result<std::unique_ptr<audio::ByteSource>> open_file_source(const std::string& path) {
  auto file = fs::open_regular_file(path);
  if (!file) return Error(path + ": " + file.error().message);
  struct stat info {};
  if (::fstat(file.value().fd(), &info) != 0) return Error(path + ": " + fs::os_error_text(errno));
  const int fd = file.value().release();
  return std::unique_ptr<audio::ByteSource>(std::make_unique<FileSource>(fd, info.st_size));
}


}  // namespace


DecodedStream::DecodedStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecodedStream::~DecodedStream() = default;

Result<std::unique_ptr<DecodedStream>> DecodedStream::open(const std::string& path) {
  auto source = open_file_source(path);
  if (!source) return std::move(source).error();
  return open(std::move(*source), path);
}

Result<std::unique_ptr<DecodedStream>> DecodedStream::open(std::unique_ptr<ByteSource> source,
                                                           const std::string& name) {
  init_platform_once();
  if (source->size() == 0) return Error("not a readable audio file: the file is empty");
  auto state = std::make_unique<State>();
  state->source = std::move(source);
  if (auto st = open_container(name, *state); !st) return std::move(st).error();
  if (auto st = choose_track(*state); !st) return std::move(st).error();
  if (auto st = open_decoder(*state); !st) return std::move(st).error();
  // The decoder knows the rate and channels it produces (HE-AAC doubles the
  // rate its container states): decode up to the first audio to learn them.
  auto first = next_buffer(*state);
  if (!first) return std::move(first).error();
  const std::uint32_t rate = state->rate > 0 ? static_cast<std::uint32_t>(state->rate) : state->declared_rate;
  if (auto problem = file_sample_rate_problem(rate)) return std::move(*problem);
  state->max_frames = frame_limit(rate);
  return std::unique_ptr<DecodedStream>(new DecodedStream(std::move(state)));
}

std::uint32_t DecodedStream::sample_rate() const {
  if (state_->rate > 0) return static_cast<std::uint32_t>(state_->rate);
  return state_->declared_rate > 0 ? state_->declared_rate : 44100;
}

std::size_t DecodedStream::channels() const {
  if (state_->channels > 0) return static_cast<std::size_t>(state_->channels);
  return declared_channels();
}

std::uint16_t DecodedStream::declared_channels() const {
  if (state_->declared_channels > 0) return state_->declared_channels;
  if (state_->channels > 0) return static_cast<std::uint16_t>(std::min(state_->channels, 65535));
  return 2;
}

std::optional<double> DecodedStream::declared_seconds() const {
  const AVStream* stream = state_->format->streams[state_->track];
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.num > 0 &&
      stream->time_base.den > 0) {
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  const std::int64_t whole = state_->format->duration;
  if (whole != AV_NOPTS_VALUE && whole > 0) return static_cast<double>(whole) / AV_TIME_BASE;
  return std::nullopt;
}

Result<std::size_t> DecodedStream::read(std::span<float* const> out, std::size_t frames) {
  State& s = *state_;
  std::size_t done = 0;
  while (done < frames) {
    if (!s.frame_loaded) {
      auto loaded = next_buffer(s);
      if (!loaded) return std::move(loaded).error();
      if (!*loaded) break;
    }
    const std::size_t available = static_cast<std::size_t>(s.frame->nb_samples) - s.frame_read;
    const std::size_t n = std::min(available, frames - done);
    if (s.delivered + n > s.max_frames) return Error(too_long_message());
    if (!convert_frames(*s.frame, s.frame_read, n, out, done))
      return Error("decoding: the decoder produced an unknown sample format");
    s.frame_read += n;
    s.delivered += n;
    done += n;
    if (s.frame_read == static_cast<std::size_t>(s.frame->nb_samples)) s.frame_loaded = false;
  }
  return done;
}

Status DecodedStream::seek(std::uint64_t frame) {
  State& s = *state_;
  if (frame < s.delivered) return fail("a decoded stream cannot move back to an earlier frame");
  std::vector<std::vector<float>> scratch(channels(), std::vector<float>(kReadBlockFrames));
  std::vector<float*> out;
  for (std::vector<float>& channel : scratch) out.push_back(channel.data());
  while (s.delivered < frame) {
    const std::uint64_t left = frame - s.delivered;
    auto got = read(out, static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadBlockFrames)));
    if (!got) return std::move(got).error();
    if (*got == 0) break;  // the end: a seek past it stops there
  }
  return ok_status();
}

Result<DecodedAudio> decode_audio_file(const std::string& path) {
  auto stream = audio::DecodedStream::open(path);
  if (!stream) return std::move(stream).error();
  DecodedAudio audio;
  audio.sample_rate = (*stream)->sample_rate();
  audio.channels = (*stream)->declared_channels();
  std::unique_ptr<audio::BlockReader> stereo = audio::as_stereo(std::move(*stream));
  auto samples = audio::read_all_interleaved(*stereo);
  if (!samples) return std::move(samples).error();
  if (samples->empty()) return Error("the file decoded to no audio");
  audio.samples = std::move(*samples);
  return audio;
}

}  // namespace sorvani::audio
