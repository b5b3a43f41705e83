#pragma once
// One owner per stored document. A `DocumentStore<T>` is the only writer of
// one kind of document (render.json, frames.json, a project's instance
// record, ...): it reads the file as a regular file only (and, below the
// home or a project, never through a link: fs::read_own_file), checks it as that
// document, saves under its lock through a temporary file and a rename, and
// tells its listener after every save. A `DocumentLog<Entry>` does the same
// for the append-only logs (one entry a line): appends stay appends, a
// rewrite replaces the whole file in one step.
//
// The stores hold no copy of the documents: a kind of document lives in
// many folders (a render.json per revision), so every call names the file.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "base/fs/fs.h"

namespace sorvani::fs {

// Why a document was not saved.
enum class DocumentFault {
  Unreadable,  // the text does not read as the document
  NotSaved,    // the disk refused the write
  Changed,     // the file no longer holds what the text was made over
};

struct DocumentError {
  DocumentFault fault;
  std::string message;
};

// A save's outcome: nothing on success.
using DocumentSave = std::optional<DocumentError>;

// What a save made over a text its writer read (a file route's save with
// its base) checks just before it writes: nothing while the file still
// holds that text, else why it is not written (Changed). A store runs it
// under its own lock, so no other change of the document comes between
// the look and the write. Empty: nothing is checked.
using SaveCheck = std::function<DocumentSave()>;

// A store seen only through text, for the project file route: whatever the
// kind of document, the text is checked as one and then written as sent.
class TextDocumentStore {
 public:
  virtual ~TextDocumentStore() = default;
  // The document's file name, which begins every message about its text.
  virtual const std::string& name() const = 0;
  // Unreadable with "<name>: <reader's message>" when the text does not
  // read; otherwise the text replaces the file byte for byte, once `still`
  // (run under the store's lock) finds the file as the text's writer read it.
  virtual DocumentSave save_text(const Path& file, std::string_view text, const SaveCheck& still) = 0;
  // Over whatever the file holds.
  DocumentSave save_text(const Path& file, std::string_view text) { return save_text(file, text, {}); }
};

// Told after every save that reached the disk, with the file saved.
using DocumentSaved = std::function<void(const Path& file)>;

template <class T>
struct DocumentFormat {
  std::string name;  // "render.json"
  std::uint64_t read_limit = kDefaultReadLimit;
  // Reads and checks a document's bytes; the message names the problem.
  std::function<Result<T>(std::string_view bytes)> read;
  std::function<std::string(const T&)> write;
  WriteOptions write_options;
};

template <class T>
class DocumentStore final : public TextDocumentStore {
 public:
  explicit DocumentStore(DocumentFormat<T> format, DocumentSaved saved = {})
      : format_(std::move(format)), saved_(std::move(saved)) {}

  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  const std::string& name() const override { return format_.name; }

  // The document in `file`. Failures: the system's text when it cannot be
  // read (missing, a folder, not a regular file, too large), and
  // "<name>: <reader's message>" when it does not read as the document.
  Result<T> load(const Path& file) const {
    Result<std::string> bytes = read_own_file(file, format_.read_limit);
    if (!bytes) return std::move(bytes).error();
    return read_text(*bytes);
  }

  // The document a text holds, checked as load checks it.
  Result<T> read_text(std::string_view bytes) const {
    Result<T> value = format_.read(bytes);
    if (!value) return Error(format_.name + ": " + value.error().message);
    return value;
  }

  DocumentSave save(const Path& file, const T& value) {
    const std::string text = format_.write(value);
    std::lock_guard lock(mutex_);
    return write_locked(file, text);
  }

  // Reads the document in `file`, lets `change` edit it and saves what it
  // became, all under the store's lock: no other save of this store comes
  // between the read and the save, so two changes of one file never lose
  // each other. A change that fails leaves the file as it was. Failures
  // carry a kind: not_found when the file is missing or does not read as
  // the document (load's message), the change's own error (refused unless
  // it names another kind), internal when the disk refused the write.
  Result<T> update(const Path& file, const std::function<Status(T&)>& change) {
    std::lock_guard lock(mutex_);
    Result<T> value = load(file);
    if (!value) return std::move(value).error().or_kind(ErrorKind::not_found);
    if (Status changed = change(*value); !changed) {
      return std::move(changed).error().or_kind(ErrorKind::refused);
    }
    if (auto failed = write_locked(file, format_.write(*value))) {
      return fail(ErrorKind::internal, std::move(failed->message));
    }
    return value;
  }

