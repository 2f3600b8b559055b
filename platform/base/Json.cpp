#include "platform/base/Json.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::json {

namespace {

using OrderedJson = nlohmann::ordered_json;

Error corrupt(const std::string& why) {
  return Error::withDescription(kErrorDomain, kErrorCorrupt, "The JSON text could not be read: " + why + ".");
}

Error unsupported(const std::string& why) {
  return Error::withDescription(kErrorDomain, kErrorUnsupportedType, "The value cannot be written as JSON: " + why + ".");
}

std::string tooDeepReason() {
  return "arrays and objects are nested more than " + std::to_string(kMaxNestingDepth) + " deep";
}

// ---- Writing ----------------------------------------------------------------------------

std::optional<Error> toJson(const Value& value, std::size_t depth, OrderedJson& out) {
  switch (value.type()) {
    case ValueType::Null: out = nullptr; return std::nullopt;
    case ValueType::Bool: out = *value.asBool(); return std::nullopt;
    case ValueType::Int: out = *value.asInt64(); return std::nullopt;
    case ValueType::UInt: out = *value.asUInt64(); return std::nullopt;
    case ValueType::Double: {
      double d = *value.asDouble();
      if (!std::isfinite(d)) return unsupported("JSON has no form for NaN or infinity");
      out = d;
      return std::nullopt;
    }
    case ValueType::String: out = *value.asString(); return std::nullopt;
    case ValueType::Data:
    case ValueType::Date:
    case ValueType::Uuid:
      return unsupported(std::string("a ") + valueTypeName(value.type()) + " has no JSON form");
    case ValueType::Array: {
      if (depth >= kMaxNestingDepth) return unsupported(tooDeepReason());
      out = OrderedJson::array();
      auto& items = out.get_ref<OrderedJson::array_t&>();
      items.reserve(value.asArray()->size());
      for (const Value& item : *value.asArray()) {
        OrderedJson child;
        if (auto error = toJson(item, depth + 1, child)) return error;
        items.push_back(std::move(child));
      }
      return std::nullopt;
    }
    case ValueType::Dictionary: {
      if (depth >= kMaxNestingDepth) return unsupported(tooDeepReason());
      out = OrderedJson::object();
      auto& members = out.get_ref<OrderedJson::object_t&>();
      members.reserve(value.asDictionary()->size());
      for (const auto& [key, item] : *value.asDictionary()) {
        OrderedJson child;
        if (auto error = toJson(item, depth + 1, child)) return error;
        // Dictionary keys are unique already; appending skips the map's linear search
        // for an existing key, which would make large objects quadratic.
        members.emplace_back(key, std::move(child));
      }
      return std::nullopt;
    }
  }
  return unsupported("unknown value type");
}

// ---- Reading ----------------------------------------------------------------------------

// Builds the Value straight from the parser's events: no intermediate document, and the
// nesting limit applies while parsing, before anything deep is built.
class ValueBuilder {
 public:
  bool null() { return add(Value()); }
  bool boolean(bool v) { return add(Value(v)); }
  bool number_integer(std::int64_t v) { return add(Value(v)); }
  bool number_unsigned(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return add(Value(static_cast<std::int64_t>(v)));
    return add(Value(v));
  }
  bool number_float(double v, const std::string&) { return add(Value(v)); }
  bool string(std::string& v) { return add(Value(std::move(v))); }
  bool binary(nlohmann::json::binary_t&) {
    failure_ = corrupt("binary values are not JSON");
    return false;
  }
  bool start_object(std::size_t) { return open(true); }
  bool key(std::string& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    failure_ = corrupt(ex.what());
    return false;
  }

  Result<Value> finish(bool parsed) {
    if (failure_) return *failure_;
    if (!parsed || !root_) return corrupt("the text is incomplete");
    return std::move(*root_);
  }

 private:
  struct Frame {
    bool isObject;
    Array array;
    Dictionary dictionary;
    std::string key;
  };

  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.isObject) {
      top.dictionary.set(std::move(top.key), std::move(v));
      top.key.clear();
    } else {
      top.array.push_back(std::move(v));
    }
    return true;
  }

  bool open(bool isObject) {
    if (stack_.size() >= kMaxNestingDepth) {
      failure_ = corrupt(tooDeepReason());
      return false;
    }
    stack_.push_back(Frame{isObject, {}, {}, {}});
    return true;
  }

  bool close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return frame.isObject ? add(Value(std::move(frame.dictionary))) : add(Value(std::move(frame.array)));
  }

  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::optional<Error> failure_;
};

}  // namespace

Result<std::string> encode(const Value& value, bool pretty) {
  OrderedJson document;
  if (auto error = toJson(value, 0, document)) return *error;
  try {
    return document.dump(pretty ? 2 : -1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const OrderedJson::exception&) {
    return unsupported("a string is not valid UTF-8");
  }
}

Result<Value> decode(std::string_view text) {
  ValueBuilder builder;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& ex) {
    return corrupt(ex.what());
  }
  return builder.finish(parsed);
}

}  // namespace platform::json
