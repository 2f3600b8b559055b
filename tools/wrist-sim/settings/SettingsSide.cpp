/*
 * Plays the watch's end of the settings service: it answers the phone's requests from simulated
 * figures and counts them so that a test can ask what happened. A request enters through
 * handleMessage and reaches the wrapper made by bind, which applies the refusal, runs the answer
 * method under the lock and sends the result. Answer methods leave what must follow in an After,
 * and bind carries that out through the registry handler once the response has been handed over.
 * control changes the same state and reports on it under the same mutex.
 */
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

// Accepts digits only, as std::stoull alone would take a sign or leading blanks. At 19 digits the
// largest value, 9999999999999999999, is below the 64-bit limit of 18446744073709551615, so the
// conversion cannot throw. out is untouched on failure.
bool parseUnsigned(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::stoull(text);
  return true;
}

// The categories go into the record only when it is purgeable; otherwise the list is ignored, and
// callers pass an empty one.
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
  // Only the first identity sets the name. A name the phone has given since is not overwritten
  // when the identity is settled again.
  if (name_.empty()) name_ = identity.name;
}

// Every request goes through bind, so the refusal and the locking hold for all of them. A new
// request needs an answer method and a line here.
SettingsSide::SettingsSide() {
  bind(P::kAboutInfo, &SettingsSide::aboutInfo);
  bind(P::kSetDeviceName, &SettingsSide::setDeviceName);
  bind(P::kUsage, &SettingsSide::usage);
  bind(P::kPurgeUsageBundle, &SettingsSide::purgeUsageBundle);
  bind(P::kLocalesInfo, &SettingsSide::localesInfo);
  bind(P::kLegalDocuments, &SettingsSide::legalDocuments);
  bind(P::kObliterate, &SettingsSide::obliterate);
}

// The answer method is called with mutex_ held and must not lock it again. It only reports in
// After what should follow, as the registry calls have to wait until the lock is gone.
void SettingsSide::bind(const P::Asked& message, Answer answer) {
  // Handlers run inside handleMessage, which gave the endpoint the message's outbox.
  side_.endpoint().on(message, [this, answer](Request request, const zss::ZSSRecord& record) {
    Dictionary values;
    After after;
    {
      std::lock_guard lock(mutex_);
      // Checked before the answer method runs, so a refused request changes nothing and is not
      // counted. The test is for presence, not value: a code of 0 refuses too.
      if (refusal_) {
        (void)request.respond(zss::ZSSRecord{{{zss::kZSSErrorCodeKey, Value(*refusal_)}}});
        return;
      }
      values = (this->*answer)(record.values, after);
    }
    // What the request changed holds whether or not its answer leaves (a device told to keep
    // its answers back has still renamed itself).
    (void)request.respond(zss::ZSSRecord{std::move(values)});
    // The registry handler is held weakly and may be gone. The phone then still has its response,
    // but no name update or will-unpair request follows.
    auto registry = registry_.lock();
    auto outbox = side_.outbox();
    if (!registry || !outbox) return;
    if (!after.newName.empty()) {
      // The phone's registry keeps the name it shows: the device tells it, as of its own.
      registry->setProperty(platform::registry::ZRDevicePropertyName, RegistryHandler::ZRPropertyValue(after.newName));
      // Stored above and sent here as a partial update, so the phone learns of the new name now
      // and later full sets carry it as well.
      registry->sendPropertyChanges(
          outbox, {{platform::registry::ZRDevicePropertyName, RegistryHandler::ZRPropertyValue(after.newName)}}, false);
    }
    // Comes after the response, so the phone's erase request is answered before the device
    // announces that it unpairs.
    if (after.unpair) {
      WillUnpairOptions options;
      options.obliterate = true;
      options.preserveESim = after.keepPlans;
      registry->sendWillUnpairRequest(outbox, options);
    }
  });
}

void SettingsSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  (void)side_.take(message, outbox);
}

Dictionary SettingsSide::aboutInfo(const Dictionary&, After&) {
  ++aboutAsked_;
  return {{zss::kZSSAboutAppsKey, Value(apps_)}, {zss::kZSSAboutSongsKey, Value(songs_)},
          {zss::kZSSAboutPhotosKey, Value(photos_)}, {zss::kZSSAboutAvailableStorageKey, Value(availableBytes_)}};
}

// A missing, non-string or empty name gets error code 22 and changes nothing. An empty name could
// not be passed on anyway, because an empty newName in After means that there was no rename.
Dictionary SettingsSide::setDeviceName(const Dictionary& request, After& after) {
  const Value* name = request.find(zss::kZSSDeviceNameKey);
  if (!name || !name->isString() || name->stringValue().empty()) return {{zss::kZSSErrorCodeKey, Value(std::int64_t{22})}};
  name_ = after.newName = name->stringValue();
  ++renamed_;
  settingsLog().log("Renamed to %{public}@", name_);
  return {};
}

