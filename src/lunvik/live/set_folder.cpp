#include "lunvik/live/set_folder.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <variant>

#include "base/fs/own_folder.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "daw/audio/decode.h"
#include "daw/construct/chain.h"
#include "lunvik/live/codes.h"

namespace sorvani::live {
namespace {

constexpr std::string_view kSetJson = "set.json";
constexpr std::string_view kSetMix = "set.mix";
constexpr std::string_view kBounces = "bounces";
// set.json holds every track's analysis (a level per bar): generous, yet a
// ceiling, since the file may have been put there by anyone.
constexpr std::uint64_t kSetJsonReadLimit = 64ull << 20;
// set.mix larger than this is no program the checker would read either.
constexpr std::uint64_t kSetMixReadLimit = 16ull << 20;

bool is_set_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::string new_set_mix(std::string_view name) {
  return "set \"" + std::string(name) +
         "\"\n"
         "-- the set, in the mix language: decks play whole tracks\n"
         "-- add tracks to the set, then: deck a = \"Track.wav\"\n";
}

// Anything at the path, a dangling link included.
bool something_at(const Path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

Status check_sample_rate(std::uint32_t rate) {
  if (rate == 0 || rate > kHighestSetSampleRate) {
    return fail("set.json: sample_rate " + std::to_string(rate) +
                " is not a set's sample rate (1 to " + std::to_string(kHighestSetSampleRate) +
                " Hz, e.g. 44100)");
  }
  return ok_status();
}

constexpr std::string_view kCacheFolder = ".cache";
constexpr std::string_view kAudioCacheFolder = "audio";
constexpr std::string_view kCacheSuffix = ".f32";

std::string cache_file_name(std::string_view hash) {
  return (is_sha256_hex(hash) ? std::string(hash) : sha256_hex(hash)) + std::string(kCacheSuffix);
}

// The cache file, when it was decoded from the track's file as that stands.
Result<SharedAudio> mapped_if_current(const Path& cache_file, const std::string& track_file) {
  auto stamp = audio::source_stamp(track_file);
  if (!stamp) return std::move(stamp).error();
  auto mapped = audio::CachedAudio::open(cache_file);
  if (!mapped) return std::move(mapped).error();
  if ((*mapped)->source() != *stamp) return fail("the cache file is of an older version of the track");
  return SharedAudio(std::move(mapped).value());
}

Result<SharedAudio> decode_into_cache(const std::string& track_file, const Path& cache_file) {
  // Stamped before it is read: a file changed while it decodes is decoded
  // again next time rather than trusted.
  auto stamp = audio::source_stamp(track_file);
  auto stream = audio::DecodedStream::open(track_file);
  if (!stream) return std::move(stream).error();
  const std::uint32_t rate = (*stream)->sample_rate();
  const std::uint16_t channels = (*stream)->declared_channels();
  std::unique_ptr<audio::BlockReader> stereo = audio::as_stereo(std::move(*stream));
  auto written = audio::write_stereo_cache(*stereo, cache_file.parent_path());
  if (!written) return std::move(written).error();
  auto mapped = written->finish(cache_file, rate, channels, stamp ? *stamp : audio::SourceStamp{});
  if (!mapped) return fs::save_failure({}, cache_file, std::move(mapped).error(), fs::FileUse::read);
  return SharedAudio(std::move(mapped).value());
}

mix::KeltraEffect keltra_effect_of(construct::ConstructChain chain) {
  mix::KeltraEffect effect;
  effect.stages = std::move(chain.stages);
  effect.changes.reserve(chain.points.size());
  for (const construct::ChainPoint& point : chain.points) {
    effect.changes.push_back({point.bar, point.stage, point.param, point.value});
  }
  return effect;
}

}  // namespace

SharedAudio AudioCache::find(std::string_view hash) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(hash));
  return found == entries_.end() ? nullptr : found->second;
}

SharedAudio AudioCache::put(const std::string& hash, SharedAudio audio) {
  std::lock_guard lock(mutex_);
  SharedAudio& slot = entries_[hash];
  std::swap(slot, audio);
  return audio;
}

void AudioCache::restore(const std::string& hash, SharedAudio previous) {
  std::lock_guard lock(mutex_);
  if (previous) {
    entries_[hash] = std::move(previous);
  } else {
    entries_.erase(hash);
  }
}

bool is_set_name(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), is_set_name_byte);
}

