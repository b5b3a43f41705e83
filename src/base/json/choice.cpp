// Variant identifiers and word choices: the readers that turn a tag or a
// word into the position of its name.
#include "base/json/choice.h"

namespace sorvani::json {
namespace {

int find_name(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<int>(i);
  }
  return -1;
}

bool match(ReadState& state, std::span<const std::string_view> names,
           std::string_view text, int& index) {
  index = find_name(names, text);
  if (index >= 0) return true;
  return state.fail(json_unknown_variant(text, names));
}

}  // namespace

bool read_identifier(TextReader& r, std::span<const std::string_view> names,
                     int& index) {
  int c = r.peek();
  if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
  if (c != '"') return r.invalid_type_at_peek("variant identifier");
  std::string text;
  if (!r.parse_string(text)) return false;
  return match(r, names, text, index) || r.fix_position();
}

bool read_identifier(const ContentReader& c, const Content& v,
                     std::span<const std::string_view> names, int& index) {
  if (v.kind == Content::Kind::String) return match(*c.state, names, v.string, index);
  if (v.kind == Content::Kind::Unsigned && !c.tree) {
    if (v.number.unsigned_ < names.size()) {
      index = static_cast<int>(v.number.unsigned_);
      return true;
    }
    return c.fail(json_invalid_value(
        "integer `" + std::to_string(v.number.unsigned_) + "`",
        "variant index 0 <= i < " + std::to_string(names.size())));
  }
  return c.fail(content_invalid_type(v, "variant identifier"));
}

bool read_word(TextReader& r, std::span<const std::string_view> names, int& index) {
  int c = r.peek();
  if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
  if (c == '"') return read_identifier(r, names, index);
  if (c != '{') return r.fail_at_peek(SyntaxCode::ExpectedValue);
  // {"word": null}
  if (!r.enter()) return false;
  r.eat();
  if (!read_identifier(r, names, index) || !r.colon()) return false;
  r.push_key(names[index]);
  bool ok = true;
  c = r.peek();
  if (c < 0) {
    ok = r.fail_at_peek(SyntaxCode::EofValue);
  } else if (c == 'n') {
    r.eat();
    ok = r.parse_ident("ull");
  } else {
    ok = r.invalid_type_at_peek("unit");
  }
  r.pop();
  if (!ok) return false;
  r.leave();
  c = r.peek();
  if (c == '}') {
    r.eat();
    return true;
  }
  return r.fail_here(c < 0 ? SyntaxCode::EofObject : SyntaxCode::ExpectedValue);
}

bool read_word(const ContentReader& c, const Content& v,
               std::span<const std::string_view> names, int& index) {
  if (v.kind == Content::Kind::String) return match(*c.state, names, v.string, index);
  if (v.kind != Content::Kind::Object) {
    return c.fail(content_invalid_type(v, "string or map"));
  }
  if (v.members.size() != 1) {
    return c.fail(json_invalid_value("map", "map with a single key"));
  }
  if (!match(*c.state, names, v.members[0].first, index)) return false;
  const Content& unit = v.members[0].second;
  if (unit.kind != Content::Kind::Null) return c.fail(content_invalid_type(unit, "unit"));
  return true;
}

}  // namespace sorvani::json
