/*
 * Turns type descriptions into TypeScript declarations, kept as strings until text() joins them.
 * type_of gives the expression for a type; for a record or a tagged enumeration it calls declare,
 * whose work on the members leads back to type_of, so adding one type pulls in those it refers to.
 * Maps keyed by C++ identity hold the chosen names and what is already written. A name must be set
 * before its type is first met, because finished text is not changed.
 */
#include "base/json/typescript.h"

namespace sorvani::json {

namespace {

// "T[]", with T in parentheses when it is a union or an intersection
// ("(string | null)[]"); a tuple or a record type needs none.
std::string list_of(const std::string& item) {
  int depth = 0;
  for (char c : item) {
    if (c == '[' || c == '<' || c == '{' || c == '(') ++depth;
    if (c == ']' || c == '>' || c == '}' || c == ')') --depth;
    // Only a bar or ampersand at depth 0 needs the parentheses. In "Record<string, number | null>"
    // the bar stands at depth 1, so the result is just that text with "[]" after it.
    if (depth == 0 && (c == '|' || c == '&')) return "(" + item + ")[]";
  }
  return item + "[]";
}

}  // namespace

std::string TypeScriptWriter::text() const {
  std::string out;
  for (const std::string& declaration : declarations_) {
    if (!out.empty()) out += "\n";
    out += declaration;
  }
  return out;
}

void TypeScriptWriter::add(const TypeShape& shape, Direction direction, std::string_view name) {
  // declare reads the name back through name_of, so it is stored first. Only records and tagged
  // enumerations carry an identity, which is dereferenced here and in declare: no other kind may
  // be passed.
  if (!name.empty()) rename(*shape.identity, name);
  declare(shape, direction);
}

void TypeScriptWriter::rename(const std::type_info& identity, std::string_view name) {
  names_[identity.name()] = std::string(name);
}

void TypeScriptWriter::refer(const std::type_info& identity, std::string_view name) {
  names_[identity.name()] = std::string(name);
  // An entry with no direction makes declare return early whichever direction asks. emplace leaves
  // an existing entry alone, so a type already declared keeps its declaration.
  written_.emplace(identity.name(), std::nullopt);
}

std::string TypeScriptWriter::name_of(const TypeShape& shape) const {
  auto found = names_.find(shape.identity->name());
  if (found != names_.end()) return found->second;
  // "Enum::Variant" names a variant record: "EnumVariant" in TypeScript.
  std::string plain;
  for (char c : shape.name) {
    if (c != ':') plain.push_back(c);
  }
  return plain;
}

std::string TypeScriptWriter::type_of(const TypeShape& shape, Direction direction) {
  using Kind = TypeShape::Kind;
  switch (shape.kind) {
    case Kind::given:
      return std::string(shape.given);
    case Kind::optional:
      return type_of(shape.item(), direction) + " | null";
    case Kind::list:
      return list_of(type_of(shape.item(), direction));
    case Kind::pair: {
      std::string first = type_of(shape.item(), direction);
      std::string second = type_of(shape.second(), direction);
      return "[" + first + ", " + second + "]";
    }
    case Kind::string_map:
      return "Record<string, " + type_of(shape.item(), direction) + ">";
    case Kind::words: {
      std::string words;
      for (std::string_view word : shape.words) {
        if (!words.empty()) words += " | ";
        words += "\"" + std::string(word) + "\"";
      }
      return words;
    }
    case Kind::record:
    case Kind::tagged:
      break;
  }
  declare(shape, direction);
  return name_of(shape);
}

void TypeScriptWriter::declare(const TypeShape& shape, Direction direction) {
  // Entered before the members are visited, which is what ends the recursion: a record holding a
  // list of itself comes back here, finds its entry and is referred to by name.
  const auto [found, first] = written_.emplace(shape.identity->name(), direction);
  if (!first) {
    // A type written by hand serves both directions.
    if (found->second && *found->second != direction) {
      problems_.push_back(name_of(shape) +
                          " is met both in a reply and in a request body: give the body a "
                          "record of its own");
    }
    return;
  }
  const std::string name = name_of(shape);
  // The first type to take a name stays its owner. A later one is still declared under the same
  // name, so the caller learns of the clash only from problems().
  const auto [owner, fresh] = owners_.emplace(name, shape.identity->name());
  if (!fresh && owner->second != shape.identity->name()) {
    problems_.push_back("two types are named " + name + ": rename one");
  }
  declared_names_.push_back(name);
  if (shape.kind == TypeShape::Kind::tagged) {
    declare_tagged(shape, direction);
  } else {
    declare_record(shape, direction);
  }
}

void TypeScriptWriter::declare_record(const TypeShape& shape, Direction direction) {
  // The place is taken first, so the records it refers to follow it.
  const std::size_t slot = declarations_.size();
  declarations_.emplace_back();
  std::string extends;
  std::string body;
  bool union_part = false;  // a flattened tagged enumeration
  for (const MemberShape& each : shape.members) member(each, direction, extends, body, union_part);
  if (union_part) {
    // An interface cannot extend a union: the record is an intersection.
    declarations_[slot] =
        "export type " + name_of(shape) + " = " + extends + " & {\n" + body + "};\n";
  } else {
    declarations_[slot] = "export interface " + name_of(shape) +
                          (extends.empty() ? "" : " extends " + extends) + " {\n" + body + "}\n";
  }
}

void TypeScriptWriter::member(const MemberShape& member, Direction direction,
                              std::string& extends, std::string& body, bool& union_part) {
  const TypeShape& type = member.type();
  if (member.flattened) {
    if (type.kind == TypeShape::Kind::tagged) union_part = true;
    extends += (extends.empty() ? "" : union_part ? " & " : ", ") + type_of(type, direction);
    return;
  }
  // For an optional string "note": sent gives "note?: string | null", answered gives "note: string
  // | null", and answered with skip_empty gives "note?: string". A defaulted list of strings
  // "tags" gives "tags?: string[]" when sent and "tags: string[]" when answered.
  const bool optional = type.kind == TypeShape::Kind::optional;
  // Written, only a field left out when empty may be absent; read, so may a
  // defaulted field and an optional.
  const bool may_be_absent = direction == Direction::answered
                                 ? has_option(member.options, FieldOption::skip_empty)
                                 : optional || has_option(member.options, FieldOption::defaulted);
  // Written and left out when empty, an optional is never null.
  const std::string written = optional && direction == Direction::answered && may_be_absent
                                  ? type_of(type.item(), direction)
                                  : type_of(type, direction);
  body += "  " + std::string(member.key) + (may_be_absent ? "?: " : ": ") + written + ";\n";
}

void TypeScriptWriter::declare_tagged(const TypeShape& shape, Direction direction) {
  const std::size_t slot = declarations_.size();
  declarations_.emplace_back();
  std::string alternatives;
  // words and alternatives run in parallel, so both need the same order. With tag "kind", word
  // "circle" and a record Circle, one turn adds | ({ kind: "circle" } & Circle) on a line of its
  // own.
  for (std::size_t i = 0; i < shape.alternatives.size(); ++i) {
    alternatives += "\n  | ({ " + std::string(shape.tag) + ": \"" +
                    std::string(shape.words[i]) + "\" } & " +
                    type_of(shape.alternatives[i](), direction) + ")";
  }
  declarations_[slot] = "export type " + name_of(shape) + " =" + alternatives + ";\n";
}

}  // namespace sorvani::json
