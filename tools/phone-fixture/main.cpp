// phone-fixture: fills the phone under DEVICE_ROOT with a realistic phone for the initial
// sync, the same for the same seed.
//
//   phone-fixture [--small] [--seed N]
//   phone-fixture --settings [--small] [--seed N]
//
// The full phone: 1,000 contacts (200 with a photo, 30 linked pairs, 20 favorites), 3
// calendars with 2,000 events from a year before today to a year after and 200 reminders, a synced album of 100
// camera photos, 30 phone apps carrying wrist apps with icons and 20 passes; --small a tenth
// of each. Prints one line of what it filled.
// A root that already holds any of them is refused untouched (exit status 1).
//
// --settings fills, in place of the stores, the synced settings domains the panes write for
// the active paired watch and hands them to the synced-preferences service, and adds the
// watch's face gallery (50 faces; --small 5) through hostrand: they belong to a pairing, so
// they come once a watch is paired. "filled settings=KEYS domains=N faces=N".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dispatch/Queue.h"
#include "tools/phone-fixture/PhoneFixture.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: phone-fixture [--small] [--settings] [--seed N]\n");
  return 2;
}

int runCommand(int argc, char** argv) {
  phonefixture::FixtureSize size = phonefixture::FixtureSize::full();
  std::uint64_t seed = 1;
  bool settings = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--settings") {
      settings = true;
    } else if (word == "--small") {
      size = phonefixture::FixtureSize::small();
    } else if (word == "--seed" && i + 1 < argc) {
      char* end = nullptr;
      const std::string text = argv[++i];
      seed = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0') return usage();
    } else {
      return usage();
    }
  }
  if (!std::getenv("DEVICE_ROOT")) {
    std::fprintf(stderr, "phone-fixture: DEVICE_ROOT names no device root\n");
    return 2;
  }
  if (settings) {
    auto filled = phonefixture::fillSettings(seed, size.faces);
    if (!filled.ok()) {
      std::fprintf(stderr, "phone-fixture: %s\n", filled.error().localizedDescription().c_str());
      return 1;
    }
    std::printf("filled settings=%d domains=%d faces=%d seed=%llu\n", filled->keys, filled->domains, filled->faces,
                static_cast<unsigned long long>(seed));
    return 0;
  }
  auto filled = phonefixture::fillPhone(seed, size);
  if (!filled.ok()) {
    std::fprintf(stderr, "phone-fixture: %s\n", filled.error().localizedDescription().c_str());
    return 1;
  }
  std::printf("filled contacts=%d favorites=%d events=%d reminders=%d photos=%d apps=%d passes=%d seed=%llu\n",
              filled->contacts, filled->favorites, filled->events, filled->reminders, filled->photos, filled->wristApps,
              filled->passes, static_cast<unsigned long long>(seed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
