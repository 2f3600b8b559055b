#include "daemons/relays/update-relay/Common/SUBRecords.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/base/Files.h"
#include "platform/bundle/Bundle.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"

namespace updaterelay {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;
namespace archive = platform::archive;

PLATFORM_REGISTER_CODABLE(SUBDocumentation);
PLATFORM_REGISTER_CODABLE(SUBDescriptor);
PLATFORM_REGISTER_CODABLE(SUBProgress);
PLATFORM_REGISTER_CODABLE(SUBDownload);

std::string SUBStringForManagerState(std::int64_t state) {
  static const char* const kNames[] = {"Idle",
                                       "Scanning",
                                       "UpdateFound",
                                       "DownloadingAndPreparing",
                                       "PreparationWaitingForAdmissionControl",
                                       "UpdatePrepared",
                                       "UpdatePreparedWaitingForAdmissionControl",
                                       "InstallationWaitingForAdmissionControl",
                                       "Installing",
                                       "UpdateInstalled"};
  if (state < 1 || state > 10) return "Unknown";
  return kNames[state - 1];
}

Error SUBMakeErrorWithUserInfo(std::int64_t code, Dictionary userInfo, const std::optional<Error>& underlying,
                               std::string description) {
  userInfo.set(platform::kLocalizedDescriptionKey, Value(std::move(description)));
  if (underlying) userInfo.set(platform::kUnderlyingErrorKey, underlying->toValue());
  return Error(SUBErrorDomain, code, std::move(userInfo));
}

Error SUBMakeError(std::int64_t code, const std::optional<Error>& underlying, std::string description) {
  return SUBMakeErrorWithUserInfo(code, {}, underlying, std::move(description));
}

std::optional<Error> SUBUnderlyingError(const Error& error) {
  const Value* underlying = error.userInfo().find(platform::kUnderlyingErrorKey);
  return underlying ? Error::fromValue(*underlying) : std::nullopt;
}

// ---- message values ----

Value SUBArchiveObject(const std::shared_ptr<const archive::Codable>& object) {
  if (!object) return Value();
  auto data = archive::KeyedArchiver::archivedData(object);
  return data.ok() ? Value(std::move(data).value()) : Value();
}

Value SUBArchiveError(const std::optional<Error>& error) {
  if (!error) return Value();
  auto data = archive::KeyedArchiver::archivedDataWithRootValue(error->toValue());
  return data.ok() ? Value(std::move(data).value()) : Value();
}

std::optional<Error> SUBUnarchiveErrorForKey(const Dictionary& message, std::string_view key) {
  const Data* data = message.get(key).asData();
  if (!data) return std::nullopt;
  auto root = archive::KeyedUnarchiver::unarchiveRootValue(*data);
  if (!root.ok()) return std::nullopt;
  return Error::fromValue(root.value());
}

namespace {

void encodeOptionalString(archive::KeyedArchiver& coder, std::string_view key, const std::optional<std::string>& value) {
  if (value) coder.encodeString(key, *value);
}
void encodeOptionalData(archive::KeyedArchiver& coder, std::string_view key, const std::optional<Data>& value) {
  if (value) coder.encodeData(key, *value);
}

// Digit runs compare by their numbers, everything else by character.
int compareNumerically(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string x = a.substr(i, ie - i), y = b.substr(j, je - j);
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

std::optional<Data> readResource(const platform::bundle::Bundle& bundle, std::string_view name) {
  auto path = bundle.pathForResource(name, "html");
  if (!path) return std::nullopt;
  auto data = platform::files::readFile(*path);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

}  // namespace

// ---- SUBDocumentation ----

SUBDocumentation::SUBDocumentation(std::string documentationBundleURL) : bundleURL_(std::move(documentationBundleURL)) {}

void SUBDocumentation::encodeWithCoder(archive::KeyedArchiver& coder) const {
  encodeOptionalString(coder, "documentationBundleURL", bundleURL_);
  encodeOptionalData(coder, "releaseNotesSummary", summary_);
  encodeOptionalData(coder, "releaseNotes", notes_);
  encodeOptionalData(coder, "licenseAgreement", license_);
}

std::shared_ptr<SUBDocumentation> SUBDocumentation::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto documentation = std::make_shared<SUBDocumentation>();
  documentation->bundleURL_ = coder.decodeStringForKey("documentationBundleURL");
  documentation->summary_ = coder.decodeDataForKey("releaseNotesSummary");
  documentation->notes_ = coder.decodeDataForKey("releaseNotes");
  documentation->license_ = coder.decodeDataForKey("licenseAgreement");
  return documentation;
}

void SUBDocumentation::loadBundleResources() {
  if (!bundleURL_) return;
  // Only a bundle of the asset catalogue is read: the URL may come from the wrist device.
  if (!platform::softwareupdate::SUAssetCatalogue::isInsideCatalogue(*bundleURL_)) return;
  auto bundle = platform::bundle::Bundle::bundleWithPath(*bundleURL_);
  const std::string wanted = bundle ? bundle->preferredLocalization() : std::string("en");
  const std::string language = wanted.empty() ? std::string("en") : wanted;
  if (currentLanguage_ == language) return;
  currentLanguage_ = language;
  name_.reset();
  summary_.reset();
  notes_.reset();
  license_.reset();
  if (!bundle) return;
  const std::string name = bundle->localizedString("HumanReadableUpdateName", {}, "documentation");
  if (name != "HumanReadableUpdateName" && !name.empty()) name_ = name;
  summary_ = readResource(*bundle, "ReadMeSummary");
  notes_ = readResource(*bundle, "ReadMe");
  license_ = readResource(*bundle, "License");
}

std::optional<Data> SUBDocumentation::releaseNotesSummary() {
  loadBundleResources();
  return summary_;
}
std::optional<Data> SUBDocumentation::releaseNotes() {
  loadBundleResources();
  return notes_;
}
std::optional<Data> SUBDocumentation::licenseAgreement() {
  loadBundleResources();
  return license_;
}
std::optional<std::string> SUBDocumentation::humanReadableUpdateName() {
  loadBundleResources();
  return name_;
}

bool SUBDocumentation::isEqual(const SUBDocumentation& other) const {
  if (this == &other) return true;
  return bundleURL_ && other.bundleURL_ && *bundleURL_ == *other.bundleURL_;
}

// ---- SUBDescriptor ----

void SUBDescriptor::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeObject("documentation", documentation);
  encodeOptionalString(coder, "productVersion", productVersion);
  encodeOptionalString(coder, "productBuildVersion", productBuildVersion);
  encodeOptionalString(coder, "documentationID", documentationID);
  encodeOptionalString(coder, "MarketingVersion", marketingVersion);
  encodeOptionalString(coder, "publisher", publisher);
  encodeOptionalString(coder, "productSystemName", productSystemName);
  if (denialReasons) coder.encodeValue("denialReasons", denialReasons->toValue());
  coder.encodeInt64("downloadSize", downloadSize);
  coder.encodeInt64("unarchivedSize", unarchivedSize);
  coder.encodeInt64("qrvPrepareSize", qrvPrepareSize);
  coder.encodeInt64("installationSize", installationSize);
  coder.encodeInt64("TotalRequiredFreeSpace", totalRequiredFreeSpace);
  coder.encodeBool("userDidAcceptTermsAndConditions", userDidAcceptTermsAndConditions);
  coder.encodeBool("willProceedWithInstallation", willProceedWithInstallation);
  coder.encodeBool("isAwaitingAdmissionControlForInstallation", isAwaitingAdmissionControlForInstallation);
}

std::shared_ptr<SUBDescriptor> SUBDescriptor::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto d = std::make_shared<SUBDescriptor>();
  d->documentation = coder.decodeObjectOfClass<SUBDocumentation>("documentation");
  d->productVersion = coder.decodeStringForKey("productVersion");
  d->productBuildVersion = coder.decodeStringForKey("productBuildVersion");
  d->documentationID = coder.decodeStringForKey("documentationID");
  d->marketingVersion = coder.decodeStringForKey("MarketingVersion");
  d->publisher = coder.decodeStringForKey("publisher");
  d->productSystemName = coder.decodeStringForKey("productSystemName");
  if (coder.containsValueForKey("denialReasons")) {
    d->denialReasons = Error::fromValue(coder.decodeValueForKey("denialReasons"));
  }
  d->downloadSize = coder.decodeInt64ForKey("downloadSize");
  d->unarchivedSize = coder.decodeInt64ForKey("unarchivedSize");
  d->qrvPrepareSize = coder.decodeInt64ForKey("qrvPrepareSize");
  d->installationSize = coder.decodeInt64ForKey("installationSize");
  d->totalRequiredFreeSpace = coder.decodeInt64ForKey("TotalRequiredFreeSpace");
  d->userDidAcceptTermsAndConditions = coder.decodeBoolForKey("userDidAcceptTermsAndConditions");
  d->willProceedWithInstallation = coder.decodeBoolForKey("willProceedWithInstallation");
  d->isAwaitingAdmissionControlForInstallation = coder.decodeBoolForKey("isAwaitingAdmissionControlForInstallation");
  return d;
}

