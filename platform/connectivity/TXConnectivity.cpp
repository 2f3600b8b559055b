#include "platform/connectivity/TXConnectivity.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/log/Log.h"
#include "platform/base/PropertyList.h"

namespace platform::connectivity {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> stringAt(const Dictionary& d, const char* key) {
  const Value& v = d.get(key);
  if (auto* s = v.asString()) return *s;
  return std::nullopt;
}

std::optional<Data> dataAt(const Dictionary& d, const char* key) {
  const Value& v = d.get(key);
  if (auto* data = v.asData()) return *data;
  return std::nullopt;
}

bool boolAt(const Dictionary& d, const char* key) { return d.get(key).boolValue(false); }

// The path with every link resolved, or nothing when it does not exist.
std::optional<std::string> resolved(const fs::path& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

Error txErrorWithCode(std::int64_t code, Dictionary userInfo) {
  if (!userInfo.contains(kLocalizedDescriptionKey)) {
    const char* text = "The operation could not be completed";
    switch (code) {
      case TXErrorGeneric: text = "The wrist connectivity service is not available"; break;
      case TXErrorNotReachable: text = "The wrist application is not reachable"; break;
      case TXErrorFileAccessDenied: text = "The file may not be sent by this application"; break;
      case TXErrorDeviceMismatch: text = "The session belongs to another paired device"; break;
      case TXErrorMessageTimedOut: text = "The message was not answered in time"; break;
      case TXErrorPayloadTooLarge: text = "The payload is too large"; break;
      case TXErrorInvalidArgument: text = "The value is not one the session can send"; break;
      default: break;
    }
    userInfo.set(kLocalizedDescriptionKey, Value(text));
  }
  return Error(kTXErrorDomain, code, std::move(userInfo));
}

Error txErrorFromReceivedCode(std::int32_t code) { return txErrorWithCode(code); }

bool TXIsValidContentIdentifier(std::string_view identifier) {
  // The canonical text only: a parse that accepts other spellings would let two names
  // mean one folder.
  auto uuid = Uuid::parse(identifier);
  if (!uuid) return false;
  std::string canonical = uuid->string();
  if (canonical.size() != identifier.size()) return false;
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(canonical[i])) != std::tolower(static_cast<unsigned char>(identifier[i])))
      return false;
  }
  return true;
}

fs::path TXPairingFolderInContainer(const fs::path& container, const std::string& pairingID) {
  return container / "Tethrix" / pairingID;
}
fs::path TXSessionFilesURLInContainer(const fs::path& container, const std::string& pairingID) {
  return TXPairingFolderInContainer(container, pairingID) / "SessionFiles";
}
fs::path TXTransferredFilesURLInContainer(const fs::path& container, const std::string& pairingID) {
  return TXPairingFolderInContainer(container, pairingID) / "TransferredFiles";
}
fs::path TXFileTransfersURLInContainer(const fs::path& container, const std::string& pairingID) {
  return TXPairingFolderInContainer(container, pairingID) / "FileTransfers";
}
fs::path TXTransferredUserInfoInboxURLInContainer(const fs::path& container, const std::string& pairingID) {
  return TXPairingFolderInContainer(container, pairingID) / "UserInfoInbox";
}
fs::path TXUserInfoTransfersInContainer(const fs::path& container, const std::string& pairingID) {
  return TXPairingFolderInContainer(container, pairingID) / "UserInfoTransfers";
}
fs::path TXInboxAppContextFolderURLInContainer(const fs::path& container, const std::string& pairingID) {
  return TXPairingFolderInContainer(container, pairingID) / "AppContext";
}

Status TXWriteRecord(const fs::path& path, const Dictionary& record) {
  auto encoded = plist::encode(Value(record), plist::Format::Binary);
  if (!encoded) return encoded.error();
  return files::writeAtomically(path, *encoded, files::DataProtection::CompleteUntilFirstUserAuthentication);
}

Result<Dictionary> TXReadRecord(const fs::path& path) {
  auto bytes = files::readFile(path);
  if (!bytes) return bytes.error();
  auto value = plist::decode(*bytes);
  if (!value) return value.error();
  if (auto* d = value->asDictionary()) return *d;
  return Error::withDescription(kTXErrorDomain, TXErrorInvalidArgument, "the record is not a dictionary");
}

// ---- Records ----

Dictionary TXSessionFile::toDictionary() const {
  Dictionary d;
  d.set("identifier", Value(identifier));
  d.set("path", Value(path));
  if (userInfo) d.set("userInfo", Value(*userInfo));
  return d;
}

