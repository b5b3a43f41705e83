#pragma once
// Record descriptors and the seven operations made from them.
//
// A record names itself and lists its fields once; every reader and writer
// follows that list:
//
//   struct Clip { std::uint64_t start = 0; std::uint64_t length = 0;
//                 std::uint64_t source = 0; };
//   template <> struct json::Record<Clip> {
//     static constexpr std::string_view name = "Clip";
//     static constexpr auto fields = json::Fields{
//         json::field("start", &Clip::start),
//         json::field("length", &Clip::length),
//         json::field("source", &Clip::source, json::defaulted)};
//   };
//
// The list is a json::Fields rather than a std::tuple: every unit that
// includes a descriptor builds its list, and a tuple of thirty fields costs
// a third of a second of compiling each time (its constructors' checks),
// where Fields costs next to nothing. Code that walks a list uses
// field_at<I>, field_count_v and apply_fields, which take either.
//
// Field kinds follow the member's type: integers (u8 … u64, i8 … i64),
// float and double, bool, std::string, std::optional, std::vector,
// std::pair, std::array, std::map<std::string, T>, Value, another record,
// a word choice (Words<E>) or a tagged enumeration (Tagged<V>).
//
// Field options, combined with |:
//   (none)      required; an std::optional member may be null or absent
//               (none) but must still be given in the array form
//   defaulted   may be absent, or left off the end of the array form, and
//               then keeps the value a default-constructed record holds
//   skip_empty  left out on writing when empty (an empty list, map or text,
//               an absent optional); an absent optional is otherwise null
//   usize       an unsigned 64-bit member reported as "usize"
//   as_written  a Value member keeps the order its objects' keys were
//               written in; in a Value or a map member a key repeated
//               within one object refuses the whole record
//   file_path   a text (or optional text, or list of texts) that names a
//               file: one holding a NUL byte is refused (kNulInPathText,
//               ErrorCategory::Refused), as the system would cut it short
//               and reach another file than the one named
//   object_form a member added to a record whose array form (and its
//               texts, "struct X with N elements") is fixed: read only from
//               the object form, neither read from the array form nor
//               counted in it. Only after every other member, and with
//               defaulted.
// json::flatten(&R::member) writes the members of a record or tagged
// enumeration into this record's object and reads them from the keys this
// record does not know, after its closing brace. A record with a flattened
// part, or with `static constexpr bool object_only = true;`, has no array
// form. A variant record of a tagged enumeration sets
// `static constexpr bool struct_variant = true;` and is named "Enum::Name".
//
//   struct Act : std::variant<ActTracks, ActStop> { using variant::variant; };
//   template <> struct json::Tagged<Act> {
//     static constexpr std::string_view name = "Act", tag = "kind";
//     static constexpr std::array<std::string_view, 2> variants = {"tracks", "stop"};
//   };
//
//   enum class Keep { master, buses, all };  // enumerators 0, 1, 2 in name order
//   template <> struct json::Words<Keep> {
//     static constexpr std::array<std::string_view, 3> names = {"master", "buses", "all"};
//   };

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/choice.h"
#include "base/json/read_error.h"
#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/json/writer.h"

