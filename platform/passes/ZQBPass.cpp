/*
 * Builds, checks, packs and stores passes, each held in memory as typed fields plus a map of file
 * names to bytes. A setter of a pass.json field rewrites pass.json from the fields and then the
 * manifest of SHA-256 hashes, so the three keep step. In the other direction fromFiles checks
 * files against their manifest and parses pass.json into fields; unarchive and ZQBPassBundle::read
 * both end there. Prepared images and the prepared barcode travel in the archive alone, outside
 * pass.json, the manifest and the bundle folder. Bundle writes and removals take the directory
 * lock and turn on a single rename.
 */
#include "platform/passes/ZQBPass.h"

#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Random.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"
#include "platform/protobuf/DataReader.h"
#include "platform/protobuf/DataWriter.h"
#include "platform/protobuf/WireFormat.h"

namespace platform::passes {

namespace fs = std::filesystem;
namespace pb = platform::protobuf;

namespace {

Error passError(std::int64_t code, std::string description) {
  return Error::withDescription(kZQBPassErrorDomain, code, std::move(description));
}

// Two lowercase digits a byte, high half first: 0xAF gives "af". fromFiles compares this text
// exactly, so a manifest with uppercase digits does not match.
std::string lowerHex(const Data& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (auto byte : data) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// The two files the class makes itself. setFile refuses them, since bytes put there from outside
// would no longer agree with the fields or the hashes.
bool isReservedName(const std::string& name) { return name == kZQBPassFileName || name == kZQBManifestFileName; }

// Null both for a missing key and for a value that is no string, so callers cannot tell the two
// apart. The pointer leads into `object` and lives no longer than it.
const std::string* stringField(const Dictionary& object, std::string_view key) {
  const Value* v = object.find(key);
  return v ? v->asString() : nullptr;
}

}  // namespace

// Tries each style's written name, so reading and writing share one spelling. A new style needs a
// place in this list as well as in the switch below, or passes written with it are refused on
// reading.
std::optional<ZQBPassStyle> ZQBPassStyleFromName(std::string_view name) {
  for (auto style : {ZQBPassStyle::BoardingPass, ZQBPassStyle::Coupon, ZQBPassStyle::EventTicket,
                     ZQBPassStyle::Generic, ZQBPassStyle::StoreCard, ZQBPassStyle::Payment}) {
    if (name == ZQBPassStyleName(style)) return style;
  }
  return std::nullopt;
}

const char* ZQBPassStyleName(ZQBPassStyle style) {
  switch (style) {
    case ZQBPassStyle::BoardingPass: return "boardingPass";
    case ZQBPassStyle::Coupon: return "coupon";
    case ZQBPassStyle::EventTicket: return "eventTicket";
    case ZQBPassStyle::Generic: return "generic";
    case ZQBPassStyle::StoreCard: return "storeCard";
    case ZQBPassStyle::Payment: return "payment";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "generic";
}

// Guards everything that becomes a path component: pass IDs, bundle file names and prepared image
// names. "a.b-1" passes; "", ".a", "a..b" and "a/b" do not. The ban on a leading dot also keeps
// bundle names apart from the ".tmp-" and ".del-" folders that write and remove use.
bool ZQBIsValidUniqueID(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '.' || id.find("..") != std::string_view::npos) return false;
  // The unsigned type matters: std::isalnum is undefined for the negative values a plain char can
  // hold.
  for (unsigned char c : id) {
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

// Gives null for an ID that could not name a bundle. A new pass already holds a pass.json and, if
// its fields can be encoded, a manifest; the other texts are taken unchecked.
std::shared_ptr<ZQBPass> ZQBPass::make(const std::string& uniqueID, const std::string& passTypeIdentifier,
                                       const std::string& serialNumber, ZQBPassStyle style,
                                       const std::string& description) {
  if (!ZQBIsValidUniqueID(uniqueID)) return nullptr;
  auto pass = std::make_shared<ZQBPass>(Private{});
  pass->uniqueID_ = uniqueID;
  pass->passTypeIdentifier_ = passTypeIdentifier;
  pass->serialNumber_ = serialNumber;
  pass->style_ = style;
  pass->description_ = description;
  pass->writePassJSON();
  return pass;
}

// Adds or replaces one file and refreshes the manifest, leaving pass.json alone because no field
// changed. The name follows the ID rules, so it can later be joined to a folder path as it is.
bool ZQBPass::setFile(const std::string& name, Data bytes) {
  if (!ZQBIsValidUniqueID(name) || isReservedName(name)) return false;
  files_[name] = std::move(bytes);
  rebuildManifest();
  return true;
}

void ZQBPass::setLocalizedDescription(const std::string& description) {
  description_ = description;
  writePassJSON();
}

// Replaces the whole list or nothing: every identifier is checked before the first change, so a
// false result leaves the pass as it was.
bool ZQBPass::setPaymentApplicationIdentifiers(std::vector<std::string> aids) {
  for (const auto& aid : aids) {
    if (!ZQBIsValidAID(aid)) return false;
  }
  // Assigned before the two erasures because their test searches the new list. With accounts for X
  // and Y and a new list of only Y, the entry for X goes and that for Y stays.
  paymentApplications_ = std::move(aids);
  // An application no longer there takes its device account with it.
  std::erase_if(deviceAccountIdentifiers_, [this](const auto& entry) { return !paymentApplicationForAID(entry.first); });
  std::erase_if(expressModes_, [this](const auto& entry) { return !paymentApplicationForAID(entry.first); });
  writePassJSON();
  return true;
}

// Replaces both at once. No barcode, or an empty list, drops the matching key from pass.json, and
// the contents are not checked here.
void ZQBPass::setBarcodes(std::optional<Dictionary> barcode, Array barcodes) {
  barcode_ = std::move(barcode);
  barcodes_ = std::move(barcodes);
  writePassJSON();
}

void ZQBPass::setPaymentActivationState(ZQBPaymentActivationState state) {
  activationState_ = state;
  writePassJSON();
}

// Refuses negative counters, as fromFiles does, so a pass never writes one it could not read back.
// Passing none removes the counter.
bool ZQBPass::setSequenceCounter(std::optional<std::int64_t> counter) {
  if (counter && *counter < 0) return false;
  sequenceCounter_ = counter;
  writePassJSON();
  return true;
}

// A counter beats none, and otherwise only a strictly larger one counts: 5 is newer than 3 or
// none, but not than 5. A pass without a counter is newer than nothing, so of two such passes
// neither is.
bool ZQBPass::isNewerThan(const ZQBPass& other) const {
  if (!sequenceCounter_) return false;
  return !other.sequenceCounter_ || *sequenceCounter_ > *other.sequenceCounter_;
}

namespace {
// 1 to 128 letters, digits, '-' or '_'; unlike a unique ID it may hold no dot. The setters and
// fromFiles share this test, which keeps what is written readable.
bool isAccountIdentifier(const std::string& text) {
  return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  });
}
}  // namespace

bool ZQBPass::setPrimaryAccountIdentifier(std::optional<std::string> identifier) {
  if (identifier && !isAccountIdentifier(*identifier)) return false;
  primaryAccountIdentifier_ = std::move(identifier);
  writePassJSON();
  return true;
}

// The application must already be in the list, so set the list first. Passing none removes the
// account; an unknown application or a malformed identifier changes nothing.
bool ZQBPass::setDeviceAccountIdentifier(const std::string& aid, std::optional<std::string> identifier) {
  if (!paymentApplicationForAID(aid) || (identifier && !isAccountIdentifier(*identifier))) return false;
  if (identifier) {
    deviceAccountIdentifiers_[aid] = *identifier;
  } else {
    deviceAccountIdentifiers_.erase(aid);
  }
  writePassJSON();
  return true;
}

// The first application is the primary one, so the order given to setPaymentApplicationIdentifiers
// carries meaning. writePassJSON and fromFiles both keep that order.
std::optional<std::string> ZQBPass::devicePrimaryPaymentApplication() const {
  if (paymentApplications_.empty()) return std::nullopt;
  return paymentApplications_.front();
}

// An empty result stands both for an unknown application and for one without modes.
std::vector<std::string> ZQBPass::supportedExpressModesForAID(std::string_view aid) const {
  auto it = expressModes_.find(std::string(aid));
  return it == expressModes_.end() ? std::vector<std::string>{} : it->second;
}

bool ZQBPass::setSupportedExpressModes(const std::string& aid, std::vector<std::string> modes) {
  if (!paymentApplicationForAID(aid) || !std::all_of(modes.begin(), modes.end(), isAccountIdentifier)) return false;
  // An empty list is stored as no entry at all, which matches what fromFiles builds from a
  // pass.json with an empty or absent list.
  if (modes.empty()) {
    expressModes_.erase(aid);
  } else {
    expressModes_[aid] = std::move(modes);
  }
  writePassJSON();
  return true;
}

void ZQBPass::setAccessPass(bool accessPass) {
  accessPass_ = accessPass;
  writePassJSON();
}

std::optional<std::string> ZQBPass::deviceAccountIdentifierForAID(std::string_view aid) const {
  auto it = deviceAccountIdentifiers_.find(std::string(aid));
  if (it == deviceAccountIdentifiers_.end()) return std::nullopt;
  return it->second;
}

void ZQBPass::setPrivateLabel(bool privateLabel) {
  privateLabel_ = privateLabel;
  writePassJSON();
}

// An exact text match, so letter case counts. The other methods use it as the membership test for
// an application.
std::optional<std::string> ZQBPass::paymentApplicationForAID(std::string_view aid) const {
  for (const auto& known : paymentApplications_) {
    if (known == aid) return known;
  }
  return std::nullopt;
}

// Kept apart from files_, so the manifest and its hash do not change. A second image under the
// same name replaces the first, and the reserved file names are not refused here.
bool ZQBPass::setPreparedImage(const std::string& name, Data bytes) {
  if (!ZQBIsValidUniqueID(name)) return false;
  preparedImages_[name] = std::move(bytes);
  return true;
}

// Decodes the stored pass.json anew on each call rather than using the fields, so a pass that was
// read also shows keys the class has no field for. An absent or unreadable pass.json gives an
// empty dictionary.
Dictionary ZQBPass::content() const {
  auto it = files_.find(kZQBPassFileName);
  if (it == files_.end()) return {};
  auto object = json::decode(std::string_view(reinterpret_cast<const char*>(it->second.data()), it->second.size()));
  return object.ok() && object->asDictionary() ? *object->asDictionary() : Dictionary{};
}

// Gives none for an unknown type but an empty map for a known type without images. Keys are full
// file names, so "logo.png" and "logo.pdf" can both appear.
std::optional<std::map<std::string, Data>> ZQBPass::imageSet(std::int64_t type) const {
  std::vector<std::string_view> names;
  if (type == ZQBPassImageSetTypeFront) {
    names = {"background", "strip", "thumbnail", "footer"};
  } else if (type == ZQBPassImageSetTypeLogo) {
    names = {"icon", "logo", "artwork"};
  } else {
    return std::nullopt;
  }
  std::map<std::string, Data> images;
  for (const auto& [file, bytes] : files_) {
    // Splits at the last dot and compares the whole base: "logo.png" belongs to the logo set,
    // while "logo-2x.png" has the base "logo-2x" and is left out.
    const auto dot = file.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string_view extension = std::string_view(file).substr(dot + 1);
    if (extension != "png" && extension != "pdf") continue;
    const std::string_view base = std::string_view(file).substr(0, dot);
    for (auto name : names) {
      if (base == name) images.emplace(file, bytes);
    }
  }
  return images;
}

// Looks in the bundle's files only, not in the prepared images. With an empty extension `name` is
// taken as the full file name; the result is a copy.
std::optional<Data> ZQBPass::dataForBundleResource(const std::string& name, const std::string& extension) const {
  const std::string file = extension.empty() ? name : name + "." + extension;
  auto it = files_.find(file);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

// Builds pass.json from the fields alone, so a key without a field does not outlive the first call
// after a read. Keys after the first five are written only when they differ from the default that
// fromFiles assumes for a missing key; a new field needs its line in both places.
void ZQBPass::writePassJSON() {
  Dictionary object{{"uniqueID", Value(uniqueID_)},
                    {"passTypeIdentifier", Value(passTypeIdentifier_)},
                    {"serialNumber", Value(serialNumber_)},
                    {"style", Value(ZQBPassStyleName(style_))},
                    {"description", Value(description_)}};
  if (!paymentApplications_.empty()) {
    Array applications;
    for (const auto& aid : paymentApplications_) {
      Dictionary application{{"applicationIdentifier", Value(aid)}};
      if (auto dpan = deviceAccountIdentifierForAID(aid)) application.set("dpanIdentifier", Value(*dpan));
      if (auto modes = supportedExpressModesForAID(aid); !modes.empty()) {
        Array list;
        for (const auto& mode : modes) list.push_back(Value(mode));
        application.set("supportedExpressModes", Value(std::move(list)));
      }
      applications.push_back(Value(std::move(application)));
    }
    object.set("paymentApplications", Value(std::move(applications)));
  }
  if (primaryAccountIdentifier_) object.set("primaryAccountIdentifier", Value(*primaryAccountIdentifier_));
  if (privateLabel_) object.set("isPrivateLabel", Value(true));
  if (accessPass_) object.set("isAccessPass", Value(true));
  // Activated is the unwritten default, so a pass without this key reads back as activated.
  if (activationState_ != ZQBPaymentActivationState::Activated) {
    object.set("activationState", Value(static_cast<std::int64_t>(activationState_)));
  }
  if (sequenceCounter_) object.set("sequenceCounter", Value(*sequenceCounter_));
  if (barcode_) object.set("barcode", Value(*barcode_));
  if (!barcodes_.empty()) object.set("barcodes", Value(barcodes_));
  auto text = json::encode(Value(std::move(object)), true);
  // Fields JSON cannot carry (text that is no UTF-8): the pass has no pass.json that says
  // what it holds, so it has no manifest either until a change makes one possible.
  passJSONMade_ = text.ok();
  files_[kZQBPassFileName] = bytesOf(text.ok() ? *text : std::string());
  // Comes last because it hashes the pass.json just stored and reads the passJSONMade_ just set.
  rebuildManifest();
}

// Maps each file name to the hex SHA-256 of its bytes. The manifest is not in files_, so it never
// lists itself: setFile refuses its name and fromFiles takes it out of the map.
void ZQBPass::rebuildManifest() {
  Dictionary manifest;
  for (const auto& [name, bytes] : files_) manifest.set(name, Value(lowerHex(crypto::sha256(bytes))));
  auto text = json::encode(Value(std::move(manifest)), true);
  manifest_ = passJSONMade_ && text.ok() ? std::optional<Data>(bytesOf(*text)) : std::nullopt;
}

// Without a manifest this is the hash of empty input, the same for every such pass;
// completeHashForVersion gives none in that case.
Data ZQBPass::manifestHash() const { return crypto::sha256(manifestData()); }

const Data& ZQBPass::manifestData() const {
  // A reference must lead to something that outlives the call, hence one shared empty value for
  // passes without a manifest.
  static const Data none;
  return manifest_ ? *manifest_ : none;
}

// Hashes one version byte followed by the manifest, so the same pass gives different hashes under
// versions 1 and 2. Only the low eight bits of the version go in: 257 counts as 1.
std::optional<Data> ZQBPass::completeHashForVersion(std::uint32_t version) const {
  if (!manifest_) return std::nullopt;
  Data input;
  input.reserve(manifest_->size() + 1);
  input.push_back(static_cast<std::uint8_t>(version));
  input.insert(input.end(), manifest_->begin(), manifest_->end());
  return crypto::sha256(input);
}

// Turns loose files into a pass, checking first the manifest, then each file, then pass.json.
// Values are gathered in locals and the pass is made only after the last check, so a failure never
// yields a half-filled one.
Result<std::shared_ptr<ZQBPass>> ZQBPass::fromFiles(std::map<std::string, Data> files,
                                                    const std::optional<std::string>& expectedID) {
  auto manifestIt = files.find(kZQBManifestFileName);
  if (manifestIt == files.end()) return passError(kZQBPassErrorDamaged, "The pass has no manifest");
  // Copied before the erase below destroys the entry. The pass keeps these exact bytes, so its
  // manifest hash stays that of the stored manifest even if encoding it again would give different
  // text.
  const Data manifestBytes = manifestIt->second;
  files.erase(manifestIt);
  auto manifest = json::decode(std::string_view(reinterpret_cast<const char*>(manifestBytes.data()), manifestBytes.size()));
  if (!manifest.ok() || !manifest->asDictionary()) return passError(kZQBPassErrorDamaged, "The pass manifest is no JSON object");
  const Dictionary& listed = *manifest->asDictionary();
  // Equal counts here, plus every file being listed in the loop below, prove that both name the
  // same set. Three listed names for two files fail here, before anything is hashed.
  if (listed.size() != files.size()) return passError(kZQBPassErrorDamaged, "The pass manifest does not list exactly the pass's files");
  for (const auto& [name, bytes] : files) {
    // Checked before the name goes into any message or, later, a path.
    if (!ZQBIsValidUniqueID(name)) return passError(kZQBPassErrorDamaged, "The pass holds a file with an unsafe name");
    const std::string* hash = stringField(listed, name);
    if (!hash) return passError(kZQBPassErrorDamaged, "The pass manifest does not list " + name);
    if (*hash != lowerHex(crypto::sha256(bytes))) {
      return passError(kZQBPassErrorDamaged, "The pass file " + name + " does not match its manifest hash");
    }
  }
  auto passIt = files.find(kZQBPassFileName);
  if (passIt == files.end()) return passError(kZQBPassErrorDamaged, "The pass has no pass.json");
  const Data& passBytes = passIt->second;
  auto object = json::decode(std::string_view(reinterpret_cast<const char*>(passBytes.data()), passBytes.size()));
  if (!object.ok() || !object->asDictionary()) return passError(kZQBPassErrorDamaged, "pass.json is no JSON object");
  const Dictionary& fields = *object->asDictionary();
  // These point into `object`, which therefore has to live until the values are copied into the
  // pass at the end.
  const std::string* uniqueID = stringField(fields, "uniqueID");
  const std::string* type = stringField(fields, "passTypeIdentifier");
  const std::string* serial = stringField(fields, "serialNumber");
  const std::string* styleName = stringField(fields, "style");
  const std::string* description = stringField(fields, "description");
  if (!uniqueID || !ZQBIsValidUniqueID(*uniqueID)) return passError(kZQBPassErrorInvalidID, "The pass has no valid unique ID");
  // A bundle read from disk must hold the ID its folder is named after; an archive has no outer
  // name, so unarchive passes none.
  if (expectedID && *expectedID != *uniqueID) {
    return passError(kZQBPassErrorDamaged, "The pass's unique ID does not match its bundle's name");
  }
  if (!type || !serial) return passError(kZQBPassErrorDamaged, "The pass has no type identifier or serial number");
  auto style = styleName ? ZQBPassStyleFromName(*styleName) : std::nullopt;
  if (!style) return passError(kZQBPassErrorDamaged, "The pass has no known style");
  std::vector<std::string> applications;
  std::map<std::string, std::string> deviceAccounts;
  std::map<std::string, std::vector<std::string>> expressModes;
  if (const Value* listed = fields.find("paymentApplications")) {
    const Array* list = listed->asArray();
    if (!list) return passError(kZQBPassErrorDamaged, "The pass's payment applications are no list");
    for (const auto& entry : *list) {
      const Dictionary* application = entry.asDictionary();
      const std::string* aid = application ? stringField(*application, "applicationIdentifier") : nullptr;
      // An entry that is no object also ends here, since it leaves `aid` null.
      if (!aid || !ZQBIsValidAID(*aid)) return passError(kZQBPassErrorDamaged, "The pass names a payment application without a valid applet ID");
      applications.push_back(*aid);
      if (const Value* dpan = application->find("dpanIdentifier")) {
        const std::string* text = dpan->asString();
        if (!text || !isAccountIdentifier(*text)) {
          return passError(kZQBPassErrorDamaged, "The pass names a device account identifier that is no plain word");
        }
        // If an application is listed twice, the later account replaces the earlier, while modes
        // from both entries run together in one list.
        deviceAccounts[*aid] = *text;
      }
      if (const Value* modes = application->find("supportedExpressModes")) {
        const Array* list = modes->asArray();
        if (!list) return passError(kZQBPassErrorDamaged, "The pass's express modes are no list");
        for (const auto& mode : *list) {
          const std::string* text = mode.asString();
          if (!text || !isAccountIdentifier(*text)) {
            return passError(kZQBPassErrorDamaged, "The pass names an express mode that is no plain word");
          }
          expressModes[*aid].push_back(*text);
        }
      }
    }
  }
  std::optional<std::string> primaryAccount;
  if (const Value* field = fields.find("primaryAccountIdentifier")) {
    const std::string* text = field->asString();
    if (!text || !isAccountIdentifier(*text)) {
      return passError(kZQBPassErrorDamaged, "The pass's primary account identifier is no plain word");
    }
    primaryAccount = *text;
  }
  // A missing mark means false, but one of another type is refused rather than read as false. The
  // access mark below follows the same rule.
  bool privateLabel = false;
  if (const Value* flag = fields.find("isPrivateLabel")) {
    const std::optional<bool> value = flag->asBool();
    if (!value) return passError(kZQBPassErrorDamaged, "The pass's private-label mark is no boolean");
    privateLabel = *value;
  }
  bool accessPass = false;
  if (const Value* flag = fields.find("isAccessPass")) {
    const std::optional<bool> value = flag->asBool();
    if (!value) return passError(kZQBPassErrorDamaged, "The pass's access mark is no boolean");
    accessPass = *value;
  }
  auto activation = ZQBPaymentActivationState::Activated;
  if (const Value* state = fields.find("activationState")) {
    const std::optional<std::int64_t> value = state->asInt64();
    // The range check comes before the cast, so no value outside the known states gets through. It
    // takes Deactivated as the highest one; a state added above it needs this bound moved.
    if (!value || *value < 0 || *value > static_cast<std::int64_t>(ZQBPaymentActivationState::Deactivated)) {
      return passError(kZQBPassErrorDamaged, "The pass's activation state is no known state");
    }
    activation = static_cast<ZQBPaymentActivationState>(*value);
  }
  std::optional<std::int64_t> sequenceCounter;
  if (const Value* counter = fields.find("sequenceCounter")) {
    sequenceCounter = counter->asInt64();
    // The first half catches a value that is no integer, which would otherwise look like a pass
    // without a counter.
    if (!sequenceCounter || *sequenceCounter < 0) {
      return passError(kZQBPassErrorDamaged, "The pass's sequence counter is no number of 0 or more");
    }
  }
  std::optional<Dictionary> barcode;
  if (const Value* field = fields.find("barcode")) {
    // Only the outer shape is checked, here and for the list below; the barcode's own keys are
    // left to whoever uses them.
    if (!field->asDictionary()) return passError(kZQBPassErrorDamaged, "The pass's barcode is no object");
    barcode = *field->asDictionary();
  }
  Array barcodes;
  if (const Value* field = fields.find("barcodes")) {
    if (!field->asArray()) return passError(kZQBPassErrorDamaged, "The pass's barcodes are no list");
    barcodes = *field->asArray();
  }
  // Fields are set directly rather than through the setters, which would each write a new
  // pass.json and manifest over the ones just checked.
  auto pass = std::make_shared<ZQBPass>(Private{});
  pass->barcode_ = std::move(barcode);
  pass->barcodes_ = std::move(barcodes);
  pass->activationState_ = activation;
  pass->sequenceCounter_ = sequenceCounter;
  pass->paymentApplications_ = std::move(applications);
  pass->deviceAccountIdentifiers_ = std::move(deviceAccounts);
  pass->expressModes_ = std::move(expressModes);
  pass->accessPass_ = accessPass;
  pass->primaryAccountIdentifier_ = std::move(primaryAccount);
  pass->privateLabel_ = privateLabel;
  pass->uniqueID_ = *uniqueID;
  pass->passTypeIdentifier_ = *type;
  pass->serialNumber_ = *serial;
  pass->style_ = *style;
  // Of the five basic texts only the description may be missing; it then becomes empty.
  pass->description_ = description ? *description : std::string();
  pass->files_ = std::move(files);
  pass->manifest_ = manifestBytes;
  return pass;
}

// The archive: repeated field 1, each a record of field 1 (name) and field 2 (bytes).
Data ZQBPass::archive() const {
  pb::DataWriter writer;
  auto writeFile = [&](const std::string& name, const Data& bytes) {
    writer.writeSubMessage(1, [&](pb::DataWriter& inner) {
      inner.writeString(1, name);
      inner.writeBytes(2, bytes);
    });
  };
  // The manifest is not part of files_, so it goes in as a record of its own. A pass without one
  // gets an empty record here, and unarchive refuses the result because empty text is no JSON
  // object.
  writeFile(kZQBManifestFileName, manifestData());
  for (const auto& [name, bytes] : files_) writeFile(name, bytes);
  // Field 2: the prepared images, records as field 1's; field 3: the prepared barcode's JSON.
  for (const auto& [name, image] : preparedImages_) {
    writer.writeSubMessage(2, [&](pb::DataWriter& inner) {
      inner.writeString(1, name);
      inner.writeBytes(2, image);
    });
  }
  if (preparedBarcode_) {
    if (auto text = json::encode(Value(*preparedBarcode_), false); text.ok()) {
      writer.writeBytes(3, Data(text->begin(), text->end()));
    }
  }
  auto bytes = writer.bytes();
  return Data(bytes.begin(), bytes.end());
}

// Reverses archive, with records accepted in any order. Fields with other numbers or wire types
// are skipped, so an archive carrying extra fields still reads.
Result<std::shared_ptr<ZQBPass>> ZQBPass::unarchive(const Data& archive) {
  pb::DataReader reader(archive);
  std::map<std::string, Data> files, prepared;
  std::optional<Dictionary> barcode;
  bool ok = true;
  while (ok && reader.hasMore()) {
    auto tag = reader.readTag();
    if (reader.hasError()) break;
    // If the field comes more than once, the last barcode wins.
    if (tag.fieldNumber == 3 && tag.wireType == pb::WireType::LengthDelimited) {
      const Data text = reader.readBytes();
      auto object = json::decode(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
      if (!object.ok() || !object->asDictionary()) {
        return passError(kZQBPassErrorDamaged, "The pass archive's prepared barcode cannot be read");
      }
      barcode = *object->asDictionary();
      continue;
    }
    if ((tag.fieldNumber != 1 && tag.fieldNumber != 2) || tag.wireType != pb::WireType::LengthDelimited) {
      ok = reader.skipField(tag);
      continue;
    }
    std::optional<std::string> name;
    Data bytes;
    ok = reader.readSubMessage([&](pb::DataReader& inner) {
      while (inner.hasMore()) {
        auto t = inner.readTag();
        if (inner.hasError()) return false;
        if (t.fieldNumber == 1 && t.wireType == pb::WireType::LengthDelimited) {
          name = inner.readString();
        } else if (t.fieldNumber == 2 && t.wireType == pb::WireType::LengthDelimited) {
          bytes = inner.readBytes();
        } else if (!inner.skipField(t)) {
          return false;
        }
        if (inner.hasError()) return false;
      }
      return true;
    });
    if (!ok || !name) break;
    if (tag.fieldNumber == 2) {
      // emplace reports false for a name already present, so a duplicate image is refused instead
      // of one silently winning. Names must also pass the test that setPreparedImage applies.
      if (!ZQBIsValidUniqueID(*name) || !prepared.emplace(*name, std::move(bytes)).second) {
        return passError(kZQBPassErrorDamaged, "The pass archive's prepared images are damaged");
      }
      continue;
    }
    if (!files.emplace(*name, std::move(bytes)).second) {
      return passError(kZQBPassErrorDamaged, "The pass archive names a file twice");
    }
  }
  if (!ok || reader.hasError()) return passError(kZQBPassErrorDamaged, "The pass archive cannot be read");
  auto pass = fromFiles(std::move(files), std::nullopt);
  // Added after fromFiles because the manifest covers only the bundle's own files; passed in with
  // those, the prepared images would break its count and name checks.
  if (pass.ok()) {
    (*pass)->preparedImages_ = std::move(prepared);
    (*pass)->preparedBarcode_ = std::move(barcode);
  }
  return pass;
}

// An advisory flock on the directory itself, so no lock file is needed and only code that takes
// the same lock is held off. Each object opens its own descriptor, and flock treats these as
// rivals even within one process: a caller holding a lock on this directory would block itself by
// calling write or remove.
ZQBPassDirectoryLock::ZQBPassDirectoryLock(const fs::path& directory, bool exclusive, bool wait) {
  fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int rc;
  // A signal can interrupt the wait with EINTR, which is no refusal, so the call is repeated.
  do {
    rc = ::flock(fd_, operation);
  } while (rc != 0 && errno == EINTR);
  // With `wait` false, a conflicting lock elsewhere makes flock fail at once and held_ becomes
  // false.
  held_ = rc == 0;
}

ZQBPassDirectoryLock::~ZQBPassDirectoryLock() {
  // Closing the descriptor also gives up the lock, so no separate unlock is needed.
  if (fd_ >= 0) ::close(fd_);
}

std::string ZQBPassBundle::bundleName(const std::string& uniqueID) {
  return uniqueID + "." + QBRawPassExtension;
}

// Takes the ID from the folder name and hands it to fromFiles to compare with pass.json. It takes
// no lock of its own, unlike write and remove; a caller that needs the folder to hold still holds
// a ZQBPassDirectoryLock around the call.
Result<std::shared_ptr<ZQBPass>> ZQBPassBundle::read(const fs::path& bundle) {
  std::string name = bundle.filename().string();
  const std::string suffix = std::string(".") + QBRawPassExtension;
  // The <= also refuses a name that is nothing but the suffix, which would leave an empty ID.
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return passError(kZQBPassErrorInvalidID, "A pass bundle's name ends in ." + std::string(QBRawPassExtension));
  }
  const std::string uniqueID = name.substr(0, name.size() - suffix.size());
  if (!ZQBIsValidUniqueID(uniqueID)) return passError(kZQBPassErrorInvalidID, "The bundle's name is no valid unique ID");
  std::error_code ec;
  // is_directory follows symbolic links, so a link to a folder passes the first test and needs the
  // second. The entries below are tested the same way.
  if (!fs::is_directory(bundle, ec) || fs::is_symlink(bundle, ec)) {
    return passError(kZQBPassErrorDamaged, "The pass bundle is no directory");
  }
  std::map<std::string, Data> files;
  for (const auto& entry : fs::directory_iterator(bundle, ec)) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.is_symlink()) {
      return passError(kZQBPassErrorDamaged, "The pass bundle holds something other than files");
    }
    auto bytes = files::readFile(entry.path());
    if (!bytes.ok()) return passError(kZQBPassErrorIO, "Cannot read " + file + ": " + bytes.error().description());
    files.emplace(file, std::move(*bytes));
  }
  // A folder that cannot be opened gives an iterator already at its end, so the loop does not run;
  // this test tells that case from an empty folder.
  if (ec) return passError(kZQBPassErrorIO, "Cannot list the pass bundle: " + ec.message());
  return ZQBPass::fromFiles(std::move(files), uniqueID);
}

namespace {
// Flushes one file or directory to disk, without the directory that holds it.
Status flushOnly(const fs::path& path) {
  // Read-only is enough for fsync on Linux, and it is the only way to open a directory, which this
  // must also handle.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return passError(kZQBPassErrorIO, "Cannot open " + path.string() + ": " + std::strerror(errno));
  const int result = ::fsync(fd);
  // Saved at once because the close that follows may overwrite errno.
  const int err = errno;
  ::close(fd);
  // fsync answers EINVAL for things that do not support flushing; that counts as done, not as a
  // failed write.
  if (result != 0 && err != EINVAL) return passError(kZQBPassErrorIO, "Cannot flush " + path.string() + ": " + std::strerror(err));
  return ok();
}
}  // namespace

// Builds the complete bundle in a hidden sibling folder, flushes it, then moves it to its name.
// Failures before the move remove the staging folder and leave an existing bundle untouched.
Status ZQBPassBundle::write(const ZQBPass& pass, const fs::path& directory) {
  if (!ZQBIsValidUniqueID(pass.uniqueID())) return passError(kZQBPassErrorInvalidID, "The pass has no valid unique ID");
  // A bundle without its manifest would not read back: the stored pass stays as it was.
  if (!pass.hasManifest()) return passError(kZQBPassErrorDamaged, "The pass's fields cannot be written as its pass.json");
  // Comes before the lock, which works by opening this directory.
  if (auto made = files::createDirectory(directory, files::Intermediates::Create); !made.ok()) return made.error();
  auto random = crypto::randomBytes(8);
  if (!random.ok()) return random.error();
  ZQBPassDirectoryLock lock(directory, true);
  // Staged inside the same directory because a rename cannot cross file systems. The random part
  // keeps apart leftovers and attempts for the same pass.
  const fs::path staging = directory / (".tmp-" + pass.uniqueID() + "-" + hexString(*random));
  const fs::path target = directory / bundleName(pass.uniqueID());
  std::error_code ec;
  fs::create_directory(staging, ec);
  if (ec) return passError(kZQBPassErrorIO, "Cannot make " + staging.string() + ": " + ec.message());
  auto cleanup = [&] { fs::remove_all(staging, ec); };
  // The staging folder is nobody's until its rename, so its files need not be whole one by
  // one: they are written first and flushed together before it, which costs the file system
  // one commit where a flush each cost one a file.
  std::vector<fs::path> staged;
  auto writeOne = [&](const std::string& name, const Data& bytes) -> Status {
    staged.push_back(staging / name);
    return files::writeAtomically(staged.back(), bytes, files::DataProtection::CompleteUntilFirstUserAuthentication,
                                  files::Durability::Deferred);
  };
  // pass.files() does not include the manifest, so it is written separately.
  if (auto w = writeOne(kZQBManifestFileName, pass.manifestData()); !w.ok()) {
    cleanup();
    return w.error();
  }
  for (const auto& [name, bytes] : pass.files()) {
    if (auto w = writeOne(name, bytes); !w.ok()) {
      cleanup();
      return w.error();
    }
  }
  // Each file's data, then the staging folder's entries once: flushing the folder after
  // every file would cost a commit a file for names that only the last flush needs.
  staged.push_back(staging);
  for (const auto& path : staged) {
    if (auto flushed = flushOnly(path); !flushed.ok()) {
      cleanup();
      return flushed.error();
    }
  }
  if (files::testing::killPointsAvailable()) files::testing::killPoint("pass-bundle:staged");
  // Swapped in one step when an old bundle exists, so the name always holds a whole one.
  const bool exists = fs::exists(target, ec);
  // A plain rename cannot replace a folder that has files in it, and an exchange needs both names
  // to exist, hence the two cases. After an exchange the staging path holds the old bundle, which
  // is deleted below.
  int renamed = exists ? ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE)
                       : ::rename(staging.c_str(), target.c_str());
  if (renamed != 0) {
    // Read before the cleanup, whose own file calls may change errno.
    const std::string why = std::strerror(errno);
    cleanup();
    return passError(kZQBPassErrorIO, "Cannot put the pass bundle in place: " + why);
  }
  // The bundle's own entries went to disk before the rename; only the rename is left.
  (void)flushOnly(directory);
  if (exists) fs::remove_all(staging, ec);  // now the old bundle
  return ok();
}

// Renames the bundle to a hidden name first and deletes it afterwards, so the pass disappears in
// one step. If the deletion is cut short, what remains is a ".del-" folder, which read refuses,
// and not a bundle with some files gone.
Status ZQBPassBundle::remove(const std::string& uniqueID, const fs::path& directory) {
  if (!ZQBIsValidUniqueID(uniqueID)) return passError(kZQBPassErrorInvalidID, "\"" + uniqueID + "\" is no valid unique ID");
  auto random = crypto::randomBytes(8);
  if (!random.ok()) return random.error();
  const fs::path target = directory / bundleName(uniqueID);
  ZQBPassDirectoryLock lock(directory, true);
  const fs::path doomed = directory / (".del-" + uniqueID + "-" + hexString(*random));
  if (::rename(target.c_str(), doomed.c_str()) != 0) {
    return passError(kZQBPassErrorIO, "No pass " + uniqueID + " to remove");
  }
  std::error_code ec;
  fs::remove_all(doomed, ec);
  // The pass is already gone under its name, so leftovers of the hidden folder do not turn the
  // removal into a failure.
  return ok();
}

}  // namespace platform::passes
