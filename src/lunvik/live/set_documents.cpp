#include "lunvik/live/set_documents.h"

#include <string>
#include <utility>

namespace sorvani::live {
namespace {

using SaveText = Status (SetStore::*)(const Path& folder, std::string_view text,
                                      const std::function<Status()>& before);

// One of a set's files, written by the set store into the set's folder. A
// text the store refuses as the document is unreadable; any other failure
// is the disk's.
class SetDocument final : public fs::TextDocumentStore {
 public:
  SetDocument(std::shared_ptr<SetStore> store, std::string name, SaveText save)
      : store_(std::move(store)), name_(std::move(name)), save_(save) {}

  const std::string& name() const override { return name_; }

  fs::DocumentSave save_text(const Path& file, std::string_view text, const fs::SaveCheck& still) override {
    fs::DocumentSave changed;
    const auto before = [&still, &changed]() -> Status {
      if (still) changed = still();
      return changed ? fail(ErrorKind::conflict, changed->message) : ok_status();
    };
    Status saved = ((*store_).*save_)(file.parent_path(), text, before);
    if (saved) return std::nullopt;
    if (changed) return changed;
    const bool unreadable = saved.error().kind == ErrorKind::refused ||
                            saved.error().kind == ErrorKind::too_large;
    if (!unreadable) return fs::DocumentError{fs::DocumentFault::NotSaved, saved.error().message};
    // Every refusal of a document's text begins with the document's name.
    std::string message = std::move(saved.error().message);
    if (!message.starts_with(name_ + ": ")) message = name_ + ": " + message;
    return fs::DocumentError{fs::DocumentFault::Unreadable, std::move(message)};
  }

 private:
  std::shared_ptr<SetStore> store_;
  std::string name_;
  SaveText save_;
};

}  // namespace

void own_set_documents(fs::DocumentOwners& owners, std::shared_ptr<SetStore> store) {
  owners.own(fs::DocumentRoot::home, {"sets", is_set_name, "set.json"},
             std::make_shared<SetDocument>(store, "set.json", &SetStore::save_set_text_blocking));
  owners.own(fs::DocumentRoot::home, {"sets", is_set_name, "set.mix"},
             std::make_shared<SetDocument>(std::move(store), "set.mix",
                                           &SetStore::save_mix_text_blocking));
}

}  // namespace sorvani::live