namespace sorvani::json {

template <class T> struct Record;
template <class T> struct Tagged;
template <class T> struct Words;

enum class FieldOption : unsigned {
  none = 0, defaulted = 1, skip_empty = 2, usize = 4, as_written = 8, file_path = 16, object_form = 32
};
constexpr FieldOption operator|(FieldOption a, FieldOption b) {
  return static_cast<FieldOption>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_option(FieldOption set, FieldOption option) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}
inline constexpr FieldOption defaulted = FieldOption::defaulted;
inline constexpr FieldOption skip_empty = FieldOption::skip_empty;
inline constexpr FieldOption usize = FieldOption::usize;
inline constexpr FieldOption as_written = FieldOption::as_written;
inline constexpr FieldOption file_path = FieldOption::file_path;
inline constexpr FieldOption object_form = FieldOption::object_form;

template <class R, class M>
struct FieldSpec {
  using record_type = R;
  using member_type = M;
  static constexpr bool flattened = false;
  std::string_view key;
  M R::*member;
  FieldOption options;
};

template <class R, class M>
struct FlattenSpec {
  using record_type = R;
  using member_type = M;
  static constexpr bool flattened = true;
  M R::*member;
};

template <class R, class M>
constexpr FieldSpec<R, M> field(std::string_view key, M R::*member,
                                FieldOption options = FieldOption::none) {
  return {key, member, options};
}

template <class R, class M>
constexpr FlattenSpec<R, M> flatten(M R::*member) {
  return {member};
}

// A record's field list: the specs in declaration order, stored as bases
// of one aggregate so that making the list is one plain constructor call.
template <std::size_t I, class S>
struct FieldSlot {
  S spec;
};

template <class Indices, class... S>
struct FieldList;

template <std::size_t... I, class... S>
struct FieldList<std::index_sequence<I...>, S...> : FieldSlot<I, S>... {
  constexpr explicit FieldList(S... specs) : FieldSlot<I, S>{specs}... {}
};

template <class... S>
struct Fields : FieldList<std::index_sequence_for<S...>, S...> {
  static constexpr std::size_t size = sizeof...(S);
  constexpr Fields(S... specs) : FieldList<std::index_sequence_for<S...>, S...>(specs...) {}
};
template <class... S>
Fields(S...) -> Fields<S...>;

namespace detail {
template <std::size_t I, class S>
constexpr const S& slot_spec(const FieldSlot<I, S>& slot) {
  return slot.spec;
}
template <class L> struct FieldCount;
template <class... S> struct FieldCount<Fields<S...>> {
  static constexpr std::size_t value = sizeof...(S);
};
template <class... S> struct FieldCount<std::tuple<S...>> {
  static constexpr std::size_t value = sizeof...(S);
};
}  // namespace detail

// How many fields a list holds (a Fields or, from older descriptors, a
// std::tuple), the one at I, and f called with all of them.
template <class L>
inline constexpr std::size_t field_count_v = detail::FieldCount<std::remove_cvref_t<L>>::value;

template <std::size_t I, class... S>
constexpr decltype(auto) field_at(const Fields<S...>& list) {
  return detail::slot_spec<I>(list);
}
template <std::size_t I, class... S>
constexpr decltype(auto) field_at(const std::tuple<S...>& list) {
  return std::get<I>(list);
}

template <class F, class L>
constexpr decltype(auto) apply_fields(F&& f, const L& list) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return f(field_at<I>(list)...);
  }(std::make_index_sequence<field_count_v<L>>());
}

template <class T> concept IsRecord = requires { Record<T>::name; Record<T>::fields; };
template <class T> concept IsTagged = requires { Tagged<T>::tag; Tagged<T>::variants; };
template <class T> concept IsWords = requires { Words<T>::names; };

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> inline constexpr bool is_optional_v = IsOptional<T>::value;

template <class... A>
std::variant<A...>& as_variant(std::variant<A...>& v) { return v; }
template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) { return v; }

template <class T>
bool is_empty(const T& value) {
  if constexpr (is_optional_v<T>) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

template <class T> struct Codec;

// ------------------------------------------------------------------ scalars

template <class I>
constexpr std::string_view integer_word() {
  if constexpr (std::is_unsigned_v<I>) {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  } else {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  }
}

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) w.unsigned_integer(v);
    else w.signed_integer(v);
  }
  static Value to_value(I v) { return Value(v); }
  static bool read(TextReader& r, I& out, std::string_view word = integer_word<I>()) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t v;
      if (!read_unsigned(r, std::numeric_limits<I>::max(), word, v)) return false;
      out = static_cast<I>(v);
    } else {
      std::int64_t v;
      if (!read_signed(r, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), word, v)) {
        return false;
      }
      out = static_cast<I>(v);
    }
    return true;
  }
  static bool read(const ContentReader& c, const Content& value, I& out,
                   std::string_view word = integer_word<I>()) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t v;
      if (!read_unsigned(c, value, std::numeric_limits<I>::max(), word, v)) return false;
      out = static_cast<I>(v);
    } else {
      std::int64_t v;
      if (!read_signed(c, value, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                       word, v)) {
        return false;
      }
      out = static_cast<I>(v);
    }
    return true;
  }
};

template <>
struct Codec<double> {
  static void write(Writer& w, double v) { w.f64(v); }
  static Value to_value(double v) { return Value(v); }
  static bool read(TextReader& r, double& out) { return read_float(r, "f64", out); }
  static bool read(const ContentReader& c, const Content& v, double& out) {
    return read_float(c, v, "f64", out);
  }
};

template <>
struct Codec<float> {
  static void write(Writer& w, float v) { w.f32(v); }
  static Value to_value(float v) { return Value(v); }
  static bool read(TextReader& r, float& out) {
    double v;
    if (!read_float(r, "f32", v)) return false;
    out = static_cast<float>(v);  // beyond the float range: infinite
    return true;
  }
  static bool read(const ContentReader& c, const Content& value, float& out) {
    double v;
    if (!read_float(c, value, "f32", v)) return false;
    out = static_cast<float>(v);
    return true;
  }
};

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Value to_value(bool v) { return Value(v); }
  static bool read(TextReader& r, bool& out) { return read_bool(r, out); }
  static bool read(const ContentReader& c, const Content& v, bool& out) {
    return read_bool(c, v, out);
  }
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
  static bool read(TextReader& r, std::string& out) { return read_string(r, out); }
  static bool read(const ContentReader& c, const Content& v, std::string& out) {
    return read_string(c, v, out);
  }
};

