// The connectivity framework: what a phone application and zelmod share to carry the
// application's traffic to its wrist application. Names, error codes, the folders of an
// application's data container where zelmod stores what arrives, the session state and
// message values, the content index, the sandbox check of files handed to the daemon, and
// the typed service between the application's session and the daemon.
//
// Container layout, for one pairing (all under <container>/Tethrix/<pairing ID>/):
//   SessionFiles/<file ID>/SessionFile.plist        record of a received file (TXSessionFile)
//   TransferredFiles/<file ID>/<name>               the received file itself
//   FileTransfers/<transfer ID>/FileTransfer.plist  an outgoing file (written by the session)
//   FileTransfers/<transfer ID>/Result.plist        its delivery result (written by zelmod)
//   UserInfoInbox/<user info ID>/UserInfo.plist     a received user info
//   UserInfoTransfers/<transfer ID>/UserInfo.plist  an outgoing user info (its wire data)
//   UserInfoTransfers/<transfer ID>/Result.plist    its delivery result
//   AppContext/ApplicationContext.data              the latest received application context
//   each of the four content folders holds Index.plist, the identifiers not yet taken.
//
// Contract:
// - Identifiers that name folders are UUID texts; anything else is refused before a path
//   is made of it (TXIsValidContentIdentifier), so nothing from a peer leaves its folder.
// - Records are binary property lists written in one atomic write, readable from the
//   first unlock on. A record that does not read is no record.
// - Errors to applications are of kTXErrorDomain with the codes below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <sys/types.h>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ipc/Descriptor.h"
#include "platform/ipc/Service.h"

namespace platform::connectivity {

inline constexpr const char* kTXServiceName = "com.orvek.zelmod";
inline constexpr const char* kTXPrivateServiceName = "com.orvek.zelmod.private";

// Entitlements, from the build's manifest. The application identifier is the peer's
// bundle identifier (a string); the extension flag marks an application extension.
inline constexpr const char* TXApplicationIdentifierEntitlement = "application-identifier";
inline constexpr const char* TXApplicationExtensionEntitlement = "com.orvek.tethrix.application-extension";
inline constexpr const char* TXServiceIncreasedPriorityTrafficEntitlement = "com.orvek.tethrix.increased-priority";
inline constexpr const char* TXServiceAlwaysReachableEntitlement = "com.orvek.tethrix.always-reachable";
inline constexpr const char* TXPrivateServiceComplicationsManagerEntitlement = "com.orvek.tethrix.complications-manager";
inline constexpr const char* TXPrivateServiceTestToolEntitlement = "com.orvek.tethrix.test-tool";
inline constexpr const char* TXServiceListenerResumedNotification = "com.orvek.tethrix.listener-resumed";

inline constexpr const char* kTXErrorDomain = "com.orvek.tethrix.error";
enum TXErrorCode : std::int64_t {
  TXErrorGeneric = 7001,            // not available, or the send could not be made
  TXErrorNotReachable = 7009,
  TXErrorFileAccessDenied = 7013,   // the sandbox check refused the file
  TXErrorDeviceMismatch = 7014,     // the session is bound to another pairing
  TXErrorMessageTimedOut = 7015,
  TXErrorPayloadTooLarge = 7017,
  TXErrorInvalidArgument = 7018,    // a malformed value from the application
};
Error txErrorWithCode(std::int64_t code, Dictionary userInfo = {});
// An error code the wrist side put in a reply.
Error txErrorFromReceivedCode(std::int32_t code);

// ---- Container folders ----

// A UUID text: the only form of identifier that becomes a folder name.
bool TXIsValidContentIdentifier(std::string_view identifier);
std::filesystem::path TXPairingFolderInContainer(const std::filesystem::path& container, const std::string& pairingID);
std::filesystem::path TXSessionFilesURLInContainer(const std::filesystem::path& container, const std::string& pairingID);
std::filesystem::path TXTransferredFilesURLInContainer(const std::filesystem::path& container, const std::string& pairingID);
std::filesystem::path TXFileTransfersURLInContainer(const std::filesystem::path& container, const std::string& pairingID);
std::filesystem::path TXTransferredUserInfoInboxURLInContainer(const std::filesystem::path& container,
                                                               const std::string& pairingID);
std::filesystem::path TXUserInfoTransfersInContainer(const std::filesystem::path& container, const std::string& pairingID);
std::filesystem::path TXInboxAppContextFolderURLInContainer(const std::filesystem::path& container,
                                                            const std::string& pairingID);

inline constexpr const char* TXApplicationContextFileName = "ApplicationContext.data";
inline constexpr const char* TXSessionFilePersistentFileName = "SessionFile.plist";
inline constexpr const char* TXFileTransferDataFileName = "FileTransfer.plist";
inline constexpr const char* TXFileTransferResultsFileName = "Result.plist";
inline constexpr const char* TXUserInfoTransferObjectFileName = "UserInfo.plist";
inline constexpr const char* TXUserInfoTransferResultsFileName = "Result.plist";
inline constexpr const char* TXContentIndexFileName = "Index.plist";
// A user info's wire data as a file of its own (the private tools' injected user infos).
inline constexpr const char* TXUserInfoTransferWireDataFileName = "UserInfoWireData.plist";
inline constexpr const char* TXFileTransferResultErrorKey = "error";
inline constexpr const char* TXUserInfoTransferResultErrorKey = "error";

// Writes a record (a binary property list) whole, atomically.
Status TXWriteRecord(const std::filesystem::path& path, const Dictionary& record);
Result<Dictionary> TXReadRecord(const std::filesystem::path& path);

// ---- Records ----

struct TXSessionFile {
  std::string identifier;
  std::string path;  // where the file lies
  std::optional<Dictionary> userInfo;

