// The complication settings of the paired wrist device: every complication the watch
// offers, in one ordered list, each with its active (included) flag. The list is read
// from and written to a store the host installs (the settings panes keep it in the
// active device's synced preferences, which carry it to the watch); without a store, or
// before the store has a list, there are no settings.
//
// Main queue only. The delegate is told after every reload.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::watchface {

inline constexpr std::size_t kZCSNotFound = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());

struct ZCSComplication {
  std::optional<std::string> name;
  std::string complicationIdentifier;
  bool active = false;
  std::string appBundleIdentifier;
  std::string watchAppIdentifier;  // for a complication of a wrist app that comes with a phone app

  // The stored form: {"name", "identifier", "active", "app", "watchApp"}; nothing for a
  // record without an identifier.
  static std::optional<ZCSComplication> fromValue(const Value& value);
  Value toValue() const;
};

class ZCSSettingsManager;
class ZCSSettingsManagerDelegate {
 public:
  virtual ~ZCSSettingsManagerDelegate() = default;
  virtual void settingsManagerReloadedComplications(ZCSSettingsManager& manager) = 0;
};

class ZCSSettingsManager {
 public:
  struct Store {
    std::function<std::optional<Array>()> load;
    std::function<void(const Array&)> save;
  };

  static ZCSSettingsManager& sharedInstance();

  void setStore(Store store);
  bool hasStore() const { return static_cast<bool>(store_.load); }
  void setDelegate(std::weak_ptr<ZCSSettingsManagerDelegate> delegate) { delegate_ = std::move(delegate); }

  // Reads the list from the store again and tells the delegate.
  void reloadComplications();
  bool hasSettings() const { return loaded_; }
  std::size_t count() const { return complications_.size(); }
  // Each definition with its index, in order, until the block sets `stop`.
  void enumerateComplications(const std::function<void(ZCSComplication&, std::size_t, bool& stop)>& block);
  // Changes the flag of the definition at the index; stored with the next move or save.
  void setActive(std::size_t index, bool active);
  // Moves a definition and stores the list. An index outside the list (the not-found
  // index among them) moves nothing, stores nothing and answers false.
  bool moveComplication(std::size_t from, std::size_t to);
  void save();

 private:
  Store store_;
  std::weak_ptr<ZCSSettingsManagerDelegate> delegate_;
  bool loaded_ = false;
  std::vector<ZCSComplication> complications_;
};

}  // namespace platform::watchface
