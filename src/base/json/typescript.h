#pragma once
// The TypeScript form of records, made from the same descriptors as their
// readers and writers, so the browser's types cannot drift from what the
// studio writes or reads. One interface per record, a union of string
// literals for a word choice, a union of tagged alternatives for a tagged
// enumeration, `extends` for a flattened record. Records met on the way are
// written too, each once.
//
// A record is typed for one direction. What the studio answers (replies,
// events) has "key?: T" only for a field left out when empty and
// "T | null" for an optional written as null. What the browser sends (a
// request body) has "key?: T" for every field the reader lets go missing (a
// defaulted field, an optional) and "T | null" for an optional. A record
// met in both directions, or two types given one name, is a problem the
// writer lists instead of guessing.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/record.h"

namespace sorvani::json {

// The TypeScript form of a member type with a hand-written codec:
//   template <> struct TypeScript<Severity> {
//     static constexpr std::string_view type = "\"error\" | \"warning\"";
//   };
template <class T> struct TypeScript;
template <class T> concept HasTypeScript = requires { TypeScript<T>::type; };

enum class Direction { answered, sent };

class TypeScriptWriter {
 public:
  // Writes `T` under `name` (its record name when empty) and everything it
  // refers to, as the studio writes it.
  template <class T>
  void add(std::string_view name = {}) {
    add<T>(Direction::answered, name);
  }
  // Writes `T`, a request body, as the studio reads it.
  template <class T>
  void add_sent(std::string_view name = {}) {
    add<T>(Direction::sent, name);
  }
  // Names `T` without writing it yet, for a record met on the way whose
  // own name would be taken twice ("Value" of two subsystems).
  template <class T>
  void rename(std::string_view name) {
    names_[typeid(T).name()] = std::string(name);
  }
  // Refers to `T` by `name` without writing it (a type written by hand).
  template <class T>
  void refer(std::string_view name) {
    names_[typeid(T).name()] = std::string(name);
    written_.emplace(typeid(T).name(), std::nullopt);
  }

  // What kept a declaration from being the truth: a record met in both
  // directions, a name given to two types. Empty when the text is sound.
  const std::vector<std::string>& problems() const { return problems_; }
  // The names declared, in order.
  const std::vector<std::string>& names() const { return declared_names_; }

  // The declarations, each outer one before the ones it refers to.
  std::string text() const {
    std::string out;
    for (const std::string& declaration : declarations_) {
      if (!out.empty()) out += "\n";
      out += declaration;
    }
    return out;
  }

 private:
  template <class T> struct IsVector : std::false_type {};
  template <class T> struct IsVector<std::vector<T>> : std::true_type { using item = T; };
  template <class T> struct IsStringMap : std::false_type {};
  template <class T, class L> struct IsStringMap<std::map<std::string, T, L>> : std::true_type {
    using item = T;
  };
  template <class T> struct IsPair : std::false_type {};
  template <class A, class B> struct IsPair<std::pair<A, B>> : std::true_type {};
  template <class T> struct IsArray : std::false_type {};
  template <class T, std::size_t N> struct IsArray<std::array<T, N>> : std::true_type {
    using item = T;
  };

  template <class T>
  std::string name_of() {
    auto found = names_.find(typeid(T).name());
    if (found != names_.end()) return found->second;
    std::string_view name;
    if constexpr (IsRecord<T>) name = Record<T>::name;
    else name = Tagged<T>::name;
    // "Enum::Variant" names a variant record: "EnumVariant" in TypeScript.
    std::string plain;
    for (char c : name) {
      if (c != ':') plain.push_back(c);
    }
    return plain;
  }

  template <class T>
  void add(Direction direction, std::string_view name) {
    if (!name.empty()) rename<T>(name);
    declare<T>(direction);
  }

  // "T[]", with T in parentheses when it is a union or an intersection
  // ("(string | null)[]"); a tuple or a record type needs none.
  static std::string list_of(const std::string& item) {
    int depth = 0;
    for (char c : item) {
      if (c == '[' || c == '<' || c == '{' || c == '(') ++depth;
      if (c == ']' || c == '>' || c == '}' || c == ')') --depth;
      if (depth == 0 && (c == '|' || c == '&')) return "(" + item + ")[]";
    }
    return item + "[]";
  }

