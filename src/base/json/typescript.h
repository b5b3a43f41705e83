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
//
// The templates here only describe a type (its kind, its name, its members,
// each member's type by reference to that type's own description); the
// writing is plain code in typescript.cpp, compiled once. Written as
// templates, the writer cost the generator of web/src/api/types.ts most of
// its compile time, one copy of the text building per record.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// What the writer knows of a type. A member's or an item's type is named
// by the function that describes it, so a record that holds itself (or one
// that holds it) needs no description made in advance.
struct TypeShape;
using ShapeOf = const TypeShape& (*)();

struct MemberShape {
  std::string_view key;
  FieldOption options = FieldOption::none;
  bool flattened = false;
  ShapeOf type = nullptr;
};

struct TypeShape {
  enum class Kind { given, optional, list, pair, string_map, words, record, tagged };
  Kind kind = Kind::given;
  std::string_view given;                   // given: the TypeScript text
  ShapeOf item = nullptr;                   // optional, list, pair (first), string_map
  ShapeOf second = nullptr;                 // pair
  std::span<const std::string_view> words;  // words: the names; tagged: the variants
  const std::type_info* identity = nullptr; // record, tagged: the C++ type
  std::string_view name;                    // record, tagged: its own name
  std::span<const MemberShape> members;     // record
  std::string_view tag;                     // tagged
  std::span<const ShapeOf> alternatives;    // tagged
};

namespace detail {

template <class T> struct IsVectorShape : std::false_type {};
template <class T> struct IsVectorShape<std::vector<T>> : std::true_type { using item = T; };
template <class T> struct IsStringMapShape : std::false_type {};
template <class T, class L> struct IsStringMapShape<std::map<std::string, T, L>> : std::true_type {
  using item = T;
};
template <class T> struct IsPairShape : std::false_type {};
template <class A, class B> struct IsPairShape<std::pair<A, B>> : std::true_type {};
template <class T> struct IsArrayShape : std::false_type {};
template <class T, std::size_t N> struct IsArrayShape<std::array<T, N>> : std::true_type {
  using item = T;
};

template <class M> const TypeShape& shape_of();

template <class S>
constexpr MemberShape member_shape(const S& spec) {
  if constexpr (S::flattened) {
    return {{}, FieldOption::none, true, &shape_of<typename S::member_type>};
  } else {
    return {spec.key, spec.options, false, &shape_of<typename S::member_type>};
  }
}

// Constants, so a record's description is data, not code.
template <class M>
inline constexpr auto member_shapes = apply_fields(
    [](const auto&... spec) {
      return std::array<MemberShape, sizeof...(spec)>{member_shape(spec)...};
    },
    Record<M>::fields);

template <class M,
          class Variant = std::remove_cvref_t<decltype(as_variant(std::declval<M&>()))>>
inline constexpr auto alternative_shapes =
    []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<ShapeOf, sizeof...(I)>{&shape_of<std::variant_alternative_t<I, Variant>>...};
    }(std::make_index_sequence<std::variant_size_v<Variant>>());

template <class M>
constexpr TypeShape make_shape() {
  using Kind = TypeShape::Kind;
  TypeShape shape;
  if constexpr (HasTypeScript<M>) {
    shape.given = TypeScript<M>::type;
  } else if constexpr (std::is_same_v<M, bool>) {
    shape.given = "boolean";
  } else if constexpr (std::is_arithmetic_v<M>) {
    shape.given = "number";
  } else if constexpr (std::is_same_v<M, std::string>) {
    shape.given = "string";
  } else if constexpr (std::is_same_v<M, Value>) {
    shape.given = "unknown";
  } else if constexpr (is_optional_v<M>) {
    shape.kind = Kind::optional;
    shape.item = &shape_of<typename M::value_type>;
  } else if constexpr (IsVectorShape<M>::value) {
    shape.kind = Kind::list;
    shape.item = &shape_of<typename IsVectorShape<M>::item>;
  } else if constexpr (IsArrayShape<M>::value) {
    shape.kind = Kind::list;
    shape.item = &shape_of<typename IsArrayShape<M>::item>;
  } else if constexpr (IsPairShape<M>::value) {
    shape.kind = Kind::pair;
    shape.item = &shape_of<typename M::first_type>;
    shape.second = &shape_of<typename M::second_type>;
  } else if constexpr (IsStringMapShape<M>::value) {
    shape.kind = Kind::string_map;
    shape.item = &shape_of<typename IsStringMapShape<M>::item>;
  } else if constexpr (IsWords<M>) {
    shape.kind = Kind::words;
    shape.words = Words<M>::names;
  } else if constexpr (IsTagged<M>) {
    shape.kind = Kind::tagged;
    shape.identity = &typeid(M);
    shape.name = Tagged<M>::name;
    shape.tag = Tagged<M>::tag;
    shape.words = Tagged<M>::variants;
    shape.alternatives = alternative_shapes<M>;
  } else {
    static_assert(IsRecord<M>, "no TypeScript form for this member");
    shape.kind = Kind::record;
    shape.identity = &typeid(M);
    shape.name = Record<M>::name;
    shape.members = member_shapes<M>;
  }
  return shape;
}

template <class M>
const TypeShape& shape_of() {
  static constexpr TypeShape shape = make_shape<M>();
  return shape;
}

}  // namespace detail

class TypeScriptWriter {
 public:
  // Writes `T` under `name` (its record name when empty) and everything it
  // refers to, as the studio writes it.
  template <class T>
  void add(std::string_view name = {}) {
    add(detail::shape_of<T>(), Direction::answered, name);
  }
  // Writes `T`, a request body, as the studio reads it.
  template <class T>
  void add_sent(std::string_view name = {}) {
    add(detail::shape_of<T>(), Direction::sent, name);
  }
  // Names `T` without writing it yet, for a record met on the way whose
  // own name would be taken twice ("Value" of two subsystems).
  template <class T>
  void rename(std::string_view name) {
    rename(typeid(T), name);
  }
  // Refers to `T` by `name` without writing it (a type written by hand).
  template <class T>
  void refer(std::string_view name) {
    refer(typeid(T), name);
  }

  // What kept a declaration from being the truth: a record met in both
  // directions, a name given to two types. Empty when the text is sound.
  const std::vector<std::string>& problems() const { return problems_; }
  // The names declared, in order.
  const std::vector<std::string>& names() const { return declared_names_; }

  // The declarations, each outer one before the ones it refers to.
  std::string text() const;

 private:
  void add(const TypeShape& shape, Direction direction, std::string_view name);
  void rename(const std::type_info& identity, std::string_view name);
  void refer(const std::type_info& identity, std::string_view name);
  std::string name_of(const TypeShape& shape) const;
  std::string type_of(const TypeShape& shape, Direction direction);
  void declare(const TypeShape& shape, Direction direction);
  void declare_record(const TypeShape& shape, Direction direction);
  void declare_tagged(const TypeShape& shape, Direction direction);
  void member(const MemberShape& member, Direction direction, std::string& extends,
              std::string& body, bool& union_part);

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
