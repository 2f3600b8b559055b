// Asks dunmard's workspace service and trogand's icon service as a process the manifest
// grants nothing, and prints the answers as its ready line:
// "ready workspace=<ok|refused> icon=<ok|refused> purge=<ok|refused>".
#include <cstdio>
#include <string>

#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/appcatalog/ZRGIconService.h"
#include "platform/purge/Purvane.h"

int main() {
  namespace ac = platform::appcatalog;
  auto workspace = ac::ZARApplicationWorkspace::create(std::chrono::seconds(30));
  const bool listed = workspace->getWorkspaceInfo(ac::ZARHiddenApps::Include).ok();
  ac::ZRGWristAppIconClient icons;
  auto icon = icons.iconForBundleID("com.orvek.wrist.Kettle", 2, 5);
  const bool got = icon.ok() && icon.value().has_value();
  // The storage purge of trogand's icon cache is the purge service's alone.
  const bool purged = platform::purge::requestPurge("com.orvek.mobile.purvane_vesk_trogan", 3).ok();
  std::printf("ready workspace=%s icon=%s purge=%s\n", listed ? "ok" : "refused", got ? "ok" : "refused",
              purged ? "ok" : "refused");
  std::fflush(stdout);
  return 0;
}