Result<OpenSet> create_set(const Path& sets_folder, std::string_view name) {
  if (!is_set_name(name)) {
    return fail(ErrorKind::refused, std::string(name) + ": a set's name is letters, digits, - and _");
  }
  const std::string owned_name(name);
  const Path folder = sets_folder / owned_name;
  const std::string exists = "there is already a set " + owned_name;
  if (something_at(folder / kSetJson)) return fail(ErrorKind::conflict, exists);
  if (Status made = fs::create_folders(folder / kBounces); !made) return std::move(made).error();

  OpenSet open;
  open.name = owned_name;
  open.folder = folder;
  open.set = SetFile{owned_name, kNewSetSampleRate, {}};
  // Never over a set.json that appeared meanwhile (another studio's create).
  if (Status written = fs::write_new_file(folder / kSetJson, write_json_pretty(open.set)); !written) {
    if (something_at(folder / kSetJson)) return fail(ErrorKind::conflict, exists);
    return std::move(written).error();
  }
  // A set.mix already in the folder is the producer's program: it stays.
  const Path mix = set_mix_path(folder);
  if (!something_at(mix)) {
    if (Status written = fs::write_new_file(mix, new_set_mix(owned_name));
        !written && !something_at(mix)) {
      return std::move(written).error();
    }
  }
  return open;
}

Result<OpenSet> load_set_file(const Path& folder) {
  const Path file = folder / kSetJson;
  Result<std::string> text = fs::read_own_text_file(file, kSetJsonReadLimit);
  if (!text) return fail(fs::display(file) + ": " + text.error().message);
  // What was read but is no set: `refused`, which a restore tells apart
  // from a file it could not read at all.
  Result<SetFile> read = read_set_json(*text);
  if (!read) return std::move(read).error();
  OpenSet open;
  open.name = read->name;
  open.folder = folder;
  open.set = std::move(read).value();
  for (const Path& removed : sweep_track_cache(open)) {
    log::get("sorvani_daemon::live")
        ->info("set {}: removed {}, the decoded audio of no track of the set", open.name, fs::display(removed));
  }
  return open;
}

Result<SetFile> read_set_json(std::string_view text) {
  json::ReadResult<SetFile> read = read_json_text<SetFile>(text);
  if (!read) return fail(ErrorKind::refused, "set.json: " + read.error().text());
  if (Status rate = check_sample_rate(read.value().sample_rate); !rate) {
    return std::move(rate).error().or_kind(ErrorKind::refused);
  }
  return std::move(read).value();
}

Status write_set_file(const Path& file, std::string_view text) {
  Status written = fs::write_file_atomic(file, text);
  if (!written) {
    std::string told = fs::save_failure_text(fs::display(file.filename()), written.error().message);
    return fail(fs::told_failure_kind(told, ErrorKind::unspecified), std::move(told));
  }
  return written;
}

Status write_set_json(const OpenSet& open) {
  return write_set_file(open.folder / kSetJson, write_json_pretty(open.set));
}

std::optional<std::string> next_set_folder(const fs::FolderEntry& entry) {
  if (!fs::is_file(entry.path / kSetJson)) return std::nullopt;
  if (!text::is_valid_utf8(entry.name)) return std::nullopt;
  return entry.name;
}

