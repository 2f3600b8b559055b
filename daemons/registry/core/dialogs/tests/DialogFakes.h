// Fakes and a fixture for the dialog tests: a fresh device root and manual clock, a
// presenter and launcher that record, and an active machine that records its events.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"
#include "daemons/registry/core/reports/ZRAggregateReporter.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/seams/testing/ZRSeamFakes.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/metrics/CaptureSink.h"

namespace quellind::testing {

using platform::testing::TemporaryDeviceRoot;

class FakePresenter final : public ZRDialogPresenter {
 public:
  struct Shown final : ZRShownDialog {
    void cancel() override { cancelled = true; }
    bool cancelled = false;
  };
  struct Entry {
    platform::alerts::AlertRequest request;
    std::shared_ptr<Shown> dialog;
    ZRDialogResponseHandler handler;
  };

  Creation createDialog(const platform::alerts::AlertRequest& request, ZRDialogResponseHandler handler) override {
    if (failWith != 0) return Creation{nullptr, failWith};
    shown.push_back(Entry{request, std::make_shared<Shown>(), std::move(handler)});
    return Creation{shown.back().dialog, 0};
  }
  // The user answers dialog i (from the presenter's side, as the system would).
  void answer(std::size_t i, std::uint64_t flags) { shown.at(i).handler(flags); }
  const Entry& last() const { return shown.back(); }

  std::vector<Entry> shown;
  std::int32_t failWith = 0;
};

class FakeLauncher final : public ZRApplicationLauncher {
 public:
  struct Open {
    std::string bundleIdentifier;
    std::string url;
    bool sensitive;
  };
  void openApplication(const std::string& bundleIdentifier, const std::string& payloadURL, bool sensitive) override {
    opened.push_back({bundleIdentifier, payloadURL, sensitive});
  }
  std::vector<Open> opened;
};

// The active state machine, as far as the events it is fed.

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_->queue = queue_;
    context_->seams.activeMachine = machine_;
    makeDialogs();
  }

  // A new daemon process: new dialogs with a fresh view of the preferences.
  void makeDialogs(std::shared_ptr<ZRResourceBundle> bundle = nullptr) {
    defaults_ = std::make_unique<platform::UserDefaults>();
    ZRRegistryDialogsEnvironment env;
    env.queue = queue_;
    env.context = context_;
    env.supportsPairedDevice = supportsPairedDevice_;
    env.presenter = presenter_;
    env.launcher = launcher_;
    env.bundle = std::move(bundle);
    env.preferredLanguages = [this] { return languages_; };
    env.defaults = defaults_.get();
    dialogs_ = ZRRegistryDialogs::create(std::move(env));
  }

  // Runs the function as a block of the registry queue, then everything it queued.
  void onQueue(const std::function<void()>& fn) {
    queue_->async(fn);
    clock_.runUntilIdle();
  }

  // The aggregate reporter's counters of the unpair reasons counted so far, in order.
  std::vector<std::string> countedUnpairReasons() const {
    std::vector<std::string> counted;
    for (const auto& record : metrics_.records()) {
      if (record.kind == platform::metrics::RecordKind::ScalarAdd && record.key.starts_with(kZRCounterPrefix)) {
        counted.push_back(record.key.substr(std::string_view(kZRCounterPrefix).size()));
      }
    }
    return counted;
  }
  static std::vector<std::string> counters(std::initializer_list<std::uint64_t> reasons) {
    std::vector<std::string> names;
    for (auto reason : reasons) names.push_back(ZRAggregateReporter::counterNameForUnpairReason(reason));
    return names;
  }

  // What another process reads from the preference domain now.
  static platform::Value storedPreference(const char* key) {
    platform::UserDefaults reader;
    return reader.copyAppValue(key, kZRDialogsDefaultsDomain);
  }
  static void storePreference(const char* key, platform::Value value) {
    platform::UserDefaults writer;
    ASSERT_TRUE(writer.setAppValue(key, std::move(value), kZRDialogsDefaultsDomain).ok());
  }

  // A bundle under the device root with one table per localization.
  static std::shared_ptr<ZRResourceBundle> writeBundle(
      const std::map<std::string, platform::Dictionary>& tables) {
    auto path = platform::files::devicePath("/tmp/TestBundle.bundle");
    for (const auto& [localization, texts] : tables) {
      auto dir = path / (localization + ".lproj");
      std::filesystem::create_directories(dir);
      auto data = platform::plist::encode(platform::Value(texts), platform::plist::Format::Xml);
      EXPECT_TRUE(data.ok());
      std::ofstream(dir / "Localizable.strings", std::ios::binary)
          .write(reinterpret_cast<const char*>(data.value().data()), static_cast<std::streamsize>(data.value().size()));
    }
    return std::make_shared<ZRResourceBundle>(path);
  }

  TemporaryDeviceRoot root_{"regdialogs"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("com.orvek.quellind.test");
  std::shared_ptr<ZRDaemonContext> context_ = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<FakeActiveMachine> machine_ = std::make_shared<FakeActiveMachine>();
  bool supportsPairedDevice_ = true;
  // The unpair reasons counted with the aggregate reporter, by counter name.
  platform::metrics::CaptureSink metrics_;
  std::shared_ptr<FakePresenter> presenter_ = std::make_shared<FakePresenter>();
  std::shared_ptr<FakeLauncher> launcher_ = std::make_shared<FakeLauncher>();
  std::vector<std::string> languages_{"en-US"};
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<ZRRegistryDialogs> dialogs_;
};

}  // namespace quellind::testing