template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v) { write_value(w, v); }
  static Value to_value(const Value& v) { return v; }
  static bool read(TextReader& r, Value& out) { return r.parse_value(out); }
  static bool read(const ContentReader&, const Content& v, Value& out) {
    out = value_from_content(v);
    return true;
  }
  static bool read_as_written(TextReader& r, Value& out) { return r.parse_value_as_written(out); }
  static bool read_as_written(const ContentReader& c, const Content& v, Value& out) {
    if (const std::string* key = repeated_key(v)) return c.fail(json_duplicate_field(*key));
    out = value_from_content_as_written(v);
    return true;
  }
};

// ------------------------------------------------------------- containers

template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null_value();
  }
  static Value to_value(const std::optional<T>& v) {
    return v ? Codec<T>::to_value(*v) : Value();
  }
  template <class... Word>
  static bool read(TextReader& r, std::optional<T>& out, Word... word) {
    bool is_null;
    if (!read_null(r, is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    T inner{};
    if (!Codec<T>::read(r, inner, word...)) return false;
    out = std::move(inner);
    return true;
  }
  template <class... Word>
  static bool read(const ContentReader& c, const Content& v, std::optional<T>& out,
                   Word... word) {
    if (v.kind == Content::Kind::Null) {
      out.reset();
      return true;
    }
    T inner{};
    if (!Codec<T>::read(c, v, inner, word...)) return false;
    out = std::move(inner);
    return true;
  }
};

// Lists grow as elements arrive; at most 1 MiB worth is set aside at once.
template <class T>
void reserve_cautiously(std::vector<T>& list, std::size_t count) {
  constexpr std::size_t kCap = (1u << 20) / (sizeof(T) ? sizeof(T) : 1);
  list.reserve(count < kCap ? count : kCap);
}

template <class T>
struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const T& item : list) {
      w.element();
      Codec<T>::write(w, item);
    }
    w.end_array();
  }
  static Value to_value(const std::vector<T>& list) {
    Value::Array items;
    items.reserve(list.size());
    for (const T& item : list) items.push_back(Codec<T>::to_value(item));
    return Value(std::move(items));
  }
  static bool read(TextReader& r, std::vector<T>& out) {
    int c = r.peek();
    if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
    if (c != '[') return r.invalid_type_at_peek("a sequence");
    if (!r.enter()) return false;
    r.eat();
    out.clear();
    bool first = true, ok = true;
    while (true) {
      int more = r.next_element(first);
      if (more <= 0) {
        ok = more == 0;
        break;
      }
      r.push_index(out.size());
      out.emplace_back();
      ok = Codec<T>::read(r, out.back());
      r.pop();
      if (!ok) break;
    }
    r.leave();
    return r.end_array(ok) || r.fix_position();
  }
  static bool read(const ContentReader& c, const Content& v, std::vector<T>& out) {
    if (v.kind != Content::Kind::Array) return c.fail(content_invalid_type(v, "a sequence"));
    out.clear();
    reserve_cautiously(out, v.items.size());
    for (const Content& item : v.items) {
      out.emplace_back();
      if (!Codec<T>::read(c, item, out.back())) return false;
    }
    return true;
  }
};

// Pairs and fixed arrays: exactly N elements, read in order.
template <class Tuple, std::size_t N>
struct FixedCodec {
  template <std::size_t I>
  using Element = std::remove_cvref_t<decltype(std::get<I>(std::declval<Tuple&>()))>;

  static std::string expected() {
    if constexpr (requires { typename Tuple::first_type; }) return "a tuple of size 2";
    else return "an array of length " + std::to_string(N);
  }
  static void write(Writer& w, const Tuple& v) {
    w.begin_array();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((w.element(), Codec<Element<I>>::write(w, std::get<I>(v))), ...);
    }(std::make_index_sequence<N>());
    w.end_array();
  }
  static Value to_value(const Tuple& v) {
    Value::Array items;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (items.push_back(Codec<Element<I>>::to_value(std::get<I>(v))), ...);
    }(std::make_index_sequence<N>());
    return Value(std::move(items));
  }
  static bool read(TextReader& r, Tuple& out) {
    int c = r.peek();
    if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
    if (c != '[') return r.invalid_type_at_peek(expected());
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (read_element<I>(r, first, out) && ...);
    }(std::make_index_sequence<N>());
    r.leave();
    return r.end_array(ok) || r.fix_position();
  }
  template <std::size_t I>
  static bool read_element(TextReader& r, bool& first, Tuple& out) {
    int more = r.next_element(first);
    if (more < 0) return false;
    if (more == 0) return r.fail(json_invalid_length(I, expected()));
    r.push_index(I);
    bool ok = Codec<Element<I>>::read(r, std::get<I>(out));
    r.pop();
    return ok;
  }
  static bool read(const ContentReader& c, const Content& v, Tuple& out) {
    if (v.kind != Content::Kind::Array) return c.fail(content_invalid_type(v, expected()));
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((I < v.items.size()
                   ? Codec<Element<I>>::read(c, v.items[I], std::get<I>(out))
                   : c.fail(json_invalid_length(I, expected()))) && ...);
    }(std::make_index_sequence<N>());
    if (!ok) return false;
    if (v.items.size() > N) return fail_extra_elements(c, v.items.size(), N);
    return true;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> : FixedCodec<std::pair<A, B>, 2> {};
