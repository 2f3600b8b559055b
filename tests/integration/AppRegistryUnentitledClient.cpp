// Asks dunmard's workspace service and trogand's icon service as a process the manifest
// grants nothing, and prints the answers as its ready line:
// "ready workspace=<ok|refused> icon=<ok|refused>".
#include <cstdio>
#include <string>

#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/appcatalog/ZRGIconService.h"

int main() {
  namespace ac = platform::appcatalog;
  auto workspace = ac::ZARApplicationWorkspace::create(std::chrono::seconds(30));
  const bool listed = workspace->getWorkspaceInfo(ac::ZARHiddenApps::Include).ok();
  ac::ZRGWristAppIconClient icons;
  auto icon = icons.iconForBundleID("com.orvek.wrist.Kettle", 2, 5);
  const bool got = icon.ok() && icon.value().has_value();
  std::printf("ready workspace=%s icon=%s\n", listed ? "ok" : "refused", got ? "ok" : "refused");
  std::fflush(stdout);
  return 0;
}