std::optional<TXSessionFile> TXSessionFile::fromDictionary(const Dictionary& d) {
  auto identifier = stringAt(d, "identifier");
  auto path = stringAt(d, "path");
  if (!identifier || !path) return std::nullopt;
  TXSessionFile file{*identifier, *path, std::nullopt};
  if (auto* info = d.get("userInfo").asDictionary()) file.userInfo = *info;
  return file;
}

Dictionary TXSessionUserInfoTransfer::toDictionary() const {
  Dictionary d;
  d.set("transferIdentifier", Value(transferIdentifier));
  d.set("userInfo", Value(userInfo));
  return d;
}

std::optional<TXSessionUserInfoTransfer> TXSessionUserInfoTransfer::fromDictionary(const Dictionary& d) {
  auto identifier = stringAt(d, "transferIdentifier");
  auto* info = d.get("userInfo").asDictionary();
  if (!identifier || !info) return std::nullopt;
  return TXSessionUserInfoTransfer{*identifier, *info};
}

Result<Data> TXSessionUserInfoTransfer::wireData(const Dictionary& userInfo) {
  return plist::encode(Value(userInfo), plist::Format::Binary);
}

Result<TXSessionUserInfoTransfer> TXSessionUserInfoTransfer::fromWireDataFile(const fs::path& file,
                                                                              std::string identifier) {
  auto bytes = files::readFile(file);
  if (!bytes) return bytes.error();
  auto value = plist::decode(*bytes);
  if (!value) return value.error();
  auto* info = value->asDictionary();
  if (!info) return txErrorWithCode(TXErrorInvalidArgument);
  return TXSessionUserInfoTransfer{std::move(identifier), *info};
}

Dictionary TXMessageToDictionary(const TXMessageRequest& request) {
  Dictionary d;
  d.set("kind", Value("request"));
  d.set("pairingID", Value(request.pairingID));
  d.set("identifier", Value(request.identifier));
  d.set("data", Value(request.data));
  d.set("isDictionaryMessage", Value(request.isDictionaryMessage));
  d.set("expectsResponse", Value(request.expectsResponse));
  return d;
}

Dictionary TXMessageToDictionary(const TXMessageResponse& response) {
  Dictionary d;
  d.set("kind", Value("response"));
  d.set("pairingID", Value(response.pairingID));
  d.set("identifier", Value(response.identifier));
  d.set("data", Value(response.data));
  d.set("isDictionaryMessage", Value(response.isDictionaryMessage));
  if (response.error) d.set("error", response.error->toValue());
  return d;
}

std::optional<TXMessageRequest> TXMessageRequestFromDictionary(const Dictionary& d) {
  if (stringAt(d, "kind") != std::optional<std::string>("request")) return std::nullopt;
  auto identifier = stringAt(d, "identifier");
  auto data = dataAt(d, "data");
  if (!identifier || !data) return std::nullopt;
  return TXMessageRequest{stringAt(d, "pairingID").value_or(""), *identifier, *data, boolAt(d, "isDictionaryMessage"),
                          boolAt(d, "expectsResponse")};
}

std::optional<TXMessageResponse> TXMessageResponseFromDictionary(const Dictionary& d) {
  if (stringAt(d, "kind") != std::optional<std::string>("response")) return std::nullopt;
  auto identifier = stringAt(d, "identifier");
  auto data = dataAt(d, "data");
  if (!identifier || !data) return std::nullopt;
  TXMessageResponse response{stringAt(d, "pairingID").value_or(""), *identifier, *data,
                             boolAt(d, "isDictionaryMessage"), std::nullopt};
  if (d.contains("error")) response.error = Error::fromValue(d.get("error"));
  return response;
}

Dictionary TXSessionState::toDictionary() const {
  Dictionary d;
  d.set("reachable", Value(reachable));
  d.set("paired", Value(paired));
  d.set("appInstalled", Value(appInstalled));
  d.set("complicationEnabled", Value(complicationEnabled));
  d.set("remainingComplicationUserInfoTransfers", Value(remainingComplicationUserInfoTransfers));
  if (activePairingID) d.set("activePairingID", Value(*activePairingID));
  Array ids;
  for (const auto& id : pairedDevicesPairingIDs) ids.emplace_back(id);
  d.set("pairedDevicesPairingIDs", Value(std::move(ids)));
  if (appInstallationID) d.set("appInstallationID", Value(*appInstallationID));
  return d;
}

