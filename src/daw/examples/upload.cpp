// An uploaded file becomes an example: stored under a fresh slug it
// claims, decoded once into the float cache, and given its notes, which
// make it visible.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs/fs.h"
#include "base/fs/own_folder.h"
#include "base/text/text.h"
#include "daw/audio/decode.h"
#include "daw/audio/wav.h"
#include "daw/examples/service.h"

namespace sorvani::examples {
namespace {

// The name's last path component ("/" and "\" both separate), skipping
// empty and "." components; empty when there is none.
std::string_view final_component(std::string_view name) {
  std::string_view last;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t next = name.find_first_of("/\\", at);
    if (next == std::string_view::npos) next = name.size();
    std::string_view part = name.substr(at, next - at);
    if (!part.empty() && part != ".") last = part;
    at = next + 1;
  }
  return last;
}

bool plain_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 10) return false;
  for (char c : ext) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// <examples>/.<slug>.upload: the claim of an upload in progress on its
// slug, held as the file's own lock for as long as the upload runs. A
// killed upload's lock goes with its process, so its slug is free again
// at once; the file names what the upload stored, for the sweep.
Path claim_path(const Path& project, std::string_view slug) {
  return examples_folder(project) / ("." + std::string(slug) + std::string(kUploadClaimSuffix));
}