template <class T, std::size_t N>
struct Codec<std::array<T, N>> : FixedCodec<std::array<T, N>, N> {};

template <class T, class Less>
struct Codec<std::map<std::string, T, Less>> {
  using Map = std::map<std::string, T, Less>;
  static void write(Writer& w, const Map& map) {
    w.begin_object();
    for (const auto& [key, item] : map) {
      w.key(key);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
  static Value to_value(const Map& map) {
    Value::Object members;
    for (const auto& [key, item] : map) members.emplace(key, Codec<T>::to_value(item));
    return Value(std::move(members));
  }
  static bool read(TextReader& r, Map& out) { return read(r, out, false); }
  static bool read_as_written(TextReader& r, Map& out) { return read(r, out, true); }
  static bool read(TextReader& r, Map& out, bool unique_keys) {
    int c = r.peek();
    if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
    if (c != '{') return r.invalid_type_at_peek("a map");
    if (!r.enter()) return false;
    r.eat();
    out.clear();
    bool first = true, ok = true;
    std::string key;
    while (true) {
      int more = r.next_key(first, key);
      if (more <= 0) {
        ok = more == 0;
        break;
      }
      if (unique_keys && out.contains(key)) {
        ok = r.fail_here(json_duplicate_field(key));
        break;
      }
      r.push_key(key);
      T item{};
      ok = r.colon() && Codec<T>::read(r, item);
      r.pop();
      if (!ok) break;
      out.insert_or_assign(key, std::move(item));
    }
    r.leave();
    return r.end_object(ok) || r.fix_position();
  }
  static bool read(const ContentReader& c, const Content& v, Map& out) {
    return read(c, v, out, false);
  }
  static bool read_as_written(const ContentReader& c, const Content& v, Map& out) {
    return read(c, v, out, true);
  }
  static bool read(const ContentReader& c, const Content& v, Map& out, bool unique_keys) {
    if (v.kind != Content::Kind::Object) return c.fail(content_invalid_type(v, "a map"));
    out.clear();
    for (const auto& [key, member] : v.members) {
      if (unique_keys && out.contains(key)) return c.fail(json_duplicate_field(key));
      T item{};
      if (!Codec<T>::read(c, member, item)) return false;
      out.insert_or_assign(key, std::move(item));
    }
    return true;
  }
};

// ------------------------------------------------------------ word choices

template <class E>
  requires IsWords<E>
struct Codec<E> {
  static constexpr auto& names = Words<E>::names;
  static std::string_view word(E v) { return names[static_cast<std::size_t>(v)]; }
  static void write(Writer& w, E v) { w.string(word(v)); }
  static Value to_value(E v) { return Value(word(v)); }
  static bool read(TextReader& r, E& out) {
    int index;
    if (!read_word(r, std::span<const std::string_view>(names), index)) return false;
    out = static_cast<E>(index);
    return true;
  }
  static bool read(const ContentReader& c, const Content& v, E& out) {
    int index;
    if (!read_word(c, v, std::span<const std::string_view>(names), index)) return false;
    out = static_cast<E>(index);
    return true;
  }
};

// ----------------------------------------------------------------- records

// Whether a file_path field's text holds a NUL byte, and its refusal.
inline bool path_holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }
inline bool path_holds_nul(const std::optional<std::string>& text) { return text && path_holds_nul(*text); }
inline bool path_holds_nul(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (path_holds_nul(text)) return true;
  }
  return false;
}
bool refuse_nul_in_path(TextReader& r);
bool refuse_nul_in_path(const ContentReader& c, const Content& v);