  Dictionary toDictionary() const;
  static std::optional<TXSessionFile> fromDictionary(const Dictionary& d);
};

struct TXSessionUserInfoTransfer {
  std::string transferIdentifier;
  Dictionary userInfo;

  Dictionary toDictionary() const;
  static std::optional<TXSessionUserInfoTransfer> fromDictionary(const Dictionary& d);
  // The wire data of a user info is the binary property list of its dictionary.
  static Result<Data> wireData(const Dictionary& userInfo);
  static Result<TXSessionUserInfoTransfer> fromWireDataFile(const std::filesystem::path& file, std::string identifier);
};

// The send identifier of a transfer's complication push, and back: the two name one
// transfer (each is the other's); empty for a text that is no UUID.
std::string TXComplicationIdentifierFromTransferIdentifier(const std::string& transferIdentifier);
std::string TXTransferIdentifierFromComplicationIdentifier(const std::string& complicationIdentifier);
// The user-info transfer's keys that mark the application's current complication content.
inline constexpr const char* TXUserInfoIsCurrentComplicationInfoKey = "isCurrentComplicationInfo";
inline constexpr const char* TXUserInfoComplicationTransferIdentifierKey = "complicationTransferIdentifier";

// A diagnostic event: the dictionary as one line of JSON in the log (subsystem
// "com.orvek.tethrix", category "dashboard") and appended to kTXDashboardEventsFile under
// the device root. False when the dictionary has no JSON form or the line was not kept.
inline constexpr const char* kTXDashboardEventsFile = "/var/mobile/Library/Logs/Tethrix/Dashboard.jsonl";
bool TXDashboardLogJSON(const Dictionary& event);

// An interactive message as the application and the daemon pass it.
struct TXMessageRequest {
  std::string pairingID;
  std::string identifier;  // a UUID text
  Data data;
  bool isDictionaryMessage = false;
  bool expectsResponse = false;
};
struct TXMessageResponse {
  std::string pairingID;
  std::string identifier;  // the request it answers
  Data data;
  bool isDictionaryMessage = false;
  std::optional<Error> error;
};
// "kind" = "request" or "response" and the fields; nothing for another shape.
Dictionary TXMessageToDictionary(const TXMessageRequest& request);
Dictionary TXMessageToDictionary(const TXMessageResponse& response);
std::optional<TXMessageRequest> TXMessageRequestFromDictionary(const Dictionary& d);
std::optional<TXMessageResponse> TXMessageResponseFromDictionary(const Dictionary& d);

struct TXSessionState {
  bool reachable = false;
  bool paired = false;
  bool appInstalled = false;
  bool complicationEnabled = false;
  std::int64_t remainingComplicationUserInfoTransfers = 0;
  std::optional<std::string> activePairingID;
  std::set<std::string> pairedDevicesPairingIDs;
  std::optional<std::string> appInstallationID;

