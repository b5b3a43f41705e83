#include "daw/files/file_save.h"

#include <openssl/evp.h>

#include <array>
#include <mutex>
#include <system_error>

#include "base/error/error.h"
#include "base/fs/document_owners.h"
#include "base/fs/fs.h"
#include "base/json/writer.h"
#include "base/text/text.h"
#include "daw/files/files_state.h"

namespace sorvani::files {
namespace {

// What `file` holds now, as a digest: "" when nothing is there, an error
// when something is but cannot be read (then no one can tell whether it
// is still what the writer read).
Result<std::string> digest_on_disk(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::string();
  Result<std::string> bytes = fs::read_file(file);
  if (!bytes) return std::move(bytes).error();
  return text_digest(*bytes);
}

}  // namespace

std::string text_digest(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    // Only an OpenSSL without SHA-256 gets here: every text then has
    // this digest, and a base checks nothing, as a save without one.
    return "unavailable";
  }
  return text::hex_digits({digest.data(), length});
}

std::string write_file_reply(std::string_view path, std::string_view source) {
  json::Writer writer(false);
  writer.begin_object();
  writer.key("path");
  writer.string(path);
  writer.key("source");
  writer.string(source);
  writer.key("digest");
  writer.string(text_digest(source));
  writer.end_object();
  return writer.take();
}

RouteSave save_over_base(FilesState& files, fs::TextDocumentStore* owner,
                         const std::filesystem::path& file, std::string_view text,
                         const std::optional<std::string>& base) {
  std::lock_guard turn(files.saving);
  RouteSave outcome;
  // The look is the file's writer's to make, under its own lock, just
  // before it writes: another change of the document (its store, for
  // another route) comes before the look or after the write, never between.
  fs::SaveCheck still;
  if (base) {
    still = [&file, &base, &outcome]() -> fs::DocumentSave {
      Result<std::string> now = digest_on_disk(file);
      if (!now) return fs::DocumentError{fs::DocumentFault::NotSaved, now.error().message};
      if (*now == *base) return std::nullopt;
      outcome.changed = std::move(*now);
      return fs::DocumentError{fs::DocumentFault::Changed, "the file changed since it was read"};
    };
  }
  if (files.handing_over) files.handing_over(file);
  // Every store writes the text byte for byte, so its digest is the file's.
  outcome.failed = fs::save_named_file(owner, file, text, still);
  if (outcome.changed) outcome.failed.reset();
  if (!outcome.failed && !outcome.changed) outcome.digest = text_digest(text);
  return outcome;
}

std::string write_saved_reply(std::string_view digest) {
  json::Writer writer(false);
  writer.begin_object();
  writer.key("ok");
  writer.boolean(true);
  writer.key("digest");
  writer.string(digest);
  writer.end_object();
  return writer.take();
}

std::string write_changed_reply(std::string_view path, std::string_view now) {
  json::Writer writer(false);
  writer.begin_object();
  writer.key("error");
  writer.string(changed_on_disk_text(path));
  writer.key("digest");
  writer.string(now);
  writer.end_object();
  return writer.take();
}

std::string changed_on_disk_text(std::string_view path) {
  return std::string(path) + " changed on disk since it was opened: reload it, or save again to replace it";
}

std::string other_project_text(std::string_view path, std::string_view addressed,
                               std::string_view open) {
  return std::string(path) + " was opened in project " + std::string(addressed) + ", but " +
         std::string(open) + " is open now: open " + std::string(addressed) + " again to save it";
}

}  // namespace sorvani::files