// Reads one field's value, honouring the "usize" word, "as_written" and
// "file_path".
template <class Spec, class... Source>
bool read_field_value(const Spec& spec, typename Spec::member_type& member, Source&... source) {
  using M = typename Spec::member_type;
  if constexpr (requires(const M& text) { path_holds_nul(text); }) {
    if (has_option(spec.options, FieldOption::file_path)) {
      if (!Codec<M>::read(source..., member)) return false;
      return !path_holds_nul(member) || refuse_nul_in_path(source...);
    }
  }
  if constexpr (requires { Codec<M>::read_as_written(source..., member); }) {
    if (has_option(spec.options, FieldOption::as_written)) {
      return Codec<M>::read_as_written(source..., member);
    }
  }
  if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::optional<std::uint64_t>>) {
    if (has_option(spec.options, FieldOption::usize)) {
      return Codec<M>::read(source..., member, std::string_view("usize"));
    }
  }
  return Codec<M>::read(source..., member);
}

// The buffered members set aside by a record with a flattened part; a
// member taken by a flattened record is no longer offered to the next.
struct SetAside {
  std::vector<ContentMember> members;
  std::vector<bool> taken;
};

template <class T> struct RecordCodec;
template <class T> struct TaggedCodec;

template <class T>
struct RecordCodec {
  using Desc = Record<T>;
  static constexpr auto& fields = Desc::fields;
  static constexpr std::size_t kCount = field_count_v<decltype(Desc::fields)>;
  template <std::size_t I>
  using Spec = std::remove_cvref_t<decltype(field_at<I>(Desc::fields))>;