  Dictionary toDictionary() const;
  static TXSessionState fromDictionary(const Dictionary& d);
};

// ---- Content index ----

// The identifiers of one content folder that the application has not taken yet, kept in
// the folder's Index.plist. Each change is one atomic write of the whole list.
class TXContentIndex {
 public:
  explicit TXContentIndex(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }
  Status addContentIdentifier(const std::string& identifier);
  Status removeContentIdentifier(const std::string& identifier);
  std::vector<std::string> identifiers() const;
  void invalidate() { valid_ = false; }
  bool isValid() const { return valid_; }

 private:
  std::filesystem::path folder_;
  bool valid_ = true;
};

// ---- Sandbox tokens ----

// The application's token for a file it hands to the daemon: the file's identity and its
// path as the application resolved it. Nothing for a file that is not a regular file.
std::optional<std::string> TXIssueSandboxToken(const std::filesystem::path& file);
// The daemon's check: the token must name this very file (same identity, no link on the
// way), and the file must lie inside `container`, the data container of the application
// the process `pid` is. A handle of 1 or more when taken; below 1 when refused.
std::int64_t TXCheckFileAndConsumeSandboxTokenForProcessID(const std::filesystem::path& file, const std::string& token,
                                                           pid_t pid, const std::filesystem::path& container);
void TXReleaseSandboxExtension(std::int64_t handle);

// ---- The service between a session and the daemon ----

struct TXHLNManagerDaemonProtocol {
  static constexpr const char* kInterfaceName = "com.orvek.tethrix.TXHLNManagerDaemonProtocol";
  // (pairing ID or none, supports switch) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::optional<std::string>, bool> kSessionReady{
      "sessionReadyForInitialState"};
  // (message, pairing ID) -> (accepted, allow more)
  static constexpr ipc::Method<ipc::Returns<bool, bool>, Dictionary, std::optional<std::string>> kSendMessage{
      "sendMessage"};
  // (context bytes, pairing ID) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, Data, std::optional<std::string>> kUpdateApplicationContext{
      "updateApplicationContext"};
  // (transfer {identifier, path, userInfo}, sandbox token, pairing ID) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, Dictionary, std::string, std::optional<std::string>> kTransferFile{
      "transferFile"};
  // (transfer {transferIdentifier}, payload path, sandbox token, pairing ID) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, Dictionary, std::string, std::string, std::optional<std::string>>
      kTransferUserInfo{"transferUserInfo"};
  // (message, pairing ID), not answered: the message's result, or its refusal, comes as
  // the client protocol's kHandleSentMessage. What a pipelined session sends.
  static constexpr ipc::Method<ipc::OneWay, Dictionary, std::optional<std::string>> kEnqueueMessage{"enqueueMessage"};
  // The same for a message whose data is large: the message with empty data, and its data
  // beside the bus in a sealed memory file (platform/ipc/Descriptor.h) of that length.
  static constexpr ipc::Method<ipc::OneWay, Dictionary, ipc::FileDescriptor, std::uint64_t, std::optional<std::string>>
      kEnqueueMessageWithBytes{"enqueueMessageWithBytes"};
  // updateApplicationContext for a large context: its bytes in a sealed memory file of that
  // length -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, ipc::FileDescriptor, std::uint64_t, std::optional<std::string>>
      kUpdateApplicationContextWithBytes{"updateApplicationContextWithBytes"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kCancelSend{"cancelSendWithIdentifier"};
  static constexpr ipc::Method<ipc::OneWay> kCancelAllOutstandingMessages{"cancelAllOutstandingMessages"};
  static constexpr ipc::Method<ipc::OneWay, std::string, std::optional<std::string>> kAcknowledgeFileIndex{
      "acknowledgeFileIndex"};
  static constexpr ipc::Method<ipc::OneWay, std::string, std::optional<std::string>> kAcknowledgeFileResultIndex{
      "acknowledgeFileResultIndex"};
  static constexpr ipc::Method<ipc::OneWay, std::string, std::optional<std::string>> kAcknowledgeUserInfoIndex{
      "acknowledgeUserInfoIndex"};
  static constexpr ipc::Method<ipc::OneWay, std::string, std::optional<std::string>> kAcknowledgeUserInfoResultIndex{
      "acknowledgeUserInfoResultIndex"};
  static constexpr auto kMethods =
      std::tuple(kSessionReady, kSendMessage, kUpdateApplicationContext, kTransferFile, kTransferUserInfo, kCancelSend,
                 kCancelAllOutstandingMessages, kAcknowledgeFileIndex, kAcknowledgeFileResultIndex,
                 kAcknowledgeUserInfoIndex, kAcknowledgeUserInfoResultIndex, kEnqueueMessage, kEnqueueMessageWithBytes,
                 kUpdateApplicationContextWithBytes);
};

