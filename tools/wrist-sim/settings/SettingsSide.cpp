#include "tools/wrist-sim/settings/SettingsSide.h"

#include "platform/log/Log.h"
#include "platform/registry/RegistryNames.h"
#include "platform/watchsettings/ZSSProtocol.h"
#include "tools/wrist-sim/registry/RegistryHandler.h"

namespace wristsim {
namespace {

namespace zss = platform::watchsettings;
using platform::Array;
using platform::Dictionary;
using platform::Value;

auto& settingsLog() { return platform::log::Logger::get("com.orvek.wristsim", "settings"); }

bool parseUnsigned(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::stoull(text);
  return true;
}

Value usageRecord(const char* name, const char* bundleIdentifier, std::uint64_t size, bool purgeable,
                  std::initializer_list<std::pair<const char*, std::uint64_t>> categories) {
  Dictionary record{{zss::kZSSUsageRecordNameKey, Value(name)},
                    {zss::kZSSUsageRecordBundleIdentifierKey, Value(bundleIdentifier)},
                    {zss::kZSSUsageRecordTotalSizeKey, Value(size)}};
  if (purgeable) {
    Array parts;
    for (const auto& [part, bytes] : categories) {
      parts.push_back(Value(Dictionary{{zss::kZSSUsageCategoryNameKey, Value(part)}, {zss::kZSSUsageCategorySizeKey, Value(bytes)}}));
    }
    record.set(zss::kZSSUsageRecordPurgeableKey, Value(true));
    record.set(zss::kZSSUsageRecordCategoriesKey, Value(std::move(parts)));
  }
  return Value(std::move(record));
}

Array strings(std::initializer_list<const char*> items) {
  Array out;
  for (const char* item : items) out.push_back(Value(item));
  return out;
}

}  // namespace

void SettingsSide::identitySettled(const Identity& identity, const std::string&) {
  std::lock_guard lock(mutex_);
  if (name_.empty()) name_ = identity.name;
}

void SettingsSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.isResponse) return;
  auto request = zss::ZSSDecodeDictionary(message.payload);
  if (!request) {
    settingsLog().log("Settings request of type %d does not read; not answered", static_cast<int>(message.type));
    return;
  }
  Dictionary answer;
  bool unpairAfter = false;
  bool keepPlans = false;
  std::string newName;
  {
    std::lock_guard lock(mutex_);
    if (refusal_) {
      if (outbox) outbox->respond(message, zss::ZSSEncodeDictionary({{zss::kZSSErrorCodeKey, Value(*refusal_)}}));
      return;
    }
    switch (message.type) {
      case zss::kZSSTypeAboutInfo:
        ++aboutAsked_;
        answer = {{zss::kZSSAboutAppsKey, Value(apps_)}, {zss::kZSSAboutSongsKey, Value(songs_)},
                  {zss::kZSSAboutPhotosKey, Value(photos_)}, {zss::kZSSAboutAvailableStorageKey, Value(availableBytes_)}};
        break;
      case zss::kZSSTypeSetDeviceName: {
        const Value* name = request->find(zss::kZSSDeviceNameKey);
        if (!name || !name->isString() || name->stringValue().empty()) {
          answer = {{zss::kZSSErrorCodeKey, Value(std::int64_t{22})}};
          break;
        }
        name_ = newName = name->stringValue();
        ++renamed_;
        settingsLog().log("Renamed to %{public}@", name_);
        break;
      }
      case zss::kZSSTypeUsage: {
        ++usageAsked_;
        Array bundles;
        // The downloaded update lives in the settings bundle until it is purged.
        if (!updatePurged_) {
          bundles.push_back(usageRecord("Settings", zss::kZSSWatchSettingsBundleID, 1'250'000'000ull, true,
                                        {{"Software Update", 1'200'000'000ull}, {"Settings", 50'000'000ull}}));
        }
        bundles.push_back(usageRecord("Field Notes", "com.example.wrist.fieldnotes", 3'000'000ull, false, {}));
        answer = {{zss::kZSSUsageUsedStorageKey, Value(std::uint64_t{2'147'483'648ull})},
                  {zss::kZSSUsageAvailableStorageKey, Value(static_cast<double>(availableBytes_))},
                  {zss::kZSSUsageUsageKey, Value(std::int64_t{7200})}, {zss::kZSSUsageStandbyKey, Value(std::int64_t{64800})},
                  {zss::kZSSUsageBatteryTrustedKey, Value(batteryTrusted_)}, {zss::kZSSUsagePartiallyChargedKey, Value(false)},
                  {zss::kZSSUsageAppsKey, Value(Array{usageRecord("Kettle Timer", "com.example.wrist.kettle", 48'000'000ull, false, {}),
                                                      usageRecord("Tide Chart", "com.example.wrist.tides", 310'000'000ull, false, {})})},
                  {zss::kZSSUsageBundlesKey, Value(std::move(bundles))},
                  {zss::kZSSUsageSongsKey, Value(std::uint64_t{400'000'000ull})},
                  {zss::kZSSUsageAudiobooksKey, Value(std::uint64_t{100'000'000ull})},
                  {zss::kZSSUsageMusicBundleIdKey, Value("com.orvek.wrist.Music")},
                  {zss::kZSSUsagePhotosBundleIdKey, Value("com.orvek.wrist.Photos")}};
        break;
      }
      case zss::kZSSTypePurgeUsageBundle: {
        const Value* bundle = request->find(zss::kZSSBundleIdentifierKey);
        if (!bundle || !bundle->isString()) {
          answer = {{zss::kZSSErrorCodeKey, Value(std::int64_t{22})}};
          break;
        }
        purged_.push_back(bundle->stringValue());
        if (bundle->stringValue() == zss::kZSSWatchSettingsBundleID) updatePurged_ = true;
        break;
      }
      case zss::kZSSTypeLocalesInfo:
        ++localesAsked_;
        answer = {{zss::kZSSLocalesInfoSystemLanguagesKey, Value(strings({"en", "fr", "de", "ar"}))},
                  {zss::kZSSLocalesInfoAvailableLocaleIdentifiers, Value(strings({"en_GB", "en_US", "fr_FR", "de_DE", "ar_EG"}))},
                  {zss::kZSSLocalesInfoSupportedCalendars, Value(strings({"gregorian", "buddhist", "islamic"}))},
                  {zss::kZSSLocalesInfoDefaultCalendars, Value(Dictionary{{"*_TH", Value("buddhist")}})},
                  {zss::kZSSLocalesInfoDefaultNumberingSystems,
                   Value(Dictionary{{"en", Value(strings({"latn"}))}, {"ar", Value(strings({"arab", "latn"}))}})}};
        break;
      case zss::kZSSTypeLegalDocuments:
        ++legalAsked_;
        answer = {{zss::kZSSLegalDocumentsLegalNoticesKey,
                   Value("<p>Notices of the simulated watch.</p><p><a href=\"https://notices.example/wren\">All notices</a></p>")},
                  {zss::kZSSLegalDocumentsLicenseKey, Value("<p>License of the simulated watch.</p>")},
                  {zss::kZSSLegalDocumentsSarStatementKey, Value("<p>RF exposure of the simulated watch.</p>")},
                  {zss::kZSSLegalDocumentsSarUrlAddedKey, Value(false)}};
        break;
      case zss::kZSSTypeObliterate:
        ++erased_;
        preserveESIM_ = (*request)[zss::kZSSPreserveESIMKey].boolValue();
        keepPlans = *preserveESIM_;
        unpairAfter = true;
        break;
      default:
        settingsLog().log("Settings request of unknown type %d ignored", static_cast<int>(message.type));
        return;
    }
  }
  if (!outbox) return;
  outbox->respond(message, zss::ZSSEncodeDictionary(answer));
  auto registry = registry_.lock();
  if (!registry) return;
  if (!newName.empty()) {
    // The phone's registry keeps the name it shows: the device tells it, as of its own.
    registry->setProperty(platform::registry::ZRDevicePropertyName, RegistryHandler::ZRPropertyValue(newName));
    registry->sendPropertyChanges(
        outbox, {{platform::registry::ZRDevicePropertyName, RegistryHandler::ZRPropertyValue(newName)}}, false);
  }
  if (unpairAfter) {
    WillUnpairOptions options;
    options.obliterate = true;
    options.preserveESim = keepPlans;
    registry->sendWillUnpairRequest(outbox, options);
  }
}

std::optional<std::string> SettingsSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>&) {
  if (command.verb != ControlCommand::Verb::Settings) return std::nullopt;
  const auto& args = command.arguments;
  std::lock_guard lock(mutex_);
  if (args[0] == "state") {
    std::string purged;
    for (const auto& id : purged_) purged += (purged.empty() ? "" : ",") + id;
    return "ok renamed=" + std::to_string(renamed_) + " about-asked=" + std::to_string(aboutAsked_) +
           " usage-asked=" + std::to_string(usageAsked_) + " locales-asked=" + std::to_string(localesAsked_) +
           " legal-asked=" + std::to_string(legalAsked_) +
           " purged=" + (purged.empty() ? "-" : purged) + " erased=" + std::to_string(erased_) +
           " preserve-esim=" + (preserveESIM_ ? (*preserveESIM_ ? "1" : "0") : "-") + " name=" + name_;
  }
  if (args[0] == "about") {
    std::uint64_t figures[4];
    if (args.size() != 5) return std::string("error settings about needs APPS SONGS PHOTOS BYTES");
    for (int i = 0; i < 4; ++i) {
      if (!parseUnsigned(args[i + 1], figures[i])) return "error settings about: \"" + args[i + 1] + "\" is no count";
    }
    apps_ = figures[0], songs_ = figures[1], photos_ = figures[2], availableBytes_ = figures[3];
    return std::string("ok about");
  }
  if (args[0] == "battery") {
    if (args.size() != 2 || (args[1] != "trusted" && args[1] != "untrusted")) {
      return std::string("error settings battery needs trusted or untrusted");
    }
    batteryTrusted_ = args[1] == "trusted";
    return "ok battery " + args[1];
  }
  if (args[0] == "refuse") {
    if (args.size() != 2) return std::string("error settings refuse needs CODE or none");
    if (args[1] == "none") {
      refusal_.reset();
      return std::string("ok refuse none");
    }
    std::uint64_t code = 0;
    if (!parseUnsigned(args[1], code) || code > INT32_MAX) return "error settings refuse: \"" + args[1] + "\" is no code";
    refusal_ = static_cast<std::int64_t>(code);
    return "ok refuse " + args[1];
  }
  return "error settings does not know \"" + args[0] + "\"";
}

}  // namespace wristsim
