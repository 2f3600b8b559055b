// The activity and health panes in the companion app as a process of its own, killed with
// SIGKILL in the middle of a change and launched again: the registry daemon with a paired
// watch, the link service, wrist-sim as the watch (keeping what it is synced and a journal
// of each key it applied), the synced-preferences service and health-service (both started
// by the bus) run on a private bus; the app is the Vazuda executable driven by its runner's
// script, with the breathing, workout and health details panes installed. Whatever moment
// the kill takes, each domain and the characteristics are old or new whole, and a change
// the phone kept reaches the watch exactly once, with its value.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "apps/Vazuda/tests/integration/PairedAppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthStore.h"
#include "platform/bundle/Localization.h"
#include "platform/settings/PSInternational.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using quellind::testing::eventually;
using vazuda::testing::kAppWait;
using vazuda::testing::kStayScript;

constexpr const char* kBreathing = "com.orvek.Calmira";
constexpr const char* kWorkout = "com.orvek.vesklifestyle.kestrowapp";
constexpr const char* kLaunched = "await text:Wren 120\n" VAZUDA_RADIOS_ON_SCRIPT;

class HealthPanesKillTest : public vazuda::testing::PairedAppProcessTest {
 protected:
  HealthPanesKillTest() : PairedAppProcessTest({"Brevalin", "Moventa", "Vitrello"}) {
    busStartedServices_.push_back(HEALTH_SERVICE_PATH);
  }

  // The app running `script` (saved as NAME.txt, its errors in NAME.err), in first_; with a
  // kill point, it stops itself with SIGKILL when it reaches that point.
  void launchAs(const std::string& name, const std::string& script, const std::string& killPoint = {}) {
    { integration::RunProcess gone = std::move(first_); }
    first_ = launch(writeScript(name + ".txt", script), name + ".err", killPoint);
    ASSERT_GT(first_.pid, 0);
  }
  void expectKilledAt(const std::string& name, const std::string& killPoint) {
    ASSERT_NO_FATAL_FAILURE(expectKilled(first_, errorsOf(name + ".err")));
    ASSERT_NE(errorsOf(name + ".err").find("kill point " + killPoint + " reached"), std::string::npos)
        << errorsOf(name + ".err");
  }
  // How many times the watch applied the key: its journal's "set ENTRY DOMAIN KEY" lines
  // (an entry that came again is an "again ENTRY" line, not applied).
  int timesApplied(const std::string& domain, const std::string& key) const {
    std::istringstream journal(readFile(wristPrefs_ / "journal"));
    int count = 0;
    for (std::string line; std::getline(journal, line);) {
      if (line.rfind("set ", 0) == 0 && line.size() > domain.size() + key.size() + 1 &&
          line.compare(line.size() - domain.size() - key.size() - 1, std::string::npos, domain + " " + key) == 0) {
        ++count;
      }
    }
    return count;
  }
  Value phoneValue(const std::string& domain, const std::string& key) const {
    if (domain == kBreathing) {
      (void)platform::UserDefaults::shared().synchronize(domain);
      return platform::UserDefaults::shared().copyAppValue(key, domain);
    }
    auto copy = platform::SyncedDomainAccessor::make(domain, wrist_.pairingID.string(), store_);
    if (!copy) return Value();
    (void)copy->synchronize();
    return copy->copyValue(key);
  }
  // What health-service holds, asked from a connection of its own.
  static platform::Result<Dictionary> storedCharacteristics() {
    auto store = platform::health::SMHealthStore::create();
    auto stored = store->client().call(platform::health::SMHealthServiceInterface::kCharacteristics);
    if (!stored.ok()) return stored.error();
    return stored->toDictionary();
  }
  static platform::Status storeCharacteristics(const Dictionary& characteristics) {
    auto store = platform::health::SMHealthStore::create();
    return store->client().call(platform::health::SMHealthServiceInterface::kSetCharacteristics, characteristics);
  }
};

