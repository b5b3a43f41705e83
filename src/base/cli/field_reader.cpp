/*
 * Reads typed fields out of one command's matches by argument id. The plain readers return an
 * empty or zero value when there is none and note the id in missing_, so a caller can read a whole
 * struct first and check once afterwards. The optional and list readers report absence through
 * their result and leave missing_ alone.
 */
#include "base/cli/parse.h"

namespace sorvani::cli {

const ArgValues* FieldReader::find(std::string_view id) const {
  if (matches_.command == nullptr) return nullptr;
  const std::vector<Arg>& args = matches_.command->args;
  // The two lists run in parallel: position i of the matches belongs to position i of the
  // command's arguments. Both sizes bound the loop, so matches shorter than the command are not
  // read past their end.
  for (std::size_t i = 0; i < args.size() && i < matches_.args.size(); ++i)
    if (args[i].id == id) return &matches_.args[i];
  return nullptr;
}

const Value* FieldReader::first(std::string_view id) {
  const ArgValues* values = find(id);
  if (values == nullptr || values->values.empty()) return nullptr;
  return &values->values.front();
}

const Value* FieldReader::required_value(std::string_view id) {
  const Value* value = first(id);
  // The first missing id is kept; later ones do not replace it.
  if (value == nullptr && !missing_) missing_ = std::string(id);
  return value;
}

bool FieldReader::flag(std::string_view id) {
  // A flag that was not given is simply false. It counts as missing only when the command has no
  // argument with this id.
  if (find(id) == nullptr && !missing_) missing_ = std::string(id);
  // The parser stores one value for a flag it meets, so having a value means it was present.
  return first(id) != nullptr;
}

std::string FieldReader::text(std::string_view id) {
  const Value* value = required_value(id);
  return value ? value->text : std::string();
}

std::optional<std::string> FieldReader::optional_text(std::string_view id) {
  const Value* value = first(id);
  if (value == nullptr) return std::nullopt;
  return value->text;
}

std::filesystem::path FieldReader::path(std::string_view id) { return std::filesystem::path(text(id)); }

std::optional<std::filesystem::path> FieldReader::optional_path(std::string_view id) {
  std::optional<std::string> value = optional_text(id);
  if (!value) return std::nullopt;
  return std::filesystem::path(*value);
}

std::vector<std::string> FieldReader::texts(std::string_view id) {
  std::vector<std::string> out;
  if (const ArgValues* values = find(id))
    for (const Value& value : values->values) out.push_back(value.text);
  return out;
}

std::vector<std::filesystem::path> FieldReader::paths(std::string_view id) {
  std::vector<std::filesystem::path> out;
  for (std::string& text : texts(id)) out.emplace_back(std::move(text));
  return out;
}

std::uint64_t FieldReader::integer(std::string_view id) {
  const Value* value = required_value(id);
  return value ? value->integer : 0;
}

std::optional<std::uint64_t> FieldReader::optional_integer(std::string_view id) {
  const Value* value = first(id);
  if (value == nullptr) return std::nullopt;
  return value->integer;
}

double FieldReader::real(std::string_view id) {
  const Value* value = required_value(id);
  return value ? value->real : 0.0;
}

std::optional<double> FieldReader::optional_real(std::string_view id) {
  const Value* value = first(id);
  if (value == nullptr) return std::nullopt;
  return value->real;
}

std::size_t FieldReader::choice(std::string_view id) {
  const Value* value = required_value(id);
  return value ? value->choice : 0;
}

}  // namespace sorvani::cli
