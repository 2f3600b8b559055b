// The archive of an application's interface state between launches: the coder the
// restorable objects encode their state into when the application goes to the background,
// and decode it from at the next launch.
//
// Contract:
// - write() replaces the archive atomically (a crash leaves the old archive or the new
//   one, never a mix); values must be property-list values, checked before anything is
//   written.
// - read() answers the archive's coder; a missing archive gives kErrorNotFound of
//   platform::files, and one that does not read as a property-list dictionary is set
//   aside (files::setAsideDamagedFile) and answered as an error, never as an empty state.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::ui {

class UIStateRestorationCoder {
 public:
  UIStateRestorationCoder() = default;
  explicit UIStateRestorationCoder(Dictionary values) : values_(std::move(values)) {}
  void encodeObject(const std::string& key, Value value) { values_.set(key, std::move(value)); }
  const Value& decodeObject(const std::string& key) const { return values_.get(key); }
  bool containsValueForKey(const std::string& key) const { return values_.contains(key); }
  const Dictionary& values() const { return values_; }

  Status write(const std::filesystem::path& path) const;
  static Result<UIStateRestorationCoder> read(const std::filesystem::path& path);

 private:
  Dictionary values_;
};

}  // namespace platform::ui
