// What the pairing-activity tests share: the certificates they make (once per program, key
// generation is slow under the sanitizers), a file writer, and the request metric records
// as the reading tool finds them in the records file.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/core/pairing-activity/ZRUlmaroPairingReporter.h"
#include "daemons/registry/core/reports/OWDVeskRegistryRequestReport.h"
#include "platform/metrics/Metrics.h"
#include "platform/testing/HttpsServer.h"

namespace quellind::testing {

using platform::testing::HttpsServer;
using platform::testing::TestCertificate;

// The loopback test server's certificate, also its own trust anchor: an extended-validation
// one, as the device-services server's is.
inline const TestCertificate& loopbackCertificate() {
  static const TestCertificate certificate =
      TestCertificate::selfSigned("IP:127.0.0.1", /*rsa=*/false, kZRExtendedValidationPolicy);
  return certificate;
}
// The phone's device identity.
inline const TestCertificate& phoneIdentity() {
  static const TestCertificate certificate = TestCertificate::selfSigned("DNS:phone.sample", /*rsa=*/true);
  return certificate;
}

inline void writeTextFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

inline std::vector<std::shared_ptr<OWDVeskRegistryRequestReport>> requestMetrics() {
  std::vector<std::shared_ptr<OWDVeskRegistryRequestReport>> out;
  for (const auto& line : platform::metrics::readRecordsFile()) {
    const auto bytes = platform::metrics::metricRecordBytes(line);
    if (!bytes || line["key"].stringValue() != "OWDVeskRegistryRequestReport") continue;
    out.push_back(platform::protobuf::Codable::initWithData<OWDVeskRegistryRequestReport>(*bytes));
  }
  return out;
}

}  // namespace quellind::testing