std::vector<std::string> list_sets(const Path& sets_folder) {
  std::vector<std::string> names;
  Result<std::vector<fs::FolderEntry>> entries = fs::list_folder(sets_folder);
  if (!entries) return names;
  for (const fs::FolderEntry& entry : *entries) {
    if (std::optional<std::string> name = next_set_folder(entry)) names.push_back(std::move(*name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Path set_json_path(const Path& folder) { return folder / kSetJson; }
Path set_mix_path(const Path& folder) { return folder / kSetMix; }

std::string read_set_mix(const Path& folder) {
  Result<std::string> text = fs::read_own_text_file(set_mix_path(folder), kSetMixReadLimit);
  return text ? std::move(text).value() : std::string();
}

Status add_set_track(OpenSet& open, SetTrack track, SharedAudio audio) {
  for (const SetTrack& held : open.set.tracks) {
    if (held.hash == track.hash) {
      return fail(ErrorKind::conflict, "the set already has this file, as " + held.name);
    }
  }
  const std::string hash = track.hash;
  SharedAudio previous = open.audio_cache->put(hash, std::move(audio));
  open.set.tracks.push_back(std::move(track));
  Status saved = write_set_json(open);
  if (!saved) {
    open.set.tracks.pop_back();
    open.audio_cache->restore(hash, std::move(previous));
  }
  return saved;
}

Path track_cache_folder(const Path& folder) { return folder / kCacheFolder / kAudioCacheFolder; }

Path track_cache_file(const Path& folder, std::string_view hash) {
  return track_cache_folder(folder) / cache_file_name(hash);
}

Result<Path> own_track_cache_folder(const Path& folder, fs::WhenMissing missing) {
  return fs::own_folder(folder, Path(kCacheFolder) / kAudioCacheFolder, missing);
}

void forget_tracks_gone(const OpenSet& before, const SetFile& after) {
  for (const SetTrack& track : before.set.tracks) {
    const bool kept = std::any_of(after.tracks.begin(), after.tracks.end(),
                                  [&](const SetTrack& t) { return t.hash == track.hash; });
    if (kept) continue;
    if (before.audio_cache) before.audio_cache->drop(track.hash);
    // Never through a link under the cache's name.
    const Result<Path> folder = own_track_cache_folder(before.folder, fs::WhenMissing::skip);
    if (!folder) continue;
    (void)fs::remove_file(*folder / cache_file_name(track.hash));
  }
}

std::vector<Path> sweep_track_cache(const OpenSet& open) {
  const Result<Path> owned = own_track_cache_folder(open.folder, fs::WhenMissing::skip);
  if (!owned) return {};
  const Path& folder = *owned;
  std::vector<Path> removed = fs::sweep_stale_temporaries(folder);
  auto listing = fs::list_folder(folder);
  if (!listing) return removed;
  for (const fs::FolderEntry& entry : *listing) {
    if (!entry.name.ends_with(kCacheSuffix)) continue;
    const bool named = std::any_of(open.set.tracks.begin(), open.set.tracks.end(), [&](const SetTrack& t) {
      return cache_file_name(t.hash) == entry.name;
    });
    if (!named && fs::remove_file(entry.path)) removed.push_back(entry.path);
  }
  return removed;
}

Result<SharedAudio> cached_track_audio(const OpenSet& open, const SetTrack& track) {
  // A held file another program has cut short since is decoded again.
  if (SharedAudio held = open.audio_cache->find(track.hash); held && held->intact()) return held;
  if (Result<Path> owned = own_track_cache_folder(open.folder); !owned) return std::move(owned).error();
  const Path file = track_cache_file(open.folder, track.hash);
  Result<SharedAudio> audio = mapped_if_current(file, track.file);
  if (!audio) audio = decode_into_cache(track.file, file);
  if (!audio) return std::move(audio).error();
  open.audio_cache->put(track.hash, *audio);
  return audio;
}

mix::KeltraLoader set_keltra_loader(Path folder) {
  return [folder = std::move(folder)](std::string_view file) -> mix::KeltraLoad {
    Result<construct::ConstructChain> chain = construct::load_set_keltra_program(folder, file);
    if (!chain) return chain.error().message;
    return keltra_effect_of(std::move(chain).value());
  };
}

mix::SetCheck check_set_folder(const OpenSet& open, std::string_view text) {
  return mix::check_set(text, mix::mix_tracks(open.set), open.set.sample_rate,
                        set_keltra_loader(open.folder));
}

namespace {

// A program's name as written in a mix line and as proposed compare by
// their path components ("fx//kick.klx" is "fx/kick.klx").
std::string overlay_key(std::string_view name) {
  return Path(std::string(name)).lexically_normal().generic_string();
}

}  // namespace

mix::SetCheck check_set_folder(const OpenSet& open, std::string_view text,
                               const ProgramOverlay& overlay) {
  mix::KeltraLoader from_folder = set_keltra_loader(open.folder);
  mix::KeltraLoader loader = [&overlay, from_folder](std::string_view file) -> mix::KeltraLoad {
    const std::string key = overlay_key(file);
    for (auto held = overlay.rbegin(); held != overlay.rend(); ++held) {
      if (overlay_key(held->first) != key) continue;
      Result<construct::ConstructChain> chain = construct::keltra_program_chain(held->second);
      if (!chain) return chain.error().message;
      return keltra_effect_of(std::move(chain).value());
    }
    return from_folder(file);
  };
  return mix::check_set(text, mix::mix_tracks(open.set), open.set.sample_rate, loader);
}

}  // namespace sorvani::live
