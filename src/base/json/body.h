#pragma once
// Request bodies and query strings. A body is read like any text, while
// the path of the value being read is kept; a failing error's message then
// begins with that path ("moves[2].program: invalid type: ..."). Its
// category tells the HTTP layer which status to answer: Syntax and Eof are
// the body's fault as JSON, Data the record's.

#include <cerrno>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/record.h"

namespace sorvani::json {

template <class T>
ReadResult<T> read_json_body(std::string_view bytes) {
  TextReader reader(bytes);
  reader.track_path();
  T out{};
  if (!detail::Codec<T>::read(reader, out) || !reader.finish()) {
    ReadError error = std::move(reader.error());
    if (!reader.error_path().empty()) {
      error.message = reader.error_path() + ": " + error.message;
    }
    return error;
  }
  return out;
}

// ---- query strings: every value is a text converted to its field's type

// The conversions of one query value; false with `error` set on failure.
bool query_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out,
                    std::string& error);
bool query_signed(std::string_view text, std::int64_t min, std::int64_t max,
                  std::int64_t& out, std::string& error);
bool query_float(std::string_view text, double& out, std::string& error);
bool query_bool(std::string_view text, bool& out, std::string& error);

namespace detail {

template <class T> struct QueryCodec;

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct QueryCodec<I> {
  static bool read(std::string_view text, I& out, std::string& error) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t v;
      if (!query_unsigned(text, std::numeric_limits<I>::max(), v, error)) return false;
      out = static_cast<I>(v);
    } else {
      std::int64_t v;
      if (!query_signed(text, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), v,
                        error)) {
        return false;
      }
      out = static_cast<I>(v);
    }
    return true;
  }
};
template <>
struct QueryCodec<bool> {
  static bool read(std::string_view text, bool& out, std::string& error) {
    return query_bool(text, out, error);
  }
};
template <>
struct QueryCodec<double> {
  static bool read(std::string_view text, double& out, std::string& error) {
    return query_float(text, out, error);
  }
};
template <>
struct QueryCodec<float> {
  static bool read(std::string_view text, float& out, std::string& error) {
    double v;
    if (!query_float(text, v, error)) return false;
    out = static_cast<float>(v);
    return true;
  }
};
template <>
struct QueryCodec<std::string> {
  static bool read(std::string_view text, std::string& out, std::string&) {
    out = std::string(text);
    return true;
  }
};
template <class T>
struct QueryCodec<std::optional<T>> {
  static bool read(std::string_view text, std::optional<T>& out, std::string& error) {
    T inner{};
    if (!QueryCodec<T>::read(text, inner, error)) return false;
    out = std::move(inner);
    return true;
  }
};
template <class E>
  requires IsWords<E>
struct QueryCodec<E> {
  static bool read(std::string_view text, E& out, std::string& error) {
    const auto& names = Words<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) {
        out = static_cast<E>(i);
        return true;
      }
    }
    error = json_unknown_variant(text, std::span<const std::string_view>(names)).message;
    return false;
  }
};

}  // namespace detail

// Reads a record from already percent-decoded pairs. The message is the
// bare cause; the HTTP layer puts "Failed to deserialize query string: "
// before it.
template <class T>
  requires IsRecord<T>
ReadResult<T> read_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  using Codec = detail::RecordCodec<T>;
  static_assert(!Codec::has_flatten(), "query records hold plain fields only");
  T out{};
  bool seen[Codec::kCount + 1] = {};
  std::string message;
  for (const auto& pair : pairs) {
    const std::string& key = pair.first;
    const std::string& text = pair.second;
    int index = Codec::find(key);
    if (index < 0) continue;
    if (seen[index]) {
      message = json_duplicate_field(key).message;
      break;
    }
    seen[index] = true;
    bool ok = Codec::dispatch(index, [&](auto I) {
      const auto& spec = field_at<decltype(I)::value>(Codec::fields);
      using M = typename std::remove_cvref_t<decltype(spec)>::member_type;
      if (has_option(spec.options, FieldOption::file_path) && detail::path_holds_nul(text)) {
        message = kNulInPathText;
        return false;
      }
      return detail::QueryCodec<M>::read(text, out.*spec.member, message);
    });
    if (!ok) break;
  }
  if (message.empty()) {
    ReadState state;
    detail::SetAside none;
    if (Codec::finish(state, seen, none, out)) return out;
    message = state.error().message;
  }
  ReadError error;
  error.message = std::move(message);
  error.category = ErrorCategory::Data;
  return error;
}

}  // namespace sorvani::json
