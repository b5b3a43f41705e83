#pragma once
// Files the studio writes must read back, and their readers refuse null
// where a number is required. A record whose floats are all required keeps
// them finite on the text forms: NaN is written as 0 and an infinity as the
// largest finite number of the field's width with its sign. Values (the
// in-memory JSON of replies and events) are left alone and show null.
//
// Use: a record whose text forms must read back declares
//   template <> struct json::detail::Codec<R> : records::FiniteFloats<R> {};
// after its json::Record<R> descriptor.

#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

#include "base/json/record.h"

namespace sorvani::records {

template <class F>
  requires std::is_floating_point_v<F>
F finite_or_clamped(F value) {
  if (std::isnan(value)) return F(0);
  if (std::isinf(value)) {
    return value > 0 ? std::numeric_limits<F>::max() : std::numeric_limits<F>::lowest();
  }
  return value;
}

namespace detail {

template <class M>
inline constexpr bool is_plain_float = std::is_same_v<M, double> || std::is_same_v<M, float>;

// Whether every float member named by the record's descriptor is finite.
template <class T>
bool floats_finite(const T& record) {
  return json::apply_fields(
      [&](const auto&... spec) {
        return ([&](const auto& s) {
          using Spec = std::remove_cvref_t<decltype(s)>;
          if constexpr (!Spec::flattened &&
                        is_plain_float<typename Spec::member_type>) {
            return std::isfinite(record.*s.member);
          } else {
            return true;
          }
        }(spec) && ...);
      },
      json::Record<T>::fields);
}

template <class T>
T with_finite_floats(T record) {
  json::apply_fields(
      [&](const auto&... spec) {
        ([&](const auto& s) {
          using Spec = std::remove_cvref_t<decltype(s)>;
          if constexpr (!Spec::flattened &&
                        is_plain_float<typename Spec::member_type>) {
            record.*s.member = finite_or_clamped(record.*s.member);
          }
        }(spec), ...);
      },
      json::Record<T>::fields);
  return record;
}

}  // namespace detail

// The record's own codec, with its float members kept finite on writing.
// Nested records take care of their own floats; a copy is made only when
// something needs changing.
template <class T>
struct FiniteFloats : json::detail::RecordCodec<T> {
  using Base = json::detail::RecordCodec<T>;
  static void write_members(json::Writer& w, const T& v) {
    if (detail::floats_finite(v)) {
      Base::write_members(w, v);
    } else {
      Base::write_members(w, detail::with_finite_floats(v));
    }
  }
  static void write(json::Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
};

}  // namespace sorvani::records
