// An uploaded file becomes an example: stored under a fresh slug, decoded
// once into the float cache, and given its notes, which make it visible.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs/fs.h"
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

// Claims a slug by creating its notes file exclusively: two uploads of one
// name can never both take it. The empty file does not read as notes, so
// the example stays invisible until its notes are written.
Result<std::string> reserve_slug(const Path& project, const std::string& base) {
  for (std::uint64_t n = 1;; ++n) {
    std::string slug = n == 1 ? base : base + "-" + std::to_string(n);
    const Path notes = example_notes_path(project, slug);
    const int fd = ::open(notes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return slug;
    }
    if (errno != EEXIST) return fs::os_error(errno);
  }
}

// Moves the spooled body to `target`: a rename, or a copy when the two lie
// on different file systems.
Status move_body(const Path& from, const Path& target) {
  if (::rename(from.c_str(), target.c_str()) == 0) return {};
  if (errno != EXDEV) return fs::os_error(errno);
  std::error_code error;
  std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) return Error(error.message());
  std::filesystem::remove(from, error);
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

Result<ExampleEntry> store_uploaded_example(const Path& project, const std::string& name,
                                            const Path& body_file) {
  const Path folder = examples_folder(project);
  if (Status made = fs::create_folders(folder / ".decoded"); !made) return made.error();
  const UploadName parts = upload_name(name);
  auto reserved = reserve_slug(project, parts.base_slug);
  if (!reserved) return std::move(reserved).error();
  const std::string slug = std::move(reserved).value();
  const Path notes_path = example_notes_path(project, slug);
  std::error_code ignored;
  auto give_up = [&](Error error) {
    std::filesystem::remove(notes_path, ignored);
    return error;
  };

  Notes notes;
  notes.name = name;
  notes.original = slug + "." + parts.extension;
  const Path stored = folder / notes.original;
  if (Status moved = move_body(body_file, stored); !moved) return give_up(moved.error());

  auto decoded = audio::decode_audio_file(stored.string());
  if (!decoded) {
    std::filesystem::remove(stored, ignored);
    return give_up(decoded.error());
  }
  if (Status cached = audio::write_wav_file(decoded_example_path(project, slug).string(),
                                            decoded->sample_rate, decoded->samples);
      !cached) {
    return give_up(cached.error());
  }
  notes.seconds = static_cast<double>(decoded->samples.size()) * 0.5 / decoded->sample_rate;
  notes.sample_rate = decoded->sample_rate;
  notes.channels = decoded->channels;
  if (Status written = write_example_notes(project, slug, notes); !written) {
    return give_up(written.error());
  }
  return ExampleEntry{slug, std::move(notes)};
}

}  // namespace sorvani::examples