  // Writes, byte for byte, text its caller has read as the document
  // already (a store that keeps the document in memory, and read it for
  // that).
  DocumentSave save_checked_text(const Path& file, std::string_view text) {
    std::lock_guard lock(mutex_);
    return write_locked(file, text);
  }

  DocumentSave save_text(const Path& file, std::string_view text, const SaveCheck& still = {}) override {
    std::lock_guard lock(mutex_);
    if (still) {
      if (DocumentSave refused = still()) return refused;
    }
    if (Result<T> value = read_text(text); !value) {
      return DocumentError{DocumentFault::Unreadable, value.error().message};
    }
    return write_locked(file, text);
  }

 private:
  DocumentSave write_locked(const Path& file, std::string_view text) {
    if (Status written = write_file_atomic(file, text, format_.write_options); !written) {
      return DocumentError{DocumentFault::NotSaved, written.error().message};
    }
    if (saved_) saved_(file);
    return std::nullopt;
  }

  DocumentFormat<T> format_;
  DocumentSaved saved_;
  std::mutex mutex_;
};

template <class Entry>
struct LogFormat {
  std::string name;  // "history.jsonl"
  std::uint64_t read_limit = kDefaultReadLimit;
  // The entries of a log's bytes that read, in file order.
  std::function<std::vector<Entry>(std::string_view bytes)> read;
  // One entry's line, without its line feed.
  std::function<std::string(const Entry&)> write_line;
};

template <class Entry>
class DocumentLog {
 public:
  explicit DocumentLog(LogFormat<Entry> format, DocumentSaved saved = {})
      : format_(std::move(format)), saved_(std::move(saved)) {}

  DocumentLog(const DocumentLog&) = delete;
  DocumentLog& operator=(const DocumentLog&) = delete;

  const std::string& name() const { return format_.name; }

  // The entries of `file`; the system's text when it cannot be read.
  Result<std::vector<Entry>> load(const Path& file) const {
    Result<std::string> bytes = read_own_file(file, format_.read_limit);
    if (!bytes) return std::move(bytes).error();
    return format_.read(*bytes);
  }

  // Adds the entry's line at the end of the file (creating it). Failures:
  // the system's text.
  Status append(const Path& file, const Entry& entry) {
    const std::string line = format_.write_line(entry) + "\n";
    std::lock_guard lock(mutex_);
    return told(file, append_to_file(file, line));
  }

  // Appends the entry `next` makes of the entries already there (numbered
  // after the highest, say), creating the file. The store's lock and the
  // file's own lock (flock, so other processes appending to the same log
  // take turns too) are held from the read to the end of the one append.
  // A log that exists but cannot be read is not appended to: its entries
  // are unknown. Failures: the system's text, or `next`'s own error.
  Result<Entry> append_next(const Path& file,
                            const std::function<Result<Entry>(const std::vector<Entry>&)>& next) {
    std::lock_guard lock(mutex_);
    Result<FileLock> held = lock_file(file);
    if (!held) return std::move(held).error();
    Result<std::vector<Entry>> entries = load(file);
    if (!entries) return std::move(entries).error();
    Result<Entry> entry = next(*entries);
    if (!entry) return entry;
    if (Status written = told(file, append_to_file(file, format_.write_line(*entry) + "\n"));
        !written) {
      return std::move(written).error();
    }
    return entry;
  }

  // Makes the file exactly these entries, in one step.
  Status rewrite(const Path& file, const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& entry : entries) text += format_.write_line(entry) + "\n";
    std::lock_guard lock(mutex_);
    return told(file, write_file_atomic(file, text));
  }

 private:
  Status told(const Path& file, Status written) {
    if (written && saved_) saved_(file);
    return written;
  }

  LogFormat<Entry> format_;
  DocumentSaved saved_;
  std::mutex mutex_;
};

}  // namespace sorvani::fs
