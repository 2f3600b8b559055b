// Values of the device-to-device messaging service: send options, error codes, traffic
// classifiers, and the objects that the service hands to its clients (devices, accounts,
// protobuf envelopes and their contexts).
//
// Objects handed out (RVXDevice, RVXAccount, RVXProtobuf) are snapshots: the service
// never changes them after it has passed them on, so they may be read from any queue.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace platform::messaging {

// Send option keys (the options are a Dictionary; unknown keys are ignored, a known key
// with a value of the wrong type refuses the send).
//   Timeout: number of seconds the service keeps trying to deliver; RVXMaxMessageTimeout
//     when absent; larger values are cut to it; zero, negative or NaN refuses the send.
//     With ExpectsPeerResponse it is also how long the service waits for the response.
//   FireAndForget: the send report comes as soon as the message has been handed to the
//     wrist device's link, without waiting for the device's delivery acknowledgement.
//   EnforceRemoteTimeouts: the message carries its absolute expiry; a receiver drops it
//     when it arrives late, and the sender's report is then a failure.
//   QueueOneIdentifier: while the link is busy or the device is away, only the latest
//     queued message of this service with this identifier is kept; the ones it replaces
//     get a failed report (kRVXErrorSuperseded).
//   PeerResponseIdentifier: marks the message as the response to the peer's request with
//     that identifier (RVXMessageContext::outgoingResponseIdentifier of the request).
//   ExpectsPeerResponse: wait for a response; if none arrives within the time-out the
//     delegate gets serviceAccountIdentifierResponseDidTimeOut.
//   ForceLocalDelivery (LocalDelivery is the same key): only over the local link; a
//     destination reached only through the account refuses the send.
//   WantsClientAcknowledgement: the receiving process acknowledges the message once its
//     delegates have taken it in; the sender's delegate then gets
//     serviceAccountIdentifierHasBeenDeliveredWithContext (never without this option).
//   BypassPrognel: skip usage-prediction scheduling. The link sends everything as soon as
//     the device is there, so it changes no timing; it is carried and checked.
//   EncryptPayload: the payload must not be seen on the way. The link keeps payloads in
//     memory only and never logs them; the flag travels with the message.
//   AllowCloudDelivery: the message may also reach the account's wrist devices that are
//     not paired with this phone (as the account services always do).
//   MessageIdentifier: the 16 bytes of a UUID; the send's identifier is then that UUID's
//     text instead of a fresh one (the sender keeps identifiers unique).
//   SubService: a name under the service (an application's traffic on a shared service);
//     the receiver sees it in its context and the link gives it to the processes that
//     serve it (RVXService::setSubServices).
// Booleans take a boolean or a number; strings must be strings.
inline constexpr const char* RVXSendMessageOptionTimeoutKey = "RVXSendMessageOptionTimeout";
inline constexpr const char* RVXSendMessageOptionFireAndForgetKey = "RVXSendMessageOptionFireAndForget";
inline constexpr const char* RVXSendMessageOptionEnforceRemoteTimeoutsKey = "RVXSendMessageOptionEnforceRemoteTimeouts";
inline constexpr const char* RVXSendMessageOptionQueueOneIdentifierKey = "RVXSendMessageOptionQueueOneIdentifier";
inline constexpr const char* RVXSendMessageOptionPeerResponseIdentifierKey = "RVXSendMessageOptionPeerResponseIdentifier";
inline constexpr const char* RVXSendMessageOptionExpectsPeerResponseKey = "RVXSendMessageOptionExpectsPeerResponse";
inline constexpr const char* RVXSendMessageOptionForceLocalDeliveryKey = "RVXSendMessageOptionForceLocalDelivery";
inline constexpr const char* RVXSendMessageOptionLocalDeliveryKey = RVXSendMessageOptionForceLocalDeliveryKey;
inline constexpr const char* RVXSendMessageOptionWantsClientAcknowledgementKey =
    "RVXSendMessageOptionWantsClientAcknowledgement";
inline constexpr const char* RVXSendMessageOptionBypassPrognelKey = "RVXSendMessageOptionBypassPrognel";
// The texts the usage-prediction service knows the sending application by (a list of
// strings). This phone has no usage-prediction service: the option is checked, not used.
inline constexpr const char* RVXSendMessageOptionPrognelIdentifiersOverrideKey =
    "RVXSendMessageOptionPrognelIdentifiersOverride";
