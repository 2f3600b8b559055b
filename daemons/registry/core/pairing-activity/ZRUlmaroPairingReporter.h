// Builds and uploads the device-services pairing-activity report of a wrist device.
//
// Contract:
// - submitPairingReportWithDevice() builds the report on the caller's queue (the registry
//   daemon queue) and uploads it from a background queue; the outcome goes to the log, to
//   a request metric record ("ulmaroPairingReport", for the device of this upload, with
//   the HTTP status code) whenever the server answered, and to the completion, if any,
//   on the background queue. Nothing is retried and nothing in the registry changes.
// - Only an answer with a 2xx status counts as sent; any other answer is a refusal, and
//   no answer (no connection, a server that fails validation) a failure.
// - The endpoint is the string setting "ulmaroURL" of "com.orvek.VeskRegistry" when it is
//   present, not empty and an https address with a host; otherwise (logged when it was
//   set) the default endpoint. It is worked out once per reporter. The report names the
//   owner's devices, so it never travels in clear.
// - The server must present a certificate that chains to a trusted anchor, names the
//   endpoint's host and carries the extended-validation policy (kZRExtendedValidationPolicy
//   among its certificate policies); any other server is refused during the handshake,
//   before the report travels. The anchors are the system's, or those of the PEM file
//   named by the string setting "ulmaroCAFile" (a phone path under the device root) when
//   it is set.
// - The reporter stays alive until its last upload has completed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/pairing-activity/ZRUlmaroPairingReport.h"

namespace quellind {

inline constexpr const char* kZRUlmaroDefaultsDomain = "com.orvek.VeskRegistry";
inline constexpr const char* kZRUlmaroURLKey = "ulmaroURL";
inline constexpr const char* kZRUlmaroCAFileKey = "ulmaroCAFile";
inline constexpr const char* kZRUlmaroDefaultURL = "https://deviceservices.orvek.com/deviceservices/activity/pairing";
inline constexpr const char* kZRUlmaroRequestType = "ulmaroPairingReport";
// The certificate policy that marks an extended-validation server certificate.
inline constexpr const char* kZRExtendedValidationPolicy = "2.23.140.1.1";
// Where the phone's device identity (its certificate and private key, PEM) lies, as a
// phone path under the device root.
inline constexpr const char* kZRDeviceIdentityPhonePath = "/var/mobile/Library/DeviceRegistry/identity.pem";

enum class ZRUlmaroUploadOutcome {
  NotSent,  // nothing was uploaded: no device, or the report could not be built
  Sent,     // the server answered with a 2xx status
  Refused,  // the server answered with another status
  Failed,   // no answer: the connection or the server's validation failed
};

class ZRUlmaroPairingReporter : public std::enable_shared_from_this<ZRUlmaroPairingReporter> {
 public:
  // The status code is 0 without an answer.
  using Completion = std::function<void(ZRUlmaroUploadOutcome outcome, long statusCode)>;
  using LocalDeviceInfoSource = std::function<ZRUlmaroLocalDeviceInfo()>;

  static std::shared_ptr<ZRUlmaroPairingReporter> create(std::shared_ptr<ZRDeviceIdentity> identity,
                                                         LocalDeviceInfoSource localDeviceInfo);

  void submitPairingReportWithDevice(
      const std::shared_ptr<const platform::registry::ZRMutableDevice>& device,
      const std::shared_ptr<const platform::registry::ZRSecureDevicePropertyStore>& secureProperties,
      Completion completion = {});

  // The upload address, worked out on first use.
  std::string submissionURL();
  // Whether the address may carry the report: https with a host, no blanks or controls.
  static bool isAcceptableEndpoint(const std::string& url);

  struct Private {};
  ZRUlmaroPairingReporter(Private, std::shared_ptr<ZRDeviceIdentity> identity, LocalDeviceInfoSource localDeviceInfo);

 private:
  void sendPairingActivityData(platform::Data body, std::shared_ptr<const platform::registry::ZRMutableDevice> device,
                               Completion completion);

  std::shared_ptr<ZRDeviceIdentity> identity_;
  LocalDeviceInfoSource localDeviceInfo_;
  std::optional<std::string> submissionURL_;
};

}  // namespace quellind