  template <std::size_t I>
  static constexpr bool object_form_only() {
    if constexpr (Spec<I>::flattened) return false;
    else return has_option(field_at<I>(fields).options, FieldOption::object_form);
  }
  // The members of the array form: all but the object_form ones, which
  // come last.
  static constexpr std::size_t kArrayCount = []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t count = 0;
    ((count += object_form_only<I>() ? 0 : 1), ...);
    return count;
  }(std::make_index_sequence<kCount>());
  static constexpr bool object_form_last() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return ((object_form_only<I>() == (I >= kArrayCount)) && ...);
    }(std::make_index_sequence<kCount>());
  }
  static_assert(object_form_last(), "object_form members come after every other member");

  static constexpr bool has_flatten() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (Spec<I>::flattened || ...);
    }(std::make_index_sequence<kCount>());
  }
  static constexpr bool object_only() {
    if constexpr (requires { Desc::object_only; }) {
      if (Desc::object_only) return true;
    }
    return has_flatten();
  }
  static std::string expected() {
    bool variant = false;
    if constexpr (requires { Desc::struct_variant; }) variant = Desc::struct_variant;
    return std::string(variant ? "struct variant " : "struct ") + std::string(Desc::name);
  }

  // Does the record (or a record flattened into it) own this key?
  static bool knows(std::string_view key) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (knows_at<I>(key) || ...);
    }(std::make_index_sequence<kCount>());
  }
  template <std::size_t I>
  static bool knows_at(std::string_view key) {
    if constexpr (Spec<I>::flattened) return false;
    else return field_at<I>(fields).key == key;
  }
  static int find(std::string_view key) {
    int found = -1;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((found < 0 && knows_at<I>(key) ? (found = static_cast<int>(I)) : 0), ...);
    }(std::make_index_sequence<kCount>());
    return found;
  }
  // Calls f(std::integral_constant<I>) for the field at runtime index i.
  template <class F>
  static bool dispatch(int i, F&& f) {
    bool ok = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((static_cast<int>(I) == i ? (ok = f(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
    }(std::make_index_sequence<kCount>());
    return ok;
  }

  // ---- writing
  static void write_members(Writer& w, const T& v) {
    apply_fields([&](const auto&... spec) { (write_field(w, v, spec), ...); }, fields);
  }
  template <class Spec>
  static void write_field(Writer& w, const T& v, const Spec& spec) {
    using M = typename Spec::member_type;
    if constexpr (Spec::flattened) {
      Codec<M>::write_members(w, v.*spec.member);
    } else {
      if (has_option(spec.options, FieldOption::skip_empty) && is_empty(v.*spec.member)) return;
      w.key(spec.key);
      Codec<M>::write(w, v.*spec.member);
    }
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
  static void value_members(Value::Object& out, const T& v) {
    apply_fields([&](const auto&... spec) { (value_field(out, v, spec), ...); }, fields);
  }
  template <class Spec>
  static void value_field(Value::Object& out, const T& v, const Spec& spec) {
    using M = typename Spec::member_type;
    if constexpr (Spec::flattened) {
      Codec<M>::value_members(out, v.*spec.member);
    } else {
      if (has_option(spec.options, FieldOption::skip_empty) && is_empty(v.*spec.member)) return;
      out.insert_or_assign(std::string(spec.key), Codec<M>::to_value(v.*spec.member));
    }
  }
  static Value to_value(const T& v) {
    Value::Object members;
    value_members(members, v);
    return Value(std::move(members));
  }

  // ---- after the members: absent fields first, then the flattened parts,
  // each in declaration order
  template <std::size_t I>
  static bool finish_flattened(ReadState& state, SetAside& aside, T& out) {
    using S = Spec<I>;
    if constexpr (S::flattened) {
      return Codec<typename S::member_type>::read_flattened(ContentReader{&state, false}, aside,
                                                            out.*(field_at<I>(fields).member));
    } else {
      return true;
    }
  }
  template <std::size_t I>
  static bool finish_field(ReadState& state, const bool* seen, T& out) {
    using S = Spec<I>;
    if constexpr (S::flattened) {
      return true;
    } else {
      if (seen[I]) return true;
      const auto& spec = field_at<I>(fields);
      if (has_option(spec.options, FieldOption::defaulted)) return true;
      if constexpr (is_optional_v<typename S::member_type>) {
        (out.*spec.member).reset();
        return true;
      } else {
        return state.fail(json_missing_field(spec.key));
      }
    }
  }
  static bool finish(ReadState& state, const bool* seen, SetAside& aside, T& out) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (finish_field<I>(state, seen, out) && ...) &&
             (finish_flattened<I>(state, aside, out) && ...);
    }(std::make_index_sequence<kCount>());
  }

  // ---- text
  static bool read_object(TextReader& r, T& out) {
    bool seen[kCount + 1] = {};
    SetAside aside;
    bool first = true;
    std::string key;
    while (true) {
      int more = r.next_key(first, key);
      if (more < 0) return false;
      if (more == 0) break;
      int index = find(key);
      r.push_key(key);
      bool ok;
      if (index >= 0) {
        if (seen[index]) {
          r.pop();
          return r.fail(json_duplicate_field(key));
        }
        seen[index] = true;
        ok = r.colon() && dispatch(index, [&](auto I) {
               const auto& spec = field_at<decltype(I)::value>(fields);
               return read_field_value(spec, out.*spec.member, r);
             });
      } else if constexpr (has_flatten()) {
        aside.members.emplace_back(key, Content());
        ok = r.colon() && r.parse_content(aside.members.back().second);
      } else {
        ok = r.colon() && r.skip_value();
      }
      r.pop();
      if (!ok) return false;
    }
    aside.taken.assign(aside.members.size(), false);
    return finish(r, seen, aside, out);
  }
  static bool read_array(TextReader& r, T& out) {
    bool first = true;
    bool at_end = false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (read_element<I>(r, first, at_end, out) && ...);
    }(std::make_index_sequence<kArrayCount>());
  }
  template <std::size_t I>
  static bool read_element(TextReader& r, bool& first, bool& at_end, T& out) {
    const auto& spec = field_at<I>(fields);
    if constexpr (!Spec<I>::flattened) {
      int more = at_end ? 0 : r.next_element(first);
      if (more < 0) return false;
      if (more == 0) {
        at_end = true;
        if (has_option(spec.options, FieldOption::defaulted)) return true;
        return r.fail(json_invalid_length(I, with_elements(expected(), kArrayCount)));
      }
      r.push_index(I);
      bool ok = read_field_value(spec, out.*spec.member, r);
      r.pop();
      return ok;
    } else {
      return true;
    }
  }
  static bool read(TextReader& r, T& out) {
    int c = r.peek();
    if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
    if (c == '{') {
      if (!r.enter()) return false;
      r.eat();
      bool ok = read_object(r, out);
      r.leave();
      return r.end_object(ok) || r.fix_position();
    }
    if (c == '[' && !object_only()) {
      if (!r.enter()) return false;
      r.eat();
      bool ok = read_array(r, out);
      r.leave();
      return r.end_array(ok) || r.fix_position();
    }
    return r.invalid_type_at_peek(expected());
  }

  // ---- buffered value or tree
  static bool read_members(const ContentReader& c,
                           const std::vector<ContentMember>& members, T& out) {
    bool seen[kCount + 1] = {};
    SetAside aside;
    for (const ContentMember& member : members) {
      const std::string& key = member.first;
      const Content& value = member.second;
      int index = find(key);
      if (index >= 0) {
        if (seen[index]) return c.fail(json_duplicate_field(key));
        seen[index] = true;
        bool ok = dispatch(index, [&](auto I) {
          const auto& spec = field_at<decltype(I)::value>(fields);
          return read_field_value(spec, out.*spec.member, c, value);
        });
        if (!ok) return false;
      } else if constexpr (has_flatten()) {
        aside.members.emplace_back(key, value);
      }
    }
    aside.taken.assign(aside.members.size(), false);
    return finish(*c.state, seen, aside, out);
  }
  static bool read_items(const ContentReader& c, const std::vector<Content>& items, T& out) {
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (read_item<I>(c, items, out) && ...);
    }(std::make_index_sequence<kArrayCount>());
    if (!ok) return false;
    if (items.size() > kArrayCount) return fail_extra_elements(c, items.size(), kArrayCount);
    return true;
  }
  template <std::size_t I>
  static bool read_item(const ContentReader& c, const std::vector<Content>& items, T& out) {
    const auto& spec = field_at<I>(fields);
    if constexpr (!Spec<I>::flattened) {
      if (I >= items.size()) {
        if (has_option(spec.options, FieldOption::defaulted)) return true;
        return c.fail(json_invalid_length(I, with_elements(expected(), kArrayCount)));
      }
      return read_field_value(spec, out.*spec.member, c, items[I]);
    } else {
      return true;
    }
  }
  static bool read(const ContentReader& c, const Content& v, T& out) {
    if (v.kind == Content::Kind::Object) return read_members(c, v.members, out);
    if (v.kind == Content::Kind::Array && !object_only()) return read_items(c, v.items, out);
    return c.fail(content_invalid_type(v, expected()));
  }

  // ---- as a flattened part: the set-aside members this record knows
  static bool read_flattened(const ContentReader& c, SetAside& aside, T& out) {
    std::vector<ContentMember> mine;
    for (std::size_t i = 0; i < aside.members.size(); ++i) {
      if (aside.taken[i] || !knows(aside.members[i].first)) continue;
      aside.taken[i] = true;
      mine.push_back(std::move(aside.members[i]));
    }
    return read_members(c, mine, out);
  }
};

