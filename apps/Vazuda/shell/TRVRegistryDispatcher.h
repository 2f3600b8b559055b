// Runs a caller's block once the registry it is handed is ready, or when a time-out comes
// first.
//
// Contract: the block runs on the main queue, at most once: with NO when the registry is
// (or becomes) ready, with YES when the time-out passes first. After invalidate() it never
// runs.
#pragma once

#include <functional>
#include <memory>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "platform/dispatch/Source.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

class TRVRegistryDispatcher : public std::enable_shared_from_this<TRVRegistryDispatcher> {
 public:
  using Block = std::function<void(bool timedOut)>;
  // `registry` is the caller's (its services'); none is never ready by itself, so the
  // block waits for the registry's word of its status, or the time-out.
  static std::shared_ptr<TRVRegistryDispatcher> initWithBecameReadyCompletion(
      Block block, double timeout, const std::shared_ptr<ZRAppRegistryInterface>& registry);
  ~TRVRegistryDispatcher();
  void invalidate();

 private:
  TRVRegistryDispatcher() = default;
  void start(double timeout, const std::shared_ptr<ZRAppRegistryInterface>& registry);
  void fire(bool timedOut);
  void stopObserving();

  Block clientBlock_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  platform::ui::NSNotificationCenter::Token statusToken_ = 0;
  bool done_ = false;
};

// The home-screen quick actions and what each one does.
class TRVShortcutController {
 public:
  static TRVShortcutController& sharedController();
  // The actions for the watches of `registry` (the app's).
  std::vector<platform::ui::UIApplicationShortcutItem> shortcutItems(const std::shared_ptr<ZRAppRegistryInterface>& registry) const;
  // The pairing and the ping go to the app the services stand for.
  bool issueActionForShortcut(const platform::ui::UIApplicationShortcutItem& item, const TRVAppServices& services) const;
};

inline constexpr const char* kPairWatchShortcut = "com.orvek.Vazuda.PairWatchShortcut";
inline constexpr const char* kInternalPingShortcut = "com.orvek.Vazuda.InternalPingShortcut";
inline constexpr const char* kDisableStandaloneShortcut = "com.orvek.Vazuda.InternalDisableStandaloneWatchShortcutID";
inline constexpr const char* kEnableStandaloneShortcut = "com.orvek.Vazuda.InternalEnableStandaloneWatchShortcutID";
inline constexpr const char* kMGBStandAloneKey = "StandAlone";

}  // namespace vazuda