  template <class M>
  std::string type_of(Direction direction) {
    if constexpr (HasTypeScript<M>) {
      return std::string(TypeScript<M>::type);
    } else if constexpr (std::is_same_v<M, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<M>) {
      return "number";
    } else if constexpr (std::is_same_v<M, std::string>) {
      return "string";
    } else if constexpr (std::is_same_v<M, Value>) {
      return "unknown";
    } else if constexpr (detail::is_optional_v<M>) {
      return type_of<typename M::value_type>(direction) + " | null";
    } else if constexpr (IsVector<M>::value) {
      return list_of(type_of<typename IsVector<M>::item>(direction));
    } else if constexpr (IsArray<M>::value) {
      return list_of(type_of<typename IsArray<M>::item>(direction));
    } else if constexpr (IsPair<M>::value) {
      return "[" + type_of<typename M::first_type>(direction) + ", " +
             type_of<typename M::second_type>(direction) +
             "]";
    } else if constexpr (IsStringMap<M>::value) {
      return "Record<string, " + type_of<typename IsStringMap<M>::item>(direction) + ">";
    } else if constexpr (IsWords<M>) {
      std::string words;
      for (std::string_view word : Words<M>::names) {
        if (!words.empty()) words += " | ";
        words += "\"" + std::string(word) + "\"";
      }
      return words;
    } else {
      static_assert(IsRecord<M> || IsTagged<M>, "no TypeScript form for this member");
      declare<M>(direction);
      return name_of<M>();
    }
  }

  template <class T>
  void declare(Direction direction) {
    const auto [found, first] = written_.emplace(typeid(T).name(), direction);
    if (!first) {
      // A type written by hand serves both directions.
      if (found->second && *found->second != direction) {
        problems_.push_back(name_of<T>() +
                            " is met both in a reply and in a request body: give the body a "
                            "record of its own");
      }
      return;
    }
    const std::string name = name_of<T>();
    const auto [owner, fresh] = owners_.emplace(name, typeid(T).name());
    if (!fresh && owner->second != typeid(T).name()) {
      problems_.push_back("two types are named " + name + ": rename one");
    }
    declared_names_.push_back(name);
    if constexpr (IsTagged<T>) {
      declare_tagged<T>(direction);
    } else {
      declare_record<T>(direction);
    }
  }

  template <class T>
  void declare_record(Direction direction) {
    // The place is taken first, so the records it refers to follow it.
    const std::size_t slot = declarations_.size();
    declarations_.emplace_back();
    std::string extends;
    std::string body;
    bool union_part = false;  // a flattened tagged enumeration
    apply_fields(
        [&](const auto&... spec) { (member(spec, direction, extends, body, union_part), ...); },
        Record<T>::fields);
    if (union_part) {
      // An interface cannot extend a union: the record is an intersection.
      declarations_[slot] =
          "export type " + name_of<T>() + " = " + extends + " & {\n" + body + "};\n";
    } else {
      declarations_[slot] = "export interface " + name_of<T>() +
                            (extends.empty() ? "" : " extends " + extends) + " {\n" + body +
                            "}\n";
    }
  }

  template <class Spec>
  void member(const Spec& spec, Direction direction, std::string& extends, std::string& body,
              bool& union_part) {
    using M = typename Spec::member_type;
    if constexpr (Spec::flattened) {
      if constexpr (IsTagged<M>) union_part = true;
      extends += (extends.empty() ? "" : union_part ? " & " : ", ") + type_of<M>(direction);
    } else {
      constexpr bool optional = detail::is_optional_v<M>;
      // Written, only a field left out when empty may be absent; read, so
      // may a defaulted field and an optional.
      const bool may_be_absent =
          direction == Direction::answered
              ? has_option(spec.options, FieldOption::skip_empty)
              : optional || has_option(spec.options, FieldOption::defaulted);
      std::string type;
      if constexpr (optional) {
        // Written and left out when empty, it is never null.
        type = direction == Direction::answered && may_be_absent
                   ? type_of<typename M::value_type>(direction)
                   : type_of<M>(direction);
      } else {
        type = type_of<M>(direction);
      }
      body += "  " + std::string(spec.key) + (may_be_absent ? "?: " : ": ") + type + ";\n";
    }
  }

  template <class T>
  void declare_tagged(Direction direction) {
    using Variant = std::remove_cvref_t<decltype(detail::as_variant(std::declval<T&>()))>;
    const std::size_t slot = declarations_.size();
    declarations_.emplace_back();
    std::string alternatives;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((alternatives += "\n  | ({ " + std::string(Tagged<T>::tag) + ": \"" +
                        std::string(Tagged<T>::variants[I]) + "\" } & " +
                        type_of<std::variant_alternative_t<I, Variant>>(direction) + ")"),
       ...);
    }(std::make_index_sequence<std::variant_size_v<Variant>>());
    declarations_[slot] = "export type " + name_of<T>() + " =" + alternatives + ";\n";
  }

  std::map<std::string, std::string> names_;  // by the C++ type's identity
  // By the C++ type's identity: the direction it was written for; none for
  // a type written by hand.
  std::map<std::string, std::optional<Direction>> written_;
  std::map<std::string, std::string> owners_;  // TypeScript name -> C++ identity
  std::vector<std::string> declared_names_;
  std::vector<std::string> declarations_;
  std::vector<std::string> problems_;
};

}  // namespace sorvani::json