template <class T>
  requires IsRecord<T>
struct Codec<T> : RecordCodec<T> {};

// The codec of a record that one unit compiles for the whole build, so the
// records nested in it are not compiled again in every unit that reads or
// writes it, or a record that holds it. The record's header declares
//   template <> struct detail::Codec<R> : detail::CompiledCodec<R, Impl> {};
// (Impl: the codec it would have had, RecordCodec<R> or another), and one
// unit includes base/json/compiled_codec.h and instantiates
//   template struct detail::CompiledCodec<R, Impl>;
// Such a record is never flattened into another.
template <class T, class Impl>
struct CompiledCodec {
  static void write(Writer& w, const T& v);
  static Value to_value(const T& v);
  static bool read(TextReader& r, T& out);
  static bool read(const ContentReader& c, const Content& v, T& out);
};

// ------------------------------------------------------ tagged enumerations

template <class T>
struct TaggedCodec {
  using Desc = Tagged<T>;
  using Variant = std::remove_cvref_t<decltype(as_variant(std::declval<T&>()))>;
  static constexpr std::size_t kCount = std::variant_size_v<Variant>;
  static_assert(Desc::variants.size() == kCount, "one name per alternative");
  static std::span<const std::string_view> names() { return Desc::variants; }
  static std::string expected() {
    return "internally tagged enum " + std::string(Desc::name);
  }

  static void write_members(Writer& w, const T& v) {
    const auto& variant = as_variant(v);
    w.key(Desc::tag);
    w.string(Desc::variants[variant.index()]);
    std::visit([&](const auto& alt) {
      Codec<std::remove_cvref_t<decltype(alt)>>::write_members(w, alt);
    }, variant);
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
  static void value_members(Value::Object& out, const T& v) {
    const auto& variant = as_variant(v);
    out.insert_or_assign(std::string(Desc::tag), Value(Desc::variants[variant.index()]));
    std::visit([&](const auto& alt) {
      Codec<std::remove_cvref_t<decltype(alt)>>::value_members(out, alt);
    }, variant);
  }
  static Value to_value(const T& v) {
    Value::Object members;
    value_members(members, v);
    return Value(std::move(members));
  }

  // The chosen variant from the members left once the tag is known; always
  // a buffered value.
  static bool read_variant(ReadState& state, int index, const Content& rest, T& out) {
    ContentReader c{&state, false};
    bool ok = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((static_cast<int>(I) == index ? (ok = read_alternative<I>(c, rest, out), 0) : 0), ...);
    }(std::make_index_sequence<kCount>());
    return ok;
  }
  template <std::size_t I>
  static bool read_alternative(const ContentReader& c, const Content& rest, T& out) {
    using A = std::variant_alternative_t<I, Variant>;
    A alternative{};
    if (!Codec<A>::read(c, rest, alternative)) return false;
    as_variant(out).template emplace<I>(std::move(alternative));
    return true;
  }

  // Members of an object (buffered or tree); `c` decides how the tag reads.
  template <class Members>
  static bool read_members(const ContentReader& c, const Members& members, T& out) {
    int index = -1;
    Content rest;
    rest.kind = Content::Kind::Object;
    for (const auto* member : members) {
      if (member->first == Desc::tag) {
        if (index >= 0) return c.fail(json_duplicate_field(Desc::tag));
        if (!read_identifier(c, member->second, names(), index)) return false;
      } else {
        rest.members.push_back(*member);
      }
    }
    if (index < 0) return c.fail(json_missing_field(Desc::tag));
    return read_variant(*c.state, index, rest, out);
  }