std::shared_ptr<SUBDescriptor> SUBDescriptor::copy() const {
  auto data = archive::KeyedArchiver::archivedData(*this);
  if (!data.ok()) return std::make_shared<SUBDescriptor>(*this);
  auto decoded = archive::KeyedUnarchiver::unarchiveObjectOfClass<SUBDescriptor>(*data);
  return decoded.ok() ? decoded.value() : std::make_shared<SUBDescriptor>(*this);
}

bool SUBDescriptor::isEqual(const SUBDescriptor& other) const {
  if (this == &other) return true;
  return productVersion == other.productVersion && productBuildVersion == other.productBuildVersion;
}

std::size_t SUBDescriptor::hash() const {
  return std::hash<std::string>{}(productVersion.value_or("(null)") + "/" + productBuildVersion.value_or("(null)"));
}

int SUBDescriptor::compare(const SUBDescriptor* other) const {
  if (other == this) return 0;
  if (!other) return 1;
  if (int c = compareNumerically(productVersion.value_or(""), other->productVersion.value_or("")); c != 0) return c;
  return compareNumerically(productBuildVersion.value_or(""), other->productBuildVersion.value_or(""));
}

std::string SUBDescriptor::humanReadableUpdateName() const {
  if (documentation) {
    if (auto name = documentation->humanReadableUpdateName()) return *name;
  }
  if (productSystemName && productVersion) return *productSystemName + " " + *productVersion;
  return "Software Update";
}

