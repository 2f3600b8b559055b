#include "daemons/registry/core/pairing-activity/ZRUlmaroPairingReporter.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <mutex>
#include <string_view>
#include <utility>

#include "daemons/registry/core/reports/OWDVeskRegistryRequestReport.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/reachability/URLTransport.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Data;

namespace {

const platform::log::Logger& reporterLog() { return reg::ZRDaemonLog(); }

struct Answer {
  long statusCode = 0;  // 0: no answer
  std::string error;
};

// The server's validation beyond the chain and the host, which the transfer checks itself:
// the server's own certificate must carry the extended-validation policy. Checked during
// the handshake, so a refused server never gets the report.
struct ServerValidation {
  std::string host;
  bool refusedAsNotExtended = false;
};

int validationIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool assertsExtendedValidation(X509* certificate) {
  auto* policies =
      static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(certificate, NID_certificate_policies, nullptr, nullptr));
  if (!policies) return false;
  bool found = false;
  for (int i = 0; i < sk_POLICYINFO_num(policies) && !found; ++i) {
    char oid[80] = {0};
    const POLICYINFO* info = sk_POLICYINFO_value(policies, i);
    found = info && OBJ_obj2txt(oid, sizeof oid, info->policyid, 1) > 0 && std::string_view(oid) == kZRExtendedValidationPolicy;
  }
  CERTIFICATEPOLICIES_free(policies);
  return found;
}

int verifyServer(int chainAccepted, X509_STORE_CTX* store) {
  // The chain's own checks come first; this looks only at the server's certificate.
  if (!chainAccepted || X509_STORE_CTX_get_error_depth(store) != 0) return chainAccepted;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* validation =
      ssl ? static_cast<ServerValidation*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), validationIndex())) : nullptr;
  if (!validation) return 0;
  if (!assertsExtendedValidation(X509_STORE_CTX_get_current_cert(store))) {
    reporterLog().log("Not an Extended Validation certificate");
    reporterLog().error("Refusing suspicious server connection to %{public}@", validation->host);
    validation->refusedAsNotExtended = true;
    return 0;
  }
  reporterLog().log("Extended Validation certificate confirmed");
  reporterLog().log("Accepting server connection");
  return 1;
}

int prepareValidation(void* context, ServerValidation* validation) {
  auto* ssl = static_cast<SSL_CTX*>(context);
  reporterLog().log("Starting server validation");
  if (validationIndex() < 0 || SSL_CTX_set_ex_data(ssl, validationIndex(), validation) != 1) return 1;
  SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, verifyServer);
  return 0;
}

std::string hostOf(const std::string& url) {
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return {};
  const std::size_t end = url.find_first_of("/?#", start + 3);
  return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

Answer post(const std::string& url, const Data& body, const std::optional<std::string>& caFile) {
  Answer answer;
  ServerValidation validation{hostOf(url)};
  platform::reachability::URLTransferPolicy policy;
  // Only https, and no redirect followed.
  policy.httpsOnly = true;
  policy.maxRedirects = 0;
  if (caFile) policy.anchorsFile = *caFile;
  policy.prepareTLS = [&validation](void* context) { return prepareValidation(context, &validation); };
  policy.discardBody = true;
  policy.connectTimeout = 30;
  policy.transferTimeout = 120;
  platform::reachability::URLTransferRequest request{url, "POST"};
  request.body.emplace(body.begin(), body.end());
  static const auto transport = platform::reachability::makeSystemURLTransport();
  const auto result = platform::reachability::performTransfer(*transport, std::move(request), policy);
  if (!result.ok()) {
    answer.error = validation.refusedAsNotExtended ? std::string("the server's certificate is not an extended-validation one")
                                                   : result.message;
    return answer;
  }
  answer.statusCode = result.status;
  return answer;
}

std::optional<std::string> caFileSetting() {
  bool present = false;
  const std::string phonePath =
      platform::UserDefaults::shared().getAppStringValue(kZRUlmaroCAFileKey, kZRUlmaroDefaultsDomain, &present);
  if (!present || phonePath.empty()) return std::nullopt;
  return platform::files::devicePath(phonePath).string();
}

}  // namespace

std::shared_ptr<ZRUlmaroPairingReporter> ZRUlmaroPairingReporter::create(std::shared_ptr<ZRDeviceIdentity> identity,
                                                                         LocalDeviceInfoSource localDeviceInfo) {
  return std::make_shared<ZRUlmaroPairingReporter>(Private{}, std::move(identity), std::move(localDeviceInfo));
}

