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
#include <string_view>

#include "base/fs/fs.h"
#include "daw/audio/wav.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

namespace sorvani {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// Decoded audio may be far larger than its file (a silent FLAC file packs
// thousands of samples into a few bytes) but not without limit: a file that
// claims more is refused instead of exhausting memory.
constexpr std::uint64_t kExpansionLimit = 4096;
constexpr std::uint64_t kExpansionFloorBytes = 64ull << 20;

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

struct FileSource {
  int fd = -1;
  std::int64_t size = 0;
};

int read_source(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<FileSource*>(opaque);
  for (;;) {
    ssize_t got = ::read(source->fd, buffer, static_cast<std::size_t>(size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    return static_cast<int>(got);
  }
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<FileSource*>(opaque);
  if (whence & AVSEEK_SIZE) return source->size;
  off_t at = ::lseek(source->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// Demuxers may ask to open further files (external references of MOV,
// for one); the decoder reads exactly the file it was given.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct Session {
  FileSource source;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  ~Session() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
    if (source.fd >= 0) ::close(source.fd);
  }
};

// Appends one decoded frame as stereo: the first two channels, or the
// only channel twice.
template <class Convert>
void append_frame(const AVFrame& frame, int channels, Convert convert, std::vector<float>& out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int n = frame.nb_samples;
  const int right = channels > 1 ? 1 : 0;
  for (int i = 0; i < n; ++i) {
    if (planar) {
      out.push_back(convert(frame.extended_data[0], i));
      out.push_back(convert(frame.extended_data[right], i));
    } else {
      out.push_back(convert(frame.extended_data[0], i * channels));
      out.push_back(convert(frame.extended_data[0], i * channels + right));
    }
  }
}

template <class T>
T load(const std::uint8_t* data, int index) {
  T value;
  std::memcpy(&value, data + static_cast<std::size_t>(index) * sizeof(T), sizeof(T));
  return value;
}

bool append_converted(const AVFrame& frame, std::vector<float>& out) {
  const int channels = frame.ch_layout.nb_channels;
  if (channels <= 0 || frame.nb_samples <= 0) return true;
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame.format))) {
    case AV_SAMPLE_FMT_U8:
      append_frame(frame, channels, [](const std::uint8_t* d, int i) {
        return static_cast<float>(load<std::uint8_t>(d, i) / 128.0 - 1.0);
      }, out);
      return true;
    case AV_SAMPLE_FMT_S16:
      append_frame(frame, channels, [](const std::uint8_t* d, int i) {
        return static_cast<float>(load<std::int16_t>(d, i) / 32768.0);
      }, out);
      return true;
    case AV_SAMPLE_FMT_S32:
      append_frame(frame, channels, [](const std::uint8_t* d, int i) {
        return static_cast<float>(load<std::int32_t>(d, i) / 2147483648.0);
      }, out);
      return true;
    case AV_SAMPLE_FMT_S64:
      append_frame(frame, channels, [](const std::uint8_t* d, int i) {
        return static_cast<float>(static_cast<double>(load<std::int64_t>(d, i)) / 9223372036854775808.0);
      }, out);
      return true;
    case AV_SAMPLE_FMT_FLT:
      append_frame(frame, channels, [](const std::uint8_t* d, int i) { return load<float>(d, i); }, out);
      return true;
    case AV_SAMPLE_FMT_DBL:
      append_frame(frame, channels, [](const std::uint8_t* d, int i) {
        return static_cast<float>(load<double>(d, i));
      }, out);
      return true;
    default:
      return false;
  }
}

struct TrackInfo {
  int index = -1;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  // The layout of the first decoded frame; a later frame that differs marks
  // a change of the stream's parameters.
  int frame_rate = 0;
  int frame_channels = 0;
};

enum class Flow { go_on, parameters_changed };