std::string SUBDescriptor::description() const {
  const std::string pad = "\n            ";
  auto text = [](const std::optional<std::string>& s) { return s.value_or("(null)"); };
  return pad + "HumanReadableUpdateName: " + humanReadableUpdateName() + pad + "ProductVersion: " + text(productVersion) +
         pad + "ProductBuildVersion: " + text(productBuildVersion) + pad + "ProductSystemName: " +
         text(productSystemName) + pad + "Publisher: " + text(publisher) + pad +
         "DownloadSize: " + std::to_string(downloadSize) + pad + "PreparationSize: " + std::to_string(preparationSize()) +
         pad + "InstallationSize: " + std::to_string(installationSize) + pad +
         "TotalRequiredFreeSpace: " + std::to_string(totalRequiredFreeSpace) + pad + "DocumentationID: " +
         text(documentationID) + pad + "MarketingVersion: " + text(marketingVersion) + pad +
         "CurrentDenialReasons: " + (denialReasons ? denialReasons->description() : std::string("(null)"));
}

// ---- SUBProgress ----

void SUBProgress::encodeWithCoder(archive::KeyedArchiver& coder) const {
  if (phase) coder.encodeString("phase", *phase);
  coder.encodeDouble("portionComplete", static_cast<double>(portionComplete));
  coder.encodeDouble("estimatedTimeRemaining", static_cast<double>(static_cast<float>(estimatedTimeRemaining)));
  coder.encodeBool("isDone", isDone);
}

std::shared_ptr<SUBProgress> SUBProgress::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto p = std::make_shared<SUBProgress>();
  p->phase = coder.decodeStringForKey("phase");
  p->portionComplete = static_cast<float>(coder.decodeDoubleForKey("portionComplete"));
  p->estimatedTimeRemaining = static_cast<double>(static_cast<float>(coder.decodeDoubleForKey("estimatedTimeRemaining")));
  p->isDone = coder.decodeBoolForKey("isDone");
  return p;
}

std::string SUBProgress::description() const {
  char text[160];
  std::snprintf(text, sizeof text, "Phase: %s\nPortion complete: %f\nEstimated time remaining: %f",
                phase.value_or("(null)").c_str(), static_cast<double>(portionComplete), estimatedTimeRemaining);
  return text;
}

// ---- SUBDownload ----

void SUBDownload::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeObject("descriptor", descriptor);
  coder.encodeObject("progress", progress);
}

std::shared_ptr<SUBDownload> SUBDownload::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto d = std::make_shared<SUBDownload>();
  d->descriptor = coder.decodeObjectOfClass<SUBDescriptor>("descriptor");
  d->progress = coder.decodeObjectOfClass<SUBProgress>("progress");
  return d;
}

std::shared_ptr<SUBDownload> SUBDownload::downloadWithDescriptor(const std::shared_ptr<SUBDescriptor>& descriptor,
                                                                 std::shared_ptr<SUBProgress> progress) {
  auto d = std::make_shared<SUBDownload>();
  d->descriptor = descriptor ? descriptor->copy() : nullptr;
  d->progress = std::move(progress);
  return d;
}

std::string SUBDownload::description() const {
  return "Descriptor: " + (descriptor ? descriptor->description() : std::string("(null)")) +
         "\nProgress: " + (progress ? progress->description() : std::string("(null)"));
}

}  // namespace updaterelay