ZRUlmaroPairingReporter::ZRUlmaroPairingReporter(Private, std::shared_ptr<ZRDeviceIdentity> identity,
                                                 LocalDeviceInfoSource localDeviceInfo)
    : identity_(std::move(identity)), localDeviceInfo_(std::move(localDeviceInfo)) {}

bool ZRUlmaroPairingReporter::isAcceptableEndpoint(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  const std::size_t hostStart = kScheme.size();
  const std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  const std::string authority = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos
                                                                                   : hostEnd - hostStart);
  // Credentials in the address would travel to whatever host follows them.
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  const std::size_t portStart = authority.rfind(':');
  const std::string host = authority.substr(0, authority.back() == ']' ? authority.size() : portStart);
  return !host.empty();
}

std::string ZRUlmaroPairingReporter::submissionURL() {
  if (submissionURL_) return *submissionURL_;
  bool present = false;
  const std::string configured =
      platform::UserDefaults::shared().getAppStringValue(kZRUlmaroURLKey, kZRUlmaroDefaultsDomain, &present);
  if (present && !configured.empty() && !isAcceptableEndpoint(configured)) {
    reporterLog().error("Ignoring the pairing report address %@: it is not an https address with a host", configured);
  }
  submissionURL_ = present && isAcceptableEndpoint(configured) ? configured : std::string(kZRUlmaroDefaultURL);
  return *submissionURL_;
}

void ZRUlmaroPairingReporter::submitPairingReportWithDevice(
    const std::shared_ptr<const reg::ZRMutableDevice>& device,
    const std::shared_ptr<const reg::ZRSecureDevicePropertyStore>& secureProperties, Completion completion) {
  const auto notSent = [&completion] {
    if (completion) completion(ZRUlmaroUploadOutcome::NotSent, 0);
  };
  if (!device) {
    reporterLog().error("Pairing reporter asked to submit with a nil device");
    return notSent();
  }
  const ZRUlmaroLocalDeviceInfo local = localDeviceInfo_ ? localDeviceInfo_() : ZRUlmaroLocalDeviceInfo{};
  auto data = ZRUlmaroPairingReportData::initWithDevice(*device, secureProperties, local);
  reporterLog().error("Created Ulmaro pairing report data");
  auto wrapper = identity_ ? ZRUlmaroPairingReportWrapper::initWithUlmaroPairingReportData(*data, *identity_) : nullptr;
  if (!wrapper) {
    reporterLog().error("Failed to create Ulmaro pairing report");
    return notSent();
  }
  reporterLog().error("Created Ulmaro pairing report wrapper");
  auto body = wrapper->body();
  if (!body.ok() || body.value().empty()) {
    reporterLog().error("Could not archive Ulmaro pairing report");
    return notSent();
  }
  reporterLog().log("Sending Ulmaro pairing report");
  sendPairingActivityData(std::move(body.value()), device, std::move(completion));
}

void ZRUlmaroPairingReporter::sendPairingActivityData(Data body, std::shared_ptr<const reg::ZRMutableDevice> device,
                                                      Completion completion) {
  const std::string url = submissionURL();
  const auto caFile = caFileSetting();
  // The block keeps the reporter, and the device this upload is for, until it is done.
  platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)
      ->async([self = shared_from_this(), url, caFile, body = std::move(body), device = std::move(device),
               completion = std::move(completion)] {
        const double start = platform::Date::now().unixTime();
        const Answer answer = post(url, body, caFile);
        if (answer.statusCode == 0) {
          reporterLog().error("Could not send Ulmaro pairing report error %{public}@", answer.error);
          if (completion) completion(ZRUlmaroUploadOutcome::Failed, 0);
          return;
        }
        const double elapsed = platform::Date::now().unixTime() - start;
        OWDVeskRegistryRequestReport::initWithDevice(device, std::string(kZRUlmaroRequestType), elapsed,
                                                     static_cast<std::uint32_t>(answer.statusCode))
            ->submitMetric();
        const bool accepted = answer.statusCode >= 200 && answer.statusCode < 300;
        if (accepted) {
          reporterLog().log("Ulmaro pairing report successfully sent with response code %ld", answer.statusCode);
        } else {
          reporterLog().error("Ulmaro pairing report was refused with response code %ld", answer.statusCode);
        }
        if (completion) completion(accepted ? ZRUlmaroUploadOutcome::Sent : ZRUlmaroUploadOutcome::Refused,
                                   answer.statusCode);
      });
}

}  // namespace quellind