TXSessionState TXSessionState::fromDictionary(const Dictionary& d) {
  TXSessionState state;
  state.reachable = boolAt(d, "reachable");
  state.paired = boolAt(d, "paired");
  state.appInstalled = boolAt(d, "appInstalled");
  state.complicationEnabled = boolAt(d, "complicationEnabled");
  state.remainingComplicationUserInfoTransfers = d.get("remainingComplicationUserInfoTransfers").int64Value(0);
  state.activePairingID = stringAt(d, "activePairingID");
  if (auto* ids = d.get("pairedDevicesPairingIDs").asArray()) {
    for (const auto& id : *ids) {
      if (auto* s = id.asString()) state.pairedDevicesPairingIDs.insert(*s);
    }
  }
  state.appInstallationID = stringAt(d, "appInstallationID");
  return state;
}

// ---- Content index ----

std::vector<std::string> TXContentIndex::identifiers() const {
  std::vector<std::string> out;
  auto record = TXReadRecord(folder_ / TXContentIndexFileName);
  if (!record) return out;
  if (auto* list = record->get("identifiers").asArray()) {
    for (const auto& v : *list) {
      if (auto* s = v.asString()) out.push_back(*s);
    }
  }
  return out;
}

Status TXContentIndex::addContentIdentifier(const std::string& identifier) {
  auto ids = identifiers();
  for (const auto& id : ids) {
    if (id == identifier) return ok();
  }
  ids.push_back(identifier);
  Array list(ids.begin(), ids.end());
  Dictionary record;
  record.set("identifiers", Value(std::move(list)));
  if (auto made = files::createDirectory(folder_, files::Intermediates::Create); !made) return made;
  return TXWriteRecord(folder_ / TXContentIndexFileName, record);
}

Status TXContentIndex::removeContentIdentifier(const std::string& identifier) {
  auto ids = identifiers();
  Array list;
  bool found = false;
  for (const auto& id : ids) {
    if (id == identifier) {
      found = true;
    } else {
      list.emplace_back(id);
    }
  }
  if (!found) return ok();
  Dictionary record;
  record.set("identifiers", Value(std::move(list)));
  return TXWriteRecord(folder_ / TXContentIndexFileName, record);
}

// ---- Sandbox tokens ----

std::optional<std::string> TXIssueSandboxToken(const fs::path& file) {
  auto path = resolved(file);
  if (!path) return std::nullopt;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return "v1:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + *path;
}

std::int64_t TXCheckFileAndConsumeSandboxTokenForProcessID(const fs::path& file, const std::string& token, pid_t pid,
                                                           const fs::path& container) {
  static std::atomic<std::int64_t> next{1};
  if (pid <= 0 || token.rfind("v1:", 0) != 0) return 0;
  // v1:<device>:<inode>:<path>
  const std::size_t a = token.find(':', 3);
  const std::size_t b = a == std::string::npos ? a : token.find(':', a + 1);
  if (b == std::string::npos) return 0;
  const std::string device = token.substr(3, a - 3), inode = token.substr(a + 1, b - a - 1), named = token.substr(b + 1);
  // The file must be named as the token names it, with no link anywhere on its path.
  auto path = resolved(file);
  if (!path || *path != file.string() || *path != named) return 0;
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (std::to_string(st.st_dev) != device || std::to_string(st.st_ino) != inode) return 0;
  auto root = resolved(container);
  if (!root) return 0;
  const std::string prefix = *root + "/";
  if (path->compare(0, prefix.size(), prefix) != 0) return 0;
  return next.fetch_add(1);
}

void TXReleaseSandboxExtension(std::int64_t handle) { (void)handle; }

std::string TXComplicationIdentifierFromTransferIdentifier(const std::string& transferIdentifier) {
  auto uuid = Uuid::parse(transferIdentifier);
  if (!uuid) return {};
  // Every bit turned: a different UUID, and the same turn gives the transfer's back.
  auto bytes = uuid->bytes();
  for (auto& b : bytes) b = static_cast<std::uint8_t>(~b);
  return Uuid(bytes).string();
}

std::string TXTransferIdentifierFromComplicationIdentifier(const std::string& complicationIdentifier) {
  return TXComplicationIdentifierFromTransferIdentifier(complicationIdentifier);
}

bool TXDashboardLogJSON(const Dictionary& event) {
  auto line = json::encode(Value(event));
  if (!line) return false;
  log::Logger::get("com.orvek.tethrix", "dashboard").log("%{public}@", *line);
  const auto path = files::devicePath(kTXDashboardEventsFile);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::app);
  out << *line << "\n";
  return static_cast<bool>(out.flush());
}

}  // namespace platform::connectivity
