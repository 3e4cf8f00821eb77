#include "base/json/json_fields.h"

#include <limits>
#include <sstream>

namespace orvik {
namespace {

using nlohmann::json;

const char* kindName(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_float:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "number";
    default:
      return "value";
  }
}

// The relay's records nest a few levels (a task's parameters hold plain
// values and short lists). Copying and comparing a JSON value recurses once
// per level, so a reply nested far deeper would exhaust the stack.
constexpr size_t kMaxNesting = 100;

// True when the first JSON value of body nests arrays and objects deeper
// than kMaxNesting. Brackets inside strings do not count.
bool nestedTooDeep(const std::string& body) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (depth == 0 && c != '[' && c != '{') {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      return false;  // the first value is not an array or object
    }
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      if (depth == 0 || --depth == 0) return false;  // the first value ends here
    }
  }
  return false;
}

const json* field(const json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

error jsonKindError(const std::string& key, const json& value, const char* want) {
  return error{"json: cannot decode " + std::string(kindName(value)) + " into field \"" + key + "\" of type " + want};
}

result<json> parseFirstObject(const std::string& body) {
  if (nestedTooDeep(body)) {
    return fail("json: value nested deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  json value;
  std::istringstream in(body);
  try {
    in >> value;  // reads one value and leaves the rest
  } catch (const json::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
  if (value.is_null()) return json::object();
  if (!value.is_object()) return fail("json: cannot decode " + std::string(kindName(value)) + " into an object");
  return value;
}

status readTextField(const json& obj, const std::string& key, std::string& out) {
  const json* v = field(obj, key);
  if (!v) return {};
  if (!v->is_string()) return fail(jsonKindError(key, *v, "string"));
  out = v->get<std::string>();
  return {};
}

status readBoolField(const json& obj, const std::string& key, bool& out) {
  const json* v = field(obj, key);
  if (!v) return {};
  if (!v->is_boolean()) return fail(jsonKindError(key, *v, "bool"));
  out = v->get<bool>();
  return {};
}

status readInt64Field(const json& obj, const std::string& key, int64_t& out) {
  const json* v = field(obj, key);
  if (!v) return {};
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return fail(jsonKindError(key, *v, "int64 (out of range)"));
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  return fail(jsonKindError(key, *v, "int64"));
}

}  // namespace orvik
