// metrics-read [--kind KIND] [--key KEY]
//
// Prints the records of the metrics file under the device root (DEVICE_ROOT), one line
// each, oldest first: kind, key, value where there is one, then the payload as JSON. A
// metric record prints its identifier in hexadecimal and its fields, not its wire bytes.
// Lines that do not decode are left out.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/base/Json.h"
#include "platform/metrics/Metrics.h"

namespace {

int usage() {
  std::cerr << "usage: metrics-read [--kind scalarSet|scalarAdd|distribution|event|powerLog|metric] [--key KEY]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind;
  std::string key;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--kind" || argument == "--key") && i + 1 < argc) {
      (argument == "--kind" ? kind : key) = argv[++i];
    } else {
      return usage();
    }
  }
  const auto path = platform::metrics::recordsFile();
  if (!std::filesystem::exists(path)) {
    std::cerr << "metrics-read: no records at " << path.string() << "\n";
    return 1;
  }
  for (const auto& record : platform::metrics::readRecordsFile()) {
    const std::string recordKind = record["kind"].stringValue();
    const std::string recordKey = record["key"].stringValue();
    if ((!kind.empty() && kind != recordKind) || (!key.empty() && key != recordKey)) continue;
    std::string text = recordKind + " " + recordKey;
    platform::Value payload = record["payload"];
    if (recordKind == "metric") {
      char identifier[16];
      std::snprintf(identifier, sizeof identifier, "0x%06llx",
                    static_cast<unsigned long long>(record["value"].int64Value()));
      text += std::string(" ") + identifier;
      payload = payload[platform::metrics::kMetricFieldsKey];
    } else if (!record["value"].isNull()) {
      text += " " + std::to_string(record["value"].int64Value());
    } else if (!record["sample"].isNull()) {
      text += " " + std::to_string(record["sample"].doubleValue());
    }
    if (!payload.isNull()) {
      auto json = platform::json::encode(payload);
      if (json.ok()) text += " " + json.value();
    }
    std::cout << text << "\n";
  }
  return 0;
}