inline constexpr const char* RVXSendMessageOptionEncryptPayloadKey = "RVXSendMessageOptionEncryptPayload";
inline constexpr const char* RVXSendMessageOptionAllowCloudDeliveryKey = "RVXSendMessageOptionAllowCloudDelivery";
inline constexpr const char* RVXSendMessageOptionSubServiceKey = "RVXSendMessageOptionSubService";
inline constexpr const char* RVXSendMessageOptionMessageIdentifierKey = "RVXSendMessageOptionMessageIdentifier";

// Options of a device connection (RVXDeviceConnection): the transport and priority are
// hints (the link has one transport); the stream name is what both devices open with
// (required); the client time-out is how long to wait for the other device, in seconds
// (60 when absent).
inline constexpr const char* RVXOpenSocketOptionTransportKey = "RVXOpenSocketOptionTransport";
inline constexpr const char* RVXOpenSocketOptionPriorityKey = "RVXOpenSocketOptionPriority";
inline constexpr const char* RVXOpenSocketOptionStreamNameKey = "RVXOpenSocketOptionStreamName";
inline constexpr const char* RVXOpenSocketOptionClientTimeoutKey = "RVXOpenSocketOptionClientTimeout";

// The longest time-out: one week.
inline constexpr double RVXMaxMessageTimeout = 7.0 * 24 * 3600;

// The destination that always means the active (default) paired device.
inline constexpr const char* RVXDefaultPairedDevice = "rvx:default-paired-device";
// The services that reach every wrist device of the phone's account, paired here or not
// (a device that announces a unique-ID override while it is connected); the phone's
// account counts on them as soon as they list a device.
bool RVXServiceReachesAccountDevices(const std::string& service);

// A version that a device does not report.
inline constexpr std::int64_t kRVXVersionAbsent = std::numeric_limits<std::int64_t>::max();

// Traffic classifiers. Every named service belongs to a set of classifiers (see
// LinkEngine.h); while a device's allowed set is configured, only traffic of services
// with an allowed classifier (or any traffic, when the set holds the "all" classifier)
// moves to and from it.
inline constexpr const char* kRVXTrafficClassifierRegistryCheck = "com.orvek.rvx.trafficclass.veskregistry.check";
inline constexpr const char* kRVXTrafficClassifierRegistryUpdate = "com.orvek.rvx.trafficclass.veskregistry.update";
inline constexpr const char* kRVXTrafficClassifierRegistryConfigure =
    "com.orvek.rvx.trafficclass.veskregistry.configure";
inline constexpr const char* kRVXTrafficClassifierAll = "com.orvek.rvx.trafficclass.all";

inline constexpr const char* kRVXErrorDomain = "com.orvek.rvx.error";
enum RVXErrorCode : std::int64_t {
  kRVXErrorInvalidArgument = 1,   // bad option, empty destination set, payload too large
  kRVXErrorNoSuchDevice = 2,      // a destination names no paired device
  kRVXErrorTimedOut = 3,          // not delivered within the time-out
  kRVXErrorResponseTimedOut = 4,  // no response within the time-out
  kRVXErrorSuperseded = 5,        // replaced by a later queue-one message
  kRVXErrorDropped = 6,           // dropped for want of an allowed traffic classifier
  kRVXErrorExpired = 7,           // the receiver found the enforced expiry passed
  kRVXErrorLinkUnavailable = 8,   // the link service cannot be reached, or went away
  kRVXErrorNotPaired = 9,         // a local-pairing call names no paired device
  kRVXErrorSwitchNotAcknowledged = 10,  // a client did not acknowledge a switch in time
  kRVXErrorServiceClosed = 11,    // the service object went away with the send pending
  kRVXErrorNotEntitled = 12,
  kRVXErrorCancelled = 13,        // the sender took the send back while it still waited      // the calling process may not make this local-pairing change
};
Error makeRVXError(RVXErrorCode code, std::string description);

// A locally paired wrist device as one service sees it.
class RVXDevice {
 public:
  struct Fields {
    std::optional<Uuid> nsuuid;  // the Bluetooth UUID
    std::string uniqueID;        // the service's identifier of the device (its destination)
    std::optional<std::string> uniqueIDOverride;
    std::string service;
    std::string name, modelIdentifier, productName, productVersion, productBuildVersion;
    std::string deviceColor, enclosureColor;
    bool isDefaultPairedDevice = false, isLocallyPaired = true, isActive = false;
    bool isNearby = false, isConnected = false, locallyPresent = false, isHSATrusted = false;
    bool isSetupCompleted = false;
    std::int64_t pairingProtocolVersion = kRVXVersionAbsent;
    std::int64_t minCompatibilityVersion = kRVXVersionAbsent;
    std::int64_t maxCompatibilityVersion = kRVXVersionAbsent;
    std::vector<std::string> linkedUserURIs;
    Data pushToken;
    std::optional<Date> lastActivityDate;
    std::int64_t osMajor = 0, osMinor = 0, osPatch = 0;

