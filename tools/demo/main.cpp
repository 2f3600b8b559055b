// The system's main job as far as it is built: shows the base layers at work.
#include <cstdio>

#include "platform/base/Value.h"

int main() {
  using namespace platform;
  Value device(Dictionary{{"name", "Kivra"}, {"pairingID", Uuid::random()}, {"paired", true}});
  std::printf("device record: %s\n", device.description().c_str());
  return 0;
}
