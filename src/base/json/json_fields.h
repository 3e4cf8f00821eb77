#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace orvik {

// Decoding of the relay's JSON records. Keys a record does not know are
// ignored, a missing key and null leave a field as it is, and a value of
// another kind than the field's is an error.

/// Reads the first JSON value of body (what follows it is ignored) and
/// requires an object; null decodes as an empty object.
result<nlohmann::json> parseFirstObject(const std::string& body);

status readTextField(const nlohmann::json& obj, const std::string& key, std::string& out);
status readBoolField(const nlohmann::json& obj, const std::string& key, bool& out);
/// Accepts integers that fit a signed 64-bit number only (no fractions).
status readInt64Field(const nlohmann::json& obj, const std::string& key, int64_t& out);

/// An error for a value of the wrong kind: "json: cannot decode string into
/// field \"key\" of type want".
error jsonKindError(const std::string& key, const nlohmann::json& value, const char* want);

}  // namespace orvik