    // The form carried in control frames and the pairing store. fromDictionary checks
    // types; wrong types give nothing.
    Dictionary toDictionary() const;
    static std::optional<Fields> fromDictionary(const Dictionary& dictionary);
    bool operator==(const Fields&) const = default;
  };

  explicit RVXDevice(Fields fields) : f_(std::move(fields)) {}

  const std::optional<Uuid>& nsuuid() const { return f_.nsuuid; }
  // Only for the owner of the snapshot; the service never calls it.
  void setNsuuid(std::optional<Uuid> uuid) { f_.nsuuid = uuid; }
  const std::string& uniqueID() const { return f_.uniqueID; }
  const std::optional<std::string>& uniqueIDOverride() const { return f_.uniqueIDOverride; }
  const std::string& service() const { return f_.service; }
  const std::string& name() const { return f_.name; }
  const std::string& modelIdentifier() const { return f_.modelIdentifier; }
  const std::string& productName() const { return f_.productName; }
  const std::string& productVersion() const { return f_.productVersion; }
  const std::string& productBuildVersion() const { return f_.productBuildVersion; }
  const std::string& deviceColor() const { return f_.deviceColor; }
  const std::string& enclosureColor() const { return f_.enclosureColor; }
  bool isDefaultPairedDevice() const { return f_.isDefaultPairedDevice; }
  bool isLocallyPaired() const { return f_.isLocallyPaired; }
  bool isActive() const { return f_.isActive; }
  bool isNearby() const { return f_.isNearby; }
  bool isConnected() const { return f_.isConnected; }
  bool locallyPresent() const { return f_.locallyPresent; }
  bool isHSATrusted() const { return f_.isHSATrusted; }
  bool isSetupCompleted() const { return f_.isSetupCompleted; }
  std::int64_t pairingProtocolVersion() const { return f_.pairingProtocolVersion; }
  std::int64_t minCompatibilityVersion() const { return f_.minCompatibilityVersion; }
  std::int64_t maxCompatibilityVersion() const { return f_.maxCompatibilityVersion; }
  const std::vector<std::string>& linkedUserURIs() const { return f_.linkedUserURIs; }
  const Data& pushToken() const { return f_.pushToken; }
  const std::optional<Date>& lastActivityDate() const { return f_.lastActivityDate; }
  std::int64_t operatingSystemMajorVersion() const { return f_.osMajor; }
  std::int64_t operatingSystemMinorVersion() const { return f_.osMinor; }
  std::int64_t operatingSystemPatchVersion() const { return f_.osPatch; }
  const Fields& fields() const { return f_; }

 private:
  Fields f_;
};
using RVXDeviceList = std::vector<std::shared_ptr<RVXDevice>>;

// The destination identifier of a device ("device:" + its uniqueID); empty for nullptr.
std::string RVXCopyIDForDevice(const std::shared_ptr<RVXDevice>& device);

// The service has one local account while it has an active paired device.
class RVXAccount {
 public:
  explicit RVXAccount(std::string uniqueID) : uniqueID_(std::move(uniqueID)) {}
  const std::string& uniqueID() const { return uniqueID_; }
  bool isActive() const { return true; }

 private:
  std::string uniqueID_;
};
using RVXAccountList = std::vector<std::shared_ptr<RVXAccount>>;

struct RVXMessageContext {
  std::string fromID;                      // the sender's destination identifier
  std::string incomingResponseIdentifier;  // on a response: the identifier of the request
  std::string outgoingResponseIdentifier;  // on a request: the identifier to quote in the answer
  bool expectsPeerResponse = false;        // the sender waits for an answer
  std::string subService;                  // the sub-service the sender named, if any
  std::string resourceName;                // a file: the sender's name for it (a label only)
  std::string identifier;                  // the message's own identifier
};

class RVXProtobuf {
 public:
  RVXProtobuf(Data data, std::uint16_t type, bool isResponse)
      : data_(std::move(data)), type_(type), isResponse_(isResponse) {}

  const Data& data() const { return data_; }
  std::uint16_t type() const { return type_; }
  bool isResponse() const { return isResponse_; }
  // Set on received envelopes; empty on outgoing ones.
  const RVXMessageContext& context() const { return context_; }
  void setContext(RVXMessageContext context) { context_ = std::move(context); }

 private:
  Data data_;
  std::uint16_t type_;
  bool isResponse_;
  RVXMessageContext context_;
};

}  // namespace platform::messaging
