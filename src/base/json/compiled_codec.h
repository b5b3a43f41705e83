#pragma once
// The bodies of CompiledCodec (record.h), for the one unit that compiles a
// record's codec: include it there only.

#include "base/json/record.h"

namespace sorvani::json::detail {

template <class T, class Impl>
void CompiledCodec<T, Impl>::write(Writer& w, const T& v) {
  Impl::write(w, v);
}

template <class T, class Impl>
Value CompiledCodec<T, Impl>::to_value(const T& v) {
  return Impl::to_value(v);
}

template <class T, class Impl>
bool CompiledCodec<T, Impl>::read(TextReader& r, T& out) {
  return Impl::read(r, out);
}

template <class T, class Impl>
bool CompiledCodec<T, Impl>::read(const ContentReader& c, const Content& v, T& out) {
  return Impl::read(c, v, out);
}

}  // namespace sorvani::json::detail