// A session's payloads from this size on go beside the bus; the most one may carry.
inline constexpr std::size_t kTXBytesBesideTheBus = 64 << 10;
inline constexpr std::size_t kTXMaxBytesBesideTheBus = 64 << 20;

// The daemon's calls into the application's session.
struct TXHLNManagerClientProtocol {
  static constexpr const char* kInterfaceName = "com.orvek.tethrix.TXHLNManagerClientProtocol";
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kHandleSessionStateChanged{"handleSessionStateChanged"};
  static constexpr ipc::Method<ipc::OneWay> kHandleActiveDeviceSwitchStarted{"handleActiveDeviceSwitchStarted"};
  static constexpr ipc::Method<ipc::OneWay> kHandleMessageSendingAllowed{"handleMessageSendingAllowed"};
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kHandleRequest{"handleRequest"};
  // The same for a request whose data is large: the request with empty data, and its data
  // beside the bus in a sealed memory file of that length.
  static constexpr ipc::Method<ipc::OneWay, Dictionary, ipc::FileDescriptor, std::uint64_t> kHandleRequestWithBytes{
      "handleRequestWithBytes"};
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kHandleResponse{"handleResponse"};
  static constexpr ipc::Method<ipc::OneWay, std::string, std::optional<Error>> kHandleSentMessage{
      "handleSentMessage"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kHandleApplicationContext{
      "handleApplicationContext"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kHandleUserInfoResult{"handleUserInfoResult"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kHandleIncomingUserInfo{
      "handleIncomingUserInfo"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kHandleFileResult{"handleFileResult"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kHandleIncomingFile{"handleIncomingFile"};
  // Several of the interactive calls above (send results, responses, sending allowed) that
  // came due together, in their order, as one call: each entry is one of
  //   {"sent": identifier, "error": error (absent on success)}
  //   {"response": the response's dictionary}
  //   {"allowed": true}
  static constexpr ipc::Method<ipc::OneWay, std::vector<Dictionary>> kHandleInteractiveBatch{
      "handleInteractiveBatch"};
  static constexpr auto kMethods =
      std::tuple(kHandleSessionStateChanged, kHandleActiveDeviceSwitchStarted, kHandleMessageSendingAllowed,
                 kHandleRequest, kHandleResponse, kHandleSentMessage, kHandleApplicationContext, kHandleUserInfoResult,
                 kHandleIncomingUserInfo, kHandleFileResult, kHandleIncomingFile, kHandleInteractiveBatch,
                 kHandleRequestWithBytes);
};

// The private service of the daemon's trusted tools (the test tool, the complications
// manager): a payload injected as if the wrist device had sent it.
struct TXHLNPrivateManagerDaemonProtocol {
  static constexpr const char* kInterfaceName = "com.orvek.tethrix.TXHLNPrivateManagerDaemonProtocol";
  // (sub-service, type "file" | "userinfo" | "complication" | "appcontext", client data or
  // none, resource path or none, the resource's sandbox token) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string, std::string, std::optional<Data>,
                               std::optional<std::string>, std::string>
      kFakeIncomingPayload{"fakeIncomingPayloadOnSubService"};
  static constexpr ipc::Method<ipc::OneWay> kReconnect{"reconnect"};
  static constexpr auto kMethods = std::tuple(kFakeIncomingPayload, kReconnect);
};

}  // namespace platform::connectivity
