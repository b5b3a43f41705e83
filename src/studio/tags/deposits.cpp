#include "studio/tags/deposits.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "base/fs/document_store.h"
#include "base/fs/fs.h"
#include "base/json/record.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/words.h"

namespace sorvani::tags {
namespace {

// The one writer of every project's deposit log.
fs::DocumentLog<Deposit>& deposit_log() {
  static fs::DocumentLog<Deposit> log({
      .name = "deposits.jsonl",
      .read_limit = fs::kDefaultReadLimit,
      .read = read_deposit_lines,
      .write_line = [](const Deposit& deposit) { return write_json_compact(deposit); },
  });
  return log;
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t highest_record(const std::vector<Deposit>& deposits) {
  std::uint64_t highest = 0;
  for (const Deposit& deposit : deposits) highest = std::max(highest, deposit.record);
  return highest;
}

bool holds(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The words of a convergent phrase worth keeping on an entity.
std::vector<std::string> learnable_words(std::string_view phrase) {
  std::vector<std::string> kept;
  for (std::string& word : words_of(phrase)) {
    if (word.size() > 2 && !all_digits(word)) kept.push_back(std::move(word));
  }
  return kept;
}

}  // namespace

Path deposits_file(const Path& project) { return tags_folder(project) / "deposits.jsonl"; }

std::vector<Deposit> read_deposit_lines(std::string_view text) {
  std::vector<Deposit> deposits;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto deposit = read_json_text<Deposit>(line);
    if (deposit) deposits.push_back(std::move(deposit).value());
  }
  return deposits;
}

std::vector<Deposit> read_deposits(const Path& project) {
  Result<std::vector<Deposit>> deposits = deposit_log().load(deposits_file(project));
  if (!deposits) return {};
  return std::move(deposits).value();
}

Result<Deposit> append_deposit(const Path& project, std::string_view entity,
                               std::vector<std::string> words, std::string_view source) {
  if (Status made = fs::create_folders(tags_folder(project)); !made) {
    return fs::save_failure(project, tags_folder(project), std::move(made).error());
  }
  Result<Deposit> appended = deposit_log().append_next(
      deposits_file(project), [&](const std::vector<Deposit>& held) -> Result<Deposit> {
        return Deposit{highest_record(held) + 1, std::string(entity), std::move(words),
                       std::string(source), unix_seconds_now()};
      });
  if (!appended) return fs::save_failure(project, deposits_file(project), std::move(appended).error());
  return appended;
}

std::uint64_t merge_deposits(const std::vector<Deposit>& deposits, std::vector<Entity>& entities) {
  std::unordered_map<std::string, std::vector<std::string>> merged;
  for (const Deposit& deposit : deposits) {
    std::vector<std::string>& list = merged[deposit.entity];
    for (const std::string& raw : deposit.words) {
      std::string word = deposit_word(raw);
      if (deposit.source == "retract") {
        std::erase(list, word);
      } else if (!holds(list, word)) {
        list.push_back(std::move(word));
      }
    }
  }
  for (Entity& entity : entities) {
    if (auto found = merged.find(entity.id); found != merged.end()) {
      entity.deposits = found->second;
    }
  }
  return highest_record(deposits);
}

void deposit_resolution(const Path& project, const std::vector<Entity>& entities,
                        Determination& determination, std::string_view phrase) {
  const std::size_t agreed = determination.class_ids.size();
  if (determination.state != "convergent" || agreed < 1 || agreed > 3) return;
  const std::vector<std::string> kept = learnable_words(phrase);
  for (const std::string& id : determination.class_ids) {
    const auto entity = std::find_if(entities.begin(), entities.end(),
                                     [&id](const Entity& e) { return e.id == id; });
    if (entity == entities.end()) continue;
    const std::vector<std::string> label_words = words_of(entity->label);
    std::vector<std::string> learned;
    for (const std::string& word : kept) {
      if (!holds(entity->words, word) && !holds(entity->deposits, word) &&
          !holds(label_words, word)) {
        learned.push_back(word);
      }
    }
    if (learned.empty()) continue;
    Result<Deposit> appended = append_deposit(project, id, learned, "resolution");
    if (!appended) continue;
    determination.record = appended->record;
    for (const std::string& word : learned) {
      if (!holds(determination.deposited, word)) determination.deposited.push_back(word);
    }
  }
}

}  // namespace sorvani::tags
