/*
 * Keeps typed values in a two-column table through two SQL texts built once in the constructor:
 * one writes a row, the other looks a key up. Getters start from the fallback and overwrite it
 * inside the run block, so a missing key, or a store that no file has attached, yields the
 * fallback. Setters hand the step's code back from the block and leave judging it to parseSql. The
 * table from createTables must exist before either text can run.
 */
#include "shared/toolkit/ZDTSQKeyValueStore.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace toolkit {
namespace {

bool isPlainTableName(std::string_view name) {
  // The empty name needs its own test, because the loop below would let it through.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The number a stored text holds, when all of it is one.
std::optional<double> numberInText(const std::string& text) {
  // On an empty text strtod stops where it began, which would pass the length test below and turn
  // "" into 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The parse has to reach the last character: "12.5" gives 12.5, while "12abc" stops at the "a"
  // and gives nothing.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ZDTSQKeyValueStore::ZDTSQKeyValueStore(std::string name) : baseName_(std::move(name)) {
  if (!isPlainTableName(baseName_)) throw std::invalid_argument("key-value store name is not a plain table name");
  // Replacing relies on the unique key column made in createTables; without that constraint each
  // write would add another row for the key.
  insert_ = "insert or replace into " + baseName_ + " (key, value) values (?, ?)";
  select_ = "select value from " + baseName_ + " where key = ?";
}

void ZDTSQKeyValueStore::createTables() {
  executeSql("create table if not exists " + baseName_ + " (key text unique, value text)");
}

std::int64_t ZDTSQKeyValueStore::getInteger(std::string_view key, std::int64_t fallback) {
  std::int64_t result = fallback;
  parseSql(select_, [&](ZDTSQStatement& s) {
    s.bindString(key);
    if (s.step() != SQLITE_ROW) return SQLITE_OK;
    switch (s.peekType()) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        result = s.fetchInteger();
        break;
      case SQLITE_TEXT: {
        std::string text = s.fetchString().value_or("");
        std::int64_t exact = 0;
        // Whole numbers are parsed without going through a double, which would round some values
        // beyond 2^53: 9007199254740993 stays exact. "12.7" stops at the point, so it falls to the
        // second parse and is cut to 12.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), exact);
        if (error == std::errc() && end == text.data() + text.size()) {
          result = exact;
        } else if (auto number = numberInText(text)) {
          result = static_cast<std::int64_t>(*number);
        }
        break;
      }
      default:
        break;
    }
    return SQLITE_OK;
  });
  return result;
}

void ZDTSQKeyValueStore::setInteger(std::int64_t value, std::string_view key) {
  parseSql(insert_, [&](ZDTSQStatement& s) {
    s.bindString(key);
    s.bindInteger(value);
    return s.step();
  });
}

double ZDTSQKeyValueStore::getDouble(std::string_view key, double fallback) {
  double result = fallback;
  parseSql(select_, [&](ZDTSQStatement& s) {
    s.bindString(key);
    if (s.step() != SQLITE_ROW) return SQLITE_OK;
    switch (s.peekType()) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        result = s.fetchDouble();
        break;
      // A value written by setDouble comes back through this case, since the column turned the
      // number into text.
      case SQLITE_TEXT:
        if (auto number = numberInText(s.fetchString().value_or(""))) result = *number;
        break;
      default:
        break;
    }
    return SQLITE_OK;
  });
  return result;
}

void ZDTSQKeyValueStore::setDouble(double value, std::string_view key) {
  parseSql(insert_, [&](ZDTSQStatement& s) {
    s.bindString(key);
    s.bindDouble(value);
    return s.step();
  });
}

std::optional<std::string> ZDTSQKeyValueStore::getString(std::string_view key, std::optional<std::string> fallback) {
  std::optional<std::string> result = std::move(fallback);
  parseSql(select_, [&](ZDTSQStatement& s) {
    s.bindString(key);
    if (s.step() == SQLITE_ROW) result = s.fetchString();
    return SQLITE_OK;
  });
  return result;
}

void ZDTSQKeyValueStore::setString(std::optional<std::string> value, std::string_view key) {
  parseSql(insert_, [&](ZDTSQStatement& s) {
    s.bindString(key);
    if (value) {
      s.bindString(*value);
    } else {
      s.bindString(std::nullopt);
    }
    return s.step();
  });
}

std::optional<platform::Data> ZDTSQKeyValueStore::getData(std::string_view key, std::optional<platform::Data> fallback) {
  std::optional<platform::Data> result = std::move(fallback);
  parseSql(select_, [&](ZDTSQStatement& s) {
    s.bindString(key);
    if (s.step() == SQLITE_ROW) result = s.fetchBlob();
    return SQLITE_OK;
  });
  return result;
}

void ZDTSQKeyValueStore::setData(std::optional<platform::Data> value, std::string_view key) {
  parseSql(insert_, [&](ZDTSQStatement& s) {
    s.bindString(key);
    if (value) {
      // Text affinity converts numbers only, so the bytes are stored unchanged as a blob.
      s.bindBlob(*value);
    } else {
      s.bindBlob(std::nullopt);
    }
    return s.step();
  });
}

}  // namespace toolkit
