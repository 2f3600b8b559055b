// Stallara ("com.orvek.AppStore.VazudaStoreExtension", started on demand by the bus): the
// app store's extension for the companion app, a stand-in for the store's own. It draws
// the companion app's store tabs and their sub-pages, one page per host connection,
// vended into the host's window (platform/ui/viewservice/UIViewService.h).
//
// Contract:
// - kBegin answers once the page of the connection is made: the host hosts the view after
//   that answer, and takes a failed or missing answer as an extension that did not start.
// - The host tells the page what it shows (kSetTabIdentifier for a tab, kSetRequestedIdentifier
//   for a sub-page) and hands it the URLs it is asked to open; the page lists each URL it
//   was handed, in order.
// - The page asks its host (one way) to select its tab, to present a sub-page by
//   identifier, or to set the status bar's style; and says when its picture changed.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"
#include "platform/ui/viewservice/UIViewService.h"

namespace stallara {

inline constexpr const char* kStallaraServiceName = "com.orvek.AppStore.VazudaStoreExtension";
// The sub-page the featured tab opens from its charts button.
inline constexpr const char* kStallaraChartsIdentifier = "charts";

struct StoreRemoteViewInterface : platform::ui::UIViewServiceMethods {
  static constexpr const char* kInterfaceName = "com.orvek.AppStore.VazudaStoreExtension.RemoteView";
  // () -> (error or none)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<>> kBegin{"begin"};
  // (tab identifier) -> (error or none)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<>, std::string> kSetTabIdentifier{"setTabIdentifier"};
  // (sub-page identifier) -> (error or none)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<>, std::string> kSetRequestedIdentifier{
      "setRequestedIdentifier"};
  // (URL, source application, annotation) -> (error or none)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<>, std::string, std::string, platform::Value> kOpenURL{
      "openURL"};
  static constexpr auto kMethods = std::tuple_cat(std::tuple(kBegin, kSetTabIdentifier, kSetRequestedIdentifier, kOpenURL),
                                                  kViewServiceMethods);
};

struct StoreRemoteViewHostInterface : platform::ui::UIViewServiceHostMethods {
  static constexpr const char* kInterfaceName = "com.orvek.AppStore.VazudaStoreExtension.RemoteViewHost";
  // () one way: show the page's tab
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kNeedsTabSelection{"needsTabSelection"};
  // (style) one way
  static constexpr platform::ipc::Method<platform::ipc::OneWay, std::int64_t> kSetPreferredStatusBarStyle{
      "setPreferredStatusBarStyle"};
  // (sub-page identifier) one way: present that page
  static constexpr platform::ipc::Method<platform::ipc::OneWay, std::string> kPresentRequestedViewController{
      "presentRequestedViewController"};
  static constexpr auto kMethods = std::tuple_cat(
      std::tuple(kNeedsTabSelection, kSetPreferredStatusBarStyle, kPresentRequestedViewController), kViewServiceHostMethods);
};

}  // namespace stallara