// A change of a phone domain that is synced (breath rate) and of the watch's synced copy
// (auto-pause, a workout's metric list), the app killed while the domain is written, after it is written and before
// the keyed sync was asked, and after the service took the keyed sync but before the app
// heard so. The next launch sends what the phone kept and was not yet sent, under the
// identifier of the keyed sync asked before, so the watch applies each key once.
TEST_F(HealthPanesKillTest, AKillAroundAPaneChangesSendLeavesTheDomainWholeAndTheWatchAppliesTheKeyOnce) {
  const std::string breathe = std::string(kLaunched) +
                              "url vazuda:root=com.orvek.Brevalin\n"
                              "finish\n"
                              "row Breath Rate\n"
                              "finish\n";
  const struct {
    std::string killPoint;
    std::string domain, key;
    std::string script;
    Value before, after;
    bool written;
    std::string watchShows;
  } cases[] = {
      {"write:com.orvek.Calmira.plist:wrote-half", kBreathing, "BreathRate", breathe + "row 5 breaths per minute\n",
       Value(), Value(std::int64_t{5}), false, ""},
      {"write:com.orvek.Calmira.plist:renamed", kBreathing, "BreathRate", breathe + "row 5 breaths per minute\n", Value(),
       Value(std::int64_t{5}), true, "BreathRate=5"},
      {"synced-prefs:taken:com.orvek.Calmira", kBreathing, "BreathRate", breathe + "row 6 breaths per minute\n",
       Value(std::int64_t{5}), Value(std::int64_t{6}), true, "BreathRate=6"},
      {"synced-prefs:taken:com.orvek.vesklifestyle.kestrowapp", kWorkout, "EnableAutoPause",
       std::string(kLaunched) +
           "url vazuda:root=com.orvek.Moventa\n"
           "finish\n"
           "await id:AUTO_PAUSE_ENABLED_LABEL.switch 60\n"
           "switch id:AUTO_PAUSE_ENABLED_LABEL.switch\n",
       Value(), Value(true), true, "EnableAutoPause=true"},
      // Heart rate taken off the metrics of outdoor runs.
      {"write:com.orvek.vesklifestyle.kestrowapp.plist:renamed", kWorkout, "EnabledMetrics-37-outdoor",
       std::string(kLaunched) +
           "url vazuda:root=com.orvek.Moventa\n"
           "finish\n"
           "row Workout View\n"
           "finish\n"
           "row Outdoor Run\n"
           "finish\n"
           "await id:METRIC_5.switch 60\n"
           "switch id:METRIC_5.switch\n",
       Value(),
       Value(platform::Array{Value(std::int64_t{3}), Value(std::int64_t{2}), Value(std::int64_t{1}), Value(std::int64_t{8})}),
       true, "EnabledMetrics-37-outdoor=[3,2,1,8]"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killPoint);
    const std::string n = std::to_string(++run);
    const int appliedBefore = timesApplied(c.domain, c.key);
    const std::string watchBefore = prefs(c.domain);
    ASSERT_NO_FATAL_FAILURE(launchAs("edit" + n, c.script + kStayScript, c.killPoint));
    ASSERT_NO_FATAL_FAILURE(expectKilledAt("edit" + n, c.killPoint));
    // Old or new whole.
    EXPECT_EQ(phoneValue(c.domain, c.key), c.written ? c.after : c.before);

    // The next launch sends what the killed app kept and never heard was taken.
    ASSERT_NO_FATAL_FAILURE(launchAs("look" + n, std::string(kLaunched) + kStayScript));
    ASSERT_TRUE(eventually([&] { return settled(); }, kAppWait))
        << first_.buffer << "\n--- veskprefsyncd\n" << logOf("veskprefsyncd") << "\n--- Vazuda\n" << logOf("Vazuda");
    if (c.written) {
      ASSERT_TRUE(eventually([&] { return prefs(c.domain).find(c.watchShows) != std::string::npos; }, kAppWait))
          << prefs(c.domain) << "\n--- veskprefsyncd\n" << logOf("veskprefsyncd");
      EXPECT_EQ(timesApplied(c.domain, c.key), appliedBefore + 1) << readFile(wristPrefs_ / "journal");
    } else {
      // Nothing of the lost change reaches the watch.
      EXPECT_EQ(prefs(c.domain), watchBefore);
      EXPECT_EQ(timesApplied(c.domain, c.key), appliedBefore) << readFile(wristPrefs_ / "journal");
    }
    EXPECT_EQ(phoneValue(c.domain, c.key), c.written ? c.after : c.before);
  }
}