// Most figures are fixed. What can change is the available storage, the battery flag and the
// settings bundle, which is listed until it is purged.
Dictionary SettingsSide::usage(const Dictionary&, After&) {
  ++usageAsked_;
  Array bundles;
  // The downloaded update lives in the settings bundle until it is purged.
  if (!updatePurged_) {
    // The two categories add up to the total: 1,200,000,000 and 50,000,000 make 1,250,000,000.
    // Keep that so when changing a figure.
    bundles.push_back(usageRecord("Settings", zss::kZSSWatchSettingsBundleID, 1'250'000'000ull, true,
                                  {{"Software Update", 1'200'000'000ull}, {"Settings", 50'000'000ull}}));
  }
  bundles.push_back(usageRecord("Field Notes", "com.example.wrist.fieldnotes", 3'000'000ull, false, {}));
  // The available storage is the same figure that aboutInfo reports, sent here as a floating-point
  // number. A purge does not raise it.
  return {{zss::kZSSUsageUsedStorageKey, Value(std::uint64_t{2'147'483'648ull})},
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
}

Dictionary SettingsSide::purgeUsageBundle(const Dictionary& request, After&) {
  const Value* bundle = request.find(zss::kZSSBundleIdentifierKey);
  if (!bundle || !bundle->isString()) return {{zss::kZSSErrorCodeKey, Value(std::int64_t{22})}};
  // Any string is recorded, unknown and repeated identifiers included, and gets an empty answer.
  // Only the settings bundle has an effect, on the next usage answer.
  purged_.push_back(bundle->stringValue());
  if (bundle->stringValue() == zss::kZSSWatchSettingsBundleID) updatePurged_ = true;
  return {};
}

// A fixed answer apart from the counter. Numbering systems are given for "en" and "ar" alone, so
// "fr" and "de" are languages without an entry.
Dictionary SettingsSide::localesInfo(const Dictionary&, After&) {
  ++localesAsked_;
  return {{zss::kZSSLocalesInfoSystemLanguagesKey, Value(strings({"en", "fr", "de", "ar"}))},
          {zss::kZSSLocalesInfoAvailableLocaleIdentifiers, Value(strings({"en_GB", "en_US", "fr_FR", "de_DE", "ar_EG"}))},
          {zss::kZSSLocalesInfoSupportedCalendars, Value(strings({"gregorian", "buddhist", "islamic"}))},
          {zss::kZSSLocalesInfoDefaultCalendars, Value(Dictionary{{"*_TH", Value("buddhist")}})},
          {zss::kZSSLocalesInfoDefaultNumberingSystems,
           Value(Dictionary{{"en", Value(strings({"latn"}))}, {"ar", Value(strings({"arab", "latn"}))}})}};
}

Dictionary SettingsSide::legalDocuments(const Dictionary&, After&) {
  ++legalAsked_;
  return {{zss::kZSSLegalDocumentsLegalNoticesKey,
           Value("<p>Notices of the simulated watch.</p><p><a href=\"https://notices.example/wren\">All notices</a></p>")},
          {zss::kZSSLegalDocumentsLicenseKey, Value("<p>License of the simulated watch.</p>")},
          {zss::kZSSLegalDocumentsSarStatementKey, Value("<p>RF exposure of the simulated watch.</p>")},
          {zss::kZSSLegalDocumentsSarUrlAddedKey, Value(false)}};
}

// Erases nothing in the simulator: it counts the request, remembers the phone's choice about eSIM
// plans and has bind send the will-unpair request, which carries that choice on.
Dictionary SettingsSide::obliterate(const Dictionary& request, After& after) {
  ++erased_;
  preserveESIM_ = request.get(zss::kZSSPreserveESIMKey).boolValue();
  after.keepPlans = *preserveESIM_;
  after.unpair = true;
  return {};
}

std::optional<std::string> SettingsSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>&) {
  if (command.verb != ControlCommand::Verb::Settings) return std::nullopt;
  const auto& args = command.arguments;
  // Held for the whole command, so "state" reports figures that belong together and a change does
  // not fall in the middle of an answer.
  std::lock_guard lock(mutex_);
  if (args[0] == "state") {
    std::string purged;
    // Joins the identifiers with commas in the order they were purged, as in "a,b"; none at all
    // reads "-". preserve-esim likewise reads "-" until the first erase request, then shows the
    // choice of the latest one.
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
    // All four figures are parsed before one is stored, so "about 1 2 x 4" is rejected with the
    // old figures intact.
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
    // The upper bound is 2147483647, so 2147483648 is turned down although it parses. The code
    // stays in force for every request until "refuse none" clears it.
    std::uint64_t code = 0;
    if (!parseUnsigned(args[1], code) || code > INT32_MAX) return "error settings refuse: \"" + args[1] + "\" is no code";
    refusal_ = static_cast<std::int64_t>(code);
    return "ok refuse " + args[1];
  }
  return "error settings does not know \"" + args[0] + "\"";
}

}  // namespace wristsim
