#pragma once
// The TypeScript form of records, made from the same descriptors as their
// readers and writers, so the browser's types cannot drift from what the
// studio writes. One interface per record ("key?: T" for a field left out
// when empty, "T | null" for an optional written as null), a union of
// string literals for a word choice, a union of tagged alternatives for a
// tagged enumeration, `extends` for a flattened record. Records met on the
// way are written too, each once.

#include <array>
#include <map>
#include <optional>
#include <set>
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

class TypeScriptWriter {
 public:
  // Writes `T` under `name` (its record name when empty) and everything it
  // refers to.
  template <class T>
  void add(std::string_view name = {}) {
    if (!name.empty()) names_[typeid(T).name()] = std::string(name);
    declare<T>();
  }
  // Refers to `T` by `name` without writing it (a type written by hand).
  template <class T>
  void refer(std::string_view name) {
    names_[typeid(T).name()] = std::string(name);
    written_.insert(typeid(T).name());
  }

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

  template <class M>
  std::string type_of() {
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
      return type_of<typename M::value_type>() + " | null";
    } else if constexpr (IsVector<M>::value) {
      std::string item = type_of<typename IsVector<M>::item>();
      return item.find(' ') == std::string::npos ? item + "[]" : "(" + item + ")[]";
    } else if constexpr (IsArray<M>::value) {
      std::string item = type_of<typename IsArray<M>::item>();
      return item.find(' ') == std::string::npos ? item + "[]" : "(" + item + ")[]";
    } else if constexpr (IsPair<M>::value) {
      return "[" + type_of<typename M::first_type>() + ", " + type_of<typename M::second_type>() +
             "]";
    } else if constexpr (IsStringMap<M>::value) {
      return "Record<string, " + type_of<typename IsStringMap<M>::item>() + ">";
    } else if constexpr (IsWords<M>) {
      std::string words;
      for (std::string_view word : Words<M>::names) {
        if (!words.empty()) words += " | ";
        words += "\"" + std::string(word) + "\"";
      }
      return words;
    } else {
      static_assert(IsRecord<M> || IsTagged<M>, "no TypeScript form for this member");
      declare<M>();
      return name_of<M>();
    }
  }

  template <class T>
  void declare() {
    if (!written_.insert(typeid(T).name()).second) return;
    if constexpr (IsTagged<T>) {
      declare_tagged<T>();
    } else {
      declare_record<T>();
    }
  }

  template <class T>
  void declare_record() {
    // The place is taken first, so the records it refers to follow it.
    const std::size_t slot = declarations_.size();
    declarations_.emplace_back();
    std::string extends;
    std::string body;
    bool union_part = false;  // a flattened tagged enumeration
    std::apply([&](const auto&... spec) { (member(spec, extends, body, union_part), ...); },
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
  void member(const Spec& spec, std::string& extends, std::string& body, bool& union_part) {
    using M = typename Spec::member_type;
    if constexpr (Spec::flattened) {
      if constexpr (IsTagged<M>) union_part = true;
      extends += (extends.empty() ? "" : union_part ? " & " : ", ") + type_of<M>();
    } else {
      // As the studio writes it: only a field left out when empty may be
      // absent.
      const bool may_be_absent = has_option(spec.options, FieldOption::skip_empty);
      std::string type;
      if constexpr (detail::is_optional_v<M>) {
        // Left out when empty, it is never null.
        type = may_be_absent ? type_of<typename M::value_type>() : type_of<M>();
      } else {
        type = type_of<M>();
      }
      body += "  " + std::string(spec.key) + (may_be_absent ? "?: " : ": ") + type + ";\n";
    }
  }

  template <class T>
  void declare_tagged() {
    using Variant = std::remove_cvref_t<decltype(detail::as_variant(std::declval<T&>()))>;
    const std::size_t slot = declarations_.size();
    declarations_.emplace_back();
    std::string alternatives;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((alternatives += "\n  | ({ " + std::string(Tagged<T>::tag) + ": \"" +
                        std::string(Tagged<T>::variants[I]) + "\" } & " +
                        type_of<std::variant_alternative_t<I, Variant>>() + ")"),
       ...);
    }(std::make_index_sequence<std::variant_size_v<Variant>>());
    declarations_[slot] = "export type " + name_of<T>() + " =" + alternatives + ";\n";
  }

  std::map<std::string, std::string> names_;  // by the C++ type's identity
  std::set<std::string> written_;
  std::vector<std::string> declarations_;
};

}  // namespace sorvani::json