// A regular file of no bytes (links not followed).
bool is_empty_file(const Path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// Something stands under the name, a dangling link included.
bool something_at(const Path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

struct Claim {
  std::string slug;
  fs::FileLock lock;
};

// The first free slug of base, base-2, base-3, ...: one whose claim this
// upload holds and whose notes path is free, so two uploads of one name,
// in this studio or another, never share a slug.
Result<Claim> claim_slug(const Path& project, const std::string& base) {
  for (std::uint64_t n = 1;; ++n) {
    std::string slug = n == 1 ? base : base + "-" + std::to_string(n);
    const Path notes = example_notes_path(project, slug);
    if (something_at(notes)) continue;
    const Path claim = claim_path(project, slug);
    Result<fs::FileLock> held = fs::try_lock_file(claim);
    if (!held) {
      if (held.error().kind == ErrorKind::conflict) continue;  // another upload's
      return fs::save_failure(project, claim, std::move(held).error(), fs::FileUse::write);
    }
    if (something_at(notes)) {
      // Made meanwhile: the claim goes while it is still held.
      (void)fs::remove_file(claim);
      continue;
    }
    return Claim{std::move(slug), std::move(held).value()};
  }
}

// Writes what the upload stores into its claim, for the sweep of a killed one.
Status record_in_claim(const Claim& claim, std::string_view stored) {
  if (::ftruncate(claim.lock.fd(), 0) != 0) return fs::os_error(errno);
  if (::pwrite(claim.lock.fd(), stored.data(), stored.size(), 0) != static_cast<ssize_t>(stored.size())) {
    return fs::os_error(errno);
  }
  return {};
}

// The claim ends with its upload: the file goes, then the lock.
void end_claim(const Path& project, const Claim& claim) { (void)fs::remove_file(claim_path(project, claim.slug)); }

// Moves the spooled body to `target`: a rename, or a copy beside it and a
// rename when the two lie on different file systems. Either way whatever
// stood under the name is replaced, never written through.
Status move_body(const Path& from, const Path& target) {
  Status renamed = fs::rename_path(from, target);
  if (renamed || renamed.error().message != fs::os_error_text(EXDEV)) return renamed;
  Status copied = fs::replace_file_with(target, [&from](const Path& temporary) -> Status {
    return fs::copy_into_new_file(from, temporary);
  });
  if (!copied) return copied;
  (void)fs::remove_file(from);
  return {};
}

}  // namespace

UploadName upload_name(std::string_view name) {
  const std::string_view component = final_component(name);
  if (component.empty() || component == "..") return {text::slugify("example"), "wav"};
  const std::size_t dot = component.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? component.substr(0, dot) : component;
  std::string extension = has_extension ? std::string(component.substr(dot + 1)) : "";
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Anything else could lead the stored name astray; a container needs no
  // more than this.
  if (!plain_extension(extension)) extension = "wav";
  return {text::slugify(stem), extension};
}

std::string too_long_name_text() {
  return "the name is too long for a file of the examples folder (at most " +
         std::to_string(kLongestExampleSlug) +
         " letters and digits before the extension); rename the file shorter and upload it again";
}

Result<ExampleEntry> store_uploaded_example(const Path& project, const std::string& name,
                                            const Path& body_file) {
  const Path folder = examples_folder(project);
  // A failure of the disk names the file it met, as the producer knows it.
  auto told = [&project](const Path& file, Error failed) {
    return fs::save_failure(project, file, std::move(failed), fs::FileUse::write);
  };
  if (Result<Path> made = fs::own_folder(folder, ".decoded"); !made) {
    return told(folder / ".decoded", std::move(made).error());
  }
  const UploadName parts = upload_name(name);
  if (parts.base_slug.size() > kLongestExampleSlug) return fail(ErrorKind::refused, too_long_name_text());
  Result<Claim> claimed = claim_slug(project, parts.base_slug);
  if (!claimed) return std::move(claimed).error();
  const Claim& claim = *claimed;
  const std::string& slug = claim.slug;
  // Whatever way this ends, the claim goes; an upload killed before that
  // leaves it unlocked, for the next upload of the slug or the sweep.
  struct EndClaim {
    const Path& project;
    const Claim& claim;
    ~EndClaim() { end_claim(project, claim); }
  } ending{project, claim};

  Notes notes;
  notes.name = name;
  notes.original = slug + "." + parts.extension;
  const Path stored = folder / notes.original;
  if (Status recorded = record_in_claim(claim, notes.original); !recorded) {
    return told(claim_path(project, slug), std::move(recorded).error());
  }
  if (Status moved = move_body(body_file, stored); !moved) return told(stored, std::move(moved).error());

  auto decoded = audio::decode_audio_file(stored.string());
  if (!decoded) {
    (void)fs::remove_file(stored);
    return decoded.error();
  }
  if (Status cached = audio::write_wav_file(decoded_example_path(project, slug).string(),
                                            decoded->sample_rate, decoded->samples);
      !cached) {
    return told(decoded_example_path(project, slug), std::move(cached).error());
  }
  notes.seconds = static_cast<double>(decoded->samples.size()) * 0.5 / decoded->sample_rate;
  notes.sample_rate = decoded->sample_rate;
  notes.channels = decoded->channels;
  // The notes come last: they make the example, so a kill before them
  // leaves none half made.
  if (Status written = write_example_notes(project, slug, notes); !written) return written.error();
  return ExampleEntry{slug, std::move(notes)};
}

std::vector<Path> sweep_interrupted_uploads(const Path& project) {
  std::vector<Path> removed;
  const Path folder = examples_folder(project);
  const auto remove = [&removed](const Path& path) {
    if (fs::remove_file(path)) removed.push_back(path);
  };
  for (Path& path : fs::sweep_stale_temporaries(folder)) removed.push_back(std::move(path));
  if (Result<Path> decoded = fs::own_folder(folder, ".decoded", fs::WhenMissing::skip)) {
    for (Path& path : fs::sweep_stale_temporaries(*decoded)) removed.push_back(std::move(path));
  }
  Result<std::vector<fs::FolderEntry>> entries = fs::list_own_folder(folder);
  if (!entries) return removed;
  for (const fs::FolderEntry& entry : *entries) {
    const std::string_view name = entry.name;
    if (name.size() > kUploadClaimSuffix.size() + 1 && name.front() == '.' &&
        name.ends_with(kUploadClaimSuffix)) {
      const std::string slug(name.substr(1, name.size() - 1 - kUploadClaimSuffix.size()));
      if (!is_valid_slug(slug)) continue;
      Result<fs::FileLock> held = fs::try_lock_file(entry.path);
      if (!held) continue;  // an upload still runs, or the claim is no file
      if (!something_at(example_notes_path(project, slug))) {
        Result<std::string> stored = fs::read_own_file(entry.path, 4096);
        if (stored && is_stored_audio_name(*stored, slug)) remove(folder / *stored);
        remove(decoded_example_path(project, slug));
      }
      remove(entry.path);
    } else if (name.ends_with(kNotesSuffix) && is_empty_file(entry.path)) {
      // An older studio claimed a slug with an empty notes file, which a
      // kill left for good; it reads as nothing and only keeps the name.
      const std::string slug(name.substr(0, name.size() - kNotesSuffix.size()));
      if (!is_valid_slug(slug)) continue;
      Result<fs::FileLock> held = fs::try_lock_file(claim_path(project, slug));
      if (!held) continue;
      remove(entry.path);
      remove(decoded_example_path(project, slug));
      remove(claim_path(project, slug));
    }
  }
  return removed;
}

}  // namespace sorvani::examples