  static bool read(const ContentReader& c, const Content& v, T& out) {
    if (v.kind == Content::Kind::Object) {
      std::vector<const ContentMember*> members;
      members.reserve(v.members.size());
      for (const auto& member : v.members) members.push_back(&member);
      return read_members(c, members, out);
    }
    if (v.kind == Content::Kind::Array) {
      if (v.items.empty()) return c.fail(json_missing_field(Desc::tag));
      int index;
      if (!read_identifier(c, v.items[0], names(), index)) return false;
      Content rest;
      rest.kind = Content::Kind::Array;
      rest.items.assign(v.items.begin() + 1, v.items.end());
      return read_variant(*c.state, index, rest, out);
    }
    return c.fail(content_invalid_type(v, expected()));
  }

  static bool read_flattened(const ContentReader& c, SetAside& aside, T& out) {
    std::vector<const ContentMember*> members;
    for (std::size_t i = 0; i < aside.members.size(); ++i) {
      if (!aside.taken[i]) members.push_back(&aside.members[i]);
    }
    return read_members(c, members, out);
  }

  // From text: the tag is read at once (text only), the other members are
  // buffered; the variant is read once the object has ended, so its errors
  // take the position of whatever encloses this record.
  static bool read(TextReader& r, T& out) {
    int c = r.peek();
    if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
    int index = -1;
    Content rest;
    bool ok = true;
    if (c == '{') {
      if (!r.enter()) return false;
      r.eat();
      rest.kind = Content::Kind::Object;
      bool first = true;
      std::string key;
      while (ok) {
        int more = r.next_key(first, key);
        if (more <= 0) {
          ok = more == 0;
          break;
        }
        if (key == Desc::tag) {
          if (index >= 0) {
            ok = r.fail(json_duplicate_field(Desc::tag));
            break;
          }
          r.push_key(key);
          ok = r.colon() && read_identifier(r, names(), index);
          r.pop();
        } else {
          r.push_key(key);
          rest.members.emplace_back(key, Content());
          ok = r.colon() && r.parse_content(rest.members.back().second);
          r.pop();
        }
      }
      if (ok && index < 0) ok = r.fail(json_missing_field(Desc::tag));
      r.leave();
      if (!(r.end_object(ok) || r.fix_position())) return false;
    } else if (c == '[') {
      if (!r.enter()) return false;
      r.eat();
      rest.kind = Content::Kind::Array;
      bool first = true;
      int more = r.next_element(first);
      if (more == 0) {
        ok = r.fail(json_missing_field(Desc::tag));
      } else if (more < 0) {
        ok = false;
      } else {
        r.push_index(0);
        ok = read_identifier(r, names(), index);
        r.pop();
        while (ok) {
          more = r.next_element(first);
          if (more <= 0) {
            ok = more == 0;
            break;
          }
          r.push_index(rest.items.size() + 1);
          rest.items.emplace_back();
          ok = r.parse_content(rest.items.back());
          r.pop();
        }
      }
      r.leave();
      if (!(r.end_array(ok) || r.fix_position())) return false;
    } else {
      return r.invalid_type_at_peek(expected());
    }
    return read_variant(r, index, rest, out);
  }
};

template <class T>
  requires IsTagged<T>
struct Codec<T> : TaggedCodec<T> {};

}  // namespace detail

// ------------------------------------------------------------- operations

template <class T>
std::string write_json_pretty(const T& value) {
  Writer writer(true);
  detail::Codec<T>::write(writer, value);
  return writer.take();
}

template <class T>
std::string write_json_compact(const T& value) {
  Writer writer(false);
  detail::Codec<T>::write(writer, value);
  return writer.take();
}

// The bytes of an HTTP reply body: the compact text.
template <class T>
std::string write_json_reply(const T& value) {
  return write_json_compact(value);
}

template <class T>
Value to_json_value(const T& value) {
  return detail::Codec<T>::to_value(value);
}

// From the bytes of a file or body: strings must be valid UTF-8.
template <class T>
ReadResult<T> read_json_bytes(std::string_view bytes) {
  TextReader reader(bytes);
  T out{};
  if (!detail::Codec<T>::read(reader, out) || !reader.finish()) {
    return std::move(reader.error());
  }
  return out;
}

template <class T>
ReadResult<T> read_json_text(std::string_view text) {
  return read_json_bytes<T>(text);
}

template <class T>
ReadResult<T> read_json_value(const Value& value) {
  ReadState state;
  ContentReader reader{&state, true};
  T out{};
  if (!detail::Codec<T>::read(reader, content_from_value(value), out)) {
    return std::move(state.error());
  }
  return out;
}

}  // namespace sorvani::json
