// carrier-sim's modem, the metric side of the baseband: the configuration it holds, the
// commands it answers (add and clear the configuration, query one metric) and the scenario
// of metric payloads it plays while a configuration is installed, one round a second.
// The payloads are encoded by libprotobuf from apps/Morquist/records/proto.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace carriersim {

struct MetricPayload {
  std::int64_t metricID;
  std::string bytes;
};

// The scenario's round r: an LTE serving cell, RRC state changes, neighbours that come and
// go, carrier aggregation on and off, the GSM and UMTS layers' cells, configurations,
// measurements and neighbours, and the mobility-management layer handing the phone over
// from LTE to UMTS, to GSM and back (two rounds each) with its contexts, GUTI, tracking
// areas, reject causes and two bearers. Each report is stamped `now` (milliseconds since
// 1970), the modem's clock when it measured; without one, a fixed invented clock a second a round.
std::vector<MetricPayload> scenarioRound(int round, std::optional<std::uint64_t> now = std::nullopt);
// The SIM's elementary files, the answer to the SIM-files query.
MetricPayload simFiles(int round, std::optional<std::uint64_t> now = std::nullopt);
// What a faulty modem sends: "unknown-enum" (GMM values no table names), "unknown-mm",
// "bearer-count" (7 beside two bearers), "empty-guti", "negative-unsigned" (a ten-byte -1
// as the TMSI) and "ipv4-16" (sixteen address bytes typed IPv4); none for another kind.
std::optional<MetricPayload> hostilePayload(const std::string& kind, std::optional<std::uint64_t> now = std::nullopt);
// A valid payload of the scenario for a metric ID (round 0), empty for an ID it has none of.
std::string scenarioPayload(std::int64_t metricID, std::optional<std::uint64_t> now = std::nullopt);

}  // namespace carriersim