// Health details' Done, with a new weight and height picked (each picker opens at the value
// held), killed just before its one call to the store and just after it: the
// characteristics are the old ones whole or the new ones whole, and the next launch shows
// what the store holds.
TEST_F(HealthPanesKillTest, AKillMidHealthDetailsDoneLeavesTheCharacteristicsOldOrNewWhole) {
  const Dictionary old{{"weightKilograms", Value(73.0)}, {"heightCentimetres", Value(178.0)}, {"biologicalSex", Value(1)}};
  const Dictionary edited{
      {"weightKilograms", Value(75.0)}, {"heightCentimetres", Value(180.0)}, {"biologicalSex", Value(1)}};
  const std::string done = std::string(kLaunched) +
                           "url vazuda:root=com.orvek.Vitrello\n"
                           "finish\n"
                           "await \"text:73 kg\" 60\n"
                           "tap id:vitrello.edit\n"
                           "finish\n"
                           "row Weight\n"
                           "finish\n"
                           "expect \"text:73 kg\"\n"
                           "wheel id:vitrello.picker.weight \"75 kg\"\n"
                           "idle\n"
                           "row Height\n"
                           "finish\n"
                           "wheel id:vitrello.picker.height \"180 cm\"\n"
                           "idle\n"
                           "tap id:vitrello.done\n";
  // Kilograms and centimetres.
  ASSERT_TRUE(platform::settings::PSLocaleSelector::shared().setLocaleFromRegionCode("DE").ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize(platform::bundle::kGlobalPreferencesDomain).ok());
  int run = 0;
  for (const char* killPoint : {"vitrello:writing", "vitrello:asked"}) {
    SCOPED_TRACE(killPoint);
    const std::string n = std::to_string(++run);
    ASSERT_TRUE(storeCharacteristics(old).ok()) << "\n--- health-service\n" << logOf("health-service");
    ASSERT_NO_FATAL_FAILURE(launchAs("done" + n, done + kStayScript, killPoint));
    ASSERT_NO_FATAL_FAILURE(expectKilledAt("done" + n, killPoint));
    auto held = storedCharacteristics();
    ASSERT_TRUE(held.ok()) << "the store does not answer";
    if (std::string(killPoint) == "vitrello:writing") {
      EXPECT_EQ(*held, old);
    } else {
      // The call asked just before the kill may still be on its way to the store.
      (void)eventually([&] { return (held = storedCharacteristics()).ok() && *held == edited; }, 10);
      ASSERT_TRUE(held.ok());
      EXPECT_TRUE(*held == old || *held == edited) << Value(*held).description();
    }

    // The next launch shows what the store holds.
    const std::string weight = *held == old ? "73 kg" : "75 kg";
    ASSERT_NO_FATAL_FAILURE(launchAs("look" + n, std::string(kLaunched) +
                                                   "url vazuda:root=com.orvek.Vitrello\n"
                                                   "finish\n"
                                                   "await \"text:" +
                                                   weight + "\" 60\n"));
    ASSERT_NO_FATAL_FAILURE(expectFinished(first_, errorsOf("look" + n + ".err")));
  }
}

}  // namespace
