#pragma once
// The JSON value tree: null, boolean, unsigned integer, negative integer,
// float, string, array and object. An object keeps its keys in ascending
// byte order whatever order they were added in, one value per key.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/read_error.h"

namespace sorvani::json {

class Value {
 public:
  enum class Kind : std::uint8_t {
    Null, Bool, Unsigned, Negative, Float, String, Array, Object
  };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;
  // Copying, moving and destroying a tree walk its string, array and object
  // members; compiled once in value.cpp rather than in every unit that
  // passes values around.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();
  Value(std::nullptr_t) {}
  Value(bool value) : kind_(Kind::Bool) { number_.boolean = value; }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
             !std::is_same_v<I, char>)
  Value(I value) {
    if constexpr (std::is_signed_v<I>) {
      if (value < 0) {
        kind_ = Kind::Negative;
        number_.negative = value;
        return;
      }
    }
    kind_ = Kind::Unsigned;
    number_.unsigned_ = static_cast<std::uint64_t>(value);
  }
  // A non-finite number has no JSON form and becomes null.
  Value(double value);
  // Widened to 64 bits first: 0.1f holds 0.10000000149011612.
  Value(float value) : Value(static_cast<double>(value)) {}
  Value(const char* text) : kind_(Kind::String), string_(text) {}
  Value(std::string text) : kind_(Kind::String), string_(std::move(text)) {}
  Value(std::string_view text) : kind_(Kind::String), string_(text) {}
  Value(Array items) : kind_(Kind::Array), array_(std::move(items)) {}
  Value(Object members) : kind_(Kind::Object), object_(std::move(members)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_number() const {
    return kind_ == Kind::Unsigned || kind_ == Kind::Negative ||
           kind_ == Kind::Float;
  }

  bool as_bool() const { return number_.boolean; }
  std::uint64_t as_unsigned() const { return number_.unsigned_; }
  std::int64_t as_negative() const { return number_.negative; }
  double as_float() const { return number_.real; }
  // The number as a double, whatever its kind.
  double as_number() const;
  const std::string& as_string() const { return string_; }
  const Array& as_array() const { return array_; }
  Array& as_array() { return array_; }
  const Object& as_object() const { return object_; }
  Object& as_object() { return object_; }

  // Object member access; a value of another kind becomes an empty object
  // first.
  Value& operator[](std::string_view key);
  // The member, or nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;
  // Appends to an array; a value of another kind becomes an empty array
  // first.
  void push_back(Value item);

  // Same kind and same contents; numbers of different kinds are unequal
  // (1 and 1.0 differ), as are floats that compare unequal. The order keys
  // were written in does not count.
  friend bool operator==(const Value& a, const Value& b);

  // An object read as written (see TextReader::parse_value_as_written)
  // remembers the order of its keys, and the writers follow it for as long
  // as the object still has exactly those keys; otherwise, and for every
  // object built in code, keys are written in byte order.
  const std::vector<std::string>& written_order() const { return written_order_; }
  void set_written_order(std::vector<std::string> keys) { written_order_ = std::move(keys); }

 private:
  Kind kind_ = Kind::Null;
  union {
    bool boolean;
    std::uint64_t unsigned_;
    std::int64_t negative;
    double real;
  } number_{.unsigned_ = 0};
  std::string string_;
  Array array_;
  Object object_;
  std::vector<std::string> written_order_;
};

// Parses a whole text into a tree; a key given twice keeps its last value.
ReadResult<Value> parse_value(std::string_view text);

std::string write_value_compact(const Value& value);
std::string write_value_pretty(const Value& value);

class Writer;
void write_value(Writer& writer, const Value& value);

}  // namespace sorvani::json