// Receives every frame the decoder holds.
Result<Flow> drain(Session& s, TrackInfo& track, std::vector<float>& samples, std::uint64_t limit) {
  int malformed = 0;
  for (;;) {
    int r = avcodec_receive_frame(s.codec, s.frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return Flow::go_on;
    // A malformed packet is skipped; a decoder that only reports malformed
    // data is left to the next packet rather than asked forever.
    if (r == AVERROR_INVALIDDATA) {
      if (++malformed > 64) return Flow::go_on;
      continue;
    }
    if (r < 0) return Error("decoding: " + av_error_text(r));
    if (track.frame_rate == 0 && track.frame_channels == 0) {
      track.frame_rate = s.frame->sample_rate;
      track.frame_channels = s.frame->ch_layout.nb_channels;
    } else if (s.frame->sample_rate != track.frame_rate ||
               s.frame->ch_layout.nb_channels != track.frame_channels) {
      av_frame_unref(s.frame);
      return Flow::parameters_changed;
    }
    // The decoder knows the rate it produces (HE-AAC doubles what its
    // container states); the samples carry that rate.
    if (s.frame->sample_rate > 0) track.sample_rate = static_cast<std::uint32_t>(s.frame->sample_rate);
    if (track.channels == 0 && s.frame->ch_layout.nb_channels > 0)
      track.channels = static_cast<std::uint16_t>(std::min(s.frame->ch_layout.nb_channels, 65535));
    const bool converted = append_converted(*s.frame, samples);
    av_frame_unref(s.frame);
    if (!converted) return Error("decoding: the decoder produced an unknown sample format");
    if (samples.size() * sizeof(float) > limit)
      return Error("decoding: the decoded audio is larger than the file can hold");
  }
}

Status open_source(const std::string& path, Session& s) {
  s.source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.source.fd < 0) return Error(path + ": " + fs::os_error_text(errno));
  struct stat info {};
  if (::fstat(s.source.fd, &info) != 0) return Error(path + ": " + fs::os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return Error(path + ": " + fs::os_error_text(EISDIR));
  s.source.size = static_cast<std::int64_t>(info.st_size);
  if (s.source.size == 0) return Error("not a readable audio file: the file is empty");
  return {};
}

Status open_container(const std::string& path, Session& s) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return Error("reading: " + av_error_text(AVERROR(ENOMEM)));
  s.io = avio_alloc_context(buffer, kIoBufferBytes, 0, &s.source, read_source, nullptr, seek_source);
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

Result<TrackInfo> choose_track(Session& s) {
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    const AVCodecParameters* par = s.format->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE) continue;
    TrackInfo track;
    track.index = static_cast<int>(i);
    track.sample_rate = par->sample_rate > 0 ? static_cast<std::uint32_t>(par->sample_rate) : 0;
    track.channels = par->ch_layout.nb_channels > 0
                         ? static_cast<std::uint16_t>(std::min(par->ch_layout.nb_channels, 65535))
                         : 0;
    return track;
  }
  return Error("no audio track in the file");
}

Status open_decoder(Session& s, const TrackInfo& track) {
  const AVStream* stream = s.format->streams[track.index];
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
  return {};
}

bool valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3Fu);
    }
    constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string file_extension_hint(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  return valid_utf8(ext) ? ext : std::string();
}

Result<DecodedAudio> decode_audio_file(const std::string& path) {
  init_platform_once();
  Session s;
  if (auto st = open_source(path, s); !st) return std::move(st).error();
  if (auto st = open_container(path, s); !st) return std::move(st).error();
  auto track = choose_track(s);
  if (!track) return std::move(track).error();
  if (auto st = open_decoder(s, *track); !st) return std::move(st).error();

  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (s.packet == nullptr || s.frame == nullptr) return Error("decoding: " + av_error_text(AVERROR(ENOMEM)));

  const std::uint64_t limit =
      kExpansionFloorBytes + kExpansionLimit * static_cast<std::uint64_t>(std::max<std::int64_t>(s.source.size, 0));
  std::vector<float> samples;
  bool changed = false;
  for (;;) {
    int r = av_read_frame(s.format, s.packet);
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      // Input that ends inside a packet is the end of the stream.
      if (avio_feof(s.format->pb)) break;
      return Error("reading: " + av_error_text(r));
    }
    if (s.packet->stream_index != track->index) {
      av_packet_unref(s.packet);
      continue;
    }
    // A chained stream that starts over with new headers ends what we read:
    // the decoder is not reset and nothing after the change is decoded.
    if (!samples.empty() &&
        (av_packet_get_side_data(s.packet, AV_PKT_DATA_NEW_EXTRADATA, nullptr) != nullptr ||
         av_packet_get_side_data(s.packet, AV_PKT_DATA_PARAM_CHANGE, nullptr) != nullptr)) {
      av_packet_unref(s.packet);
      break;
    }
    r = avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
    if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN))
      return Error("decoding: " + av_error_text(r));
    auto drained = drain(s, *track, samples, limit);
    if (!drained) return std::move(drained).error();
    if (*drained == Flow::parameters_changed) {
      changed = true;
      break;
    }
  }
  if (!changed && avcodec_send_packet(s.codec, nullptr) >= 0) {
    auto drained = drain(s, *track, samples, limit);
    if (!drained) return std::move(drained).error();
  }
  if (samples.empty()) return Error("the file decoded to no audio");

  DecodedAudio audio;
  audio.samples = std::move(samples);
  audio.sample_rate = track->sample_rate > 0 ? track->sample_rate : 44100;
  audio.channels = track->channels > 0 ? track->channels : 2;
  return audio;
}

}  // namespace sorvani
