/*
 * Holds the operations of a JSON value and its output through a Writer. kind_ says which of the
 * stored members counts, so each operation checks it before touching one. Output walks the tree
 * recursively and, unless byte order is asked for, gives an object's keys in the order they were
 * read as long as its key set is unchanged.
 */
#include "base/json/value.h"

#include <cmath>

#include "base/json/byte_order.h"
#include "base/json/writer.h"

namespace sorvani::json {

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

Value::Value(double value) {
  // JSON has no form for NaN or the infinities, so these never become a Float.
  if (!std::isfinite(value)) return;
  kind_ = Kind::Float;
  number_.real = value;
}

// Large integers may be rounded, since a double holds every integer exactly only up to 2^53.
// Anything that is not a number gives 0.0, so check the kind to tell it from a real zero.
double Value::as_number() const {
  switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(number_.unsigned_);
    case Kind::Negative: return static_cast<double>(number_.negative);
    case Kind::Float: return number_.real;
    default: return 0.0;
  }
}

Value& Value::operator[](std::string_view key) {
  // Any other kind, even a filled array, is replaced by an empty object. A missing key is inserted
  // too, so use find to look without changing the value.
  if (kind_ != Kind::Object) *this = Value(Object{});
  auto it = object_.find(key);
  if (it == object_.end()) it = object_.emplace(std::string(key), Value()).first;
  return it->second;
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &it->second;
}

// The item is taken by value, so a copy of this value or of one of its elements outlives the
// replacement below.
void Value::push_back(Value item) {
  if (kind_ != Kind::Array) *this = Value(Array{});
  array_.push_back(std::move(item));
}

// Kinds must match before contents count: an Unsigned 1 differs from a Float 1.0. written_order()
// is not consulted.
bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.number_.boolean == b.number_.boolean;
    case Value::Kind::Unsigned: return a.number_.unsigned_ == b.number_.unsigned_;
    case Value::Kind::Negative: return a.number_.negative == b.number_.negative;
    case Value::Kind::Float: return a.number_.real == b.number_.real;
    case Value::Kind::String: return a.string_ == b.string_;
    case Value::Kind::Array: return a.array_ == b.array_;
    case Value::Kind::Object: return a.object_ == b.object_;
  }
  return false;
}

namespace {

// Whether the object still has exactly the keys it was read with (they were
// unique when read, so equal counts and every key present means the same set).
bool follows_written_order(const Value& object) {
  // Read with keys b and a, an object that gains c has 3 members against 2 in the order, so the
  // answer is no. Swapping a for c keeps the count, but the lookup of a fails.
  const auto& order = object.written_order();
  if (order.empty() || order.size() != object.as_object().size()) return false;
  for (const std::string& key : order) {
    if (!object.find(key)) return false;
  }
  return true;
}

void write_value(Writer& writer, const Value& value, bool written_order) {
  switch (value.kind()) {
    case Value::Kind::Null: writer.null_value(); break;
    case Value::Kind::Bool: writer.boolean(value.as_bool()); break;
    case Value::Kind::Unsigned: writer.unsigned_integer(value.as_unsigned()); break;
    case Value::Kind::Negative: writer.signed_integer(value.as_negative()); break;
    case Value::Kind::Float: writer.f64(value.as_float()); break;
    case Value::Kind::String: writer.string(value.as_string()); break;
    case Value::Kind::Array:
      writer.begin_array();
      for (const Value& item : value.as_array()) {
        writer.element();
        write_value(writer, item, written_order);
      }
      writer.end_array();
      break;
    case Value::Kind::Object:
      writer.begin_object();
      // Decided for each object on its own: a changed inner object loses its read order while the
      // outer one keeps it. find cannot return null in this branch, as each key was just looked
      // up.
      if (written_order && follows_written_order(value)) {
        for (const std::string& key : value.written_order()) {
          writer.key(key);
          write_value(writer, *value.find(key), written_order);
        }
      } else {
        for (const auto& [key, member] : value.as_object()) {
          writer.key(key);
          write_value(writer, member, written_order);
        }
      }
      writer.end_object();
      break;
  }
}

}  // namespace

void write_value(Writer& writer, const Value& value) { write_value(writer, value, true); }

void write_value_in_byte_order(Writer& writer, const Value& value) {
  write_value(writer, value, false);
}

std::string write_value_compact(const Value& value) {
  Writer writer(false);
  write_value(writer, value);
  return writer.take();
}

std::string write_value_pretty(const Value& value) {
  Writer writer(true);
  write_value(writer, value);
  return writer.take();
}

}  // namespace sorvani::json
