// What the record and store tests share: payloads written as hex, the two independent
// readings of a record's bytes (libprotobuf's parse written back, protoc's raw decoding), the
// check of a pinned payload, and a metric store of its own on UTC that is handed reports.
#pragma once

#include <gtest/gtest.h>
#include <google/protobuf/message.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "apps/Morquist/metrics/MetricValidator.h"
#include "apps/Morquist/records/CellularRecord.h"

namespace morquist::testing {

using platform::Data;
using platform::Dictionary;
using platform::Value;

inline Data bytesOf(const std::string& s) { return Data(s.begin(), s.end()); }
inline std::string stringOf(const Data& d) { return std::string(d.begin(), d.end()); }

// Hex pairs; spaces between them are for the reader.
inline Data hex(const std::string& text) {
  Data out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// protoc's own reading of bytes, without any .proto.
inline std::string decodeRaw(const Data& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("morquist-raw-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::string out;
  FILE* pipe = ::popen((std::string(PROTOC_PATH) + " --decode_raw < " + path.string() + " 2>&1").c_str(), "r");
  if (pipe) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  return out;
}

// libprotobuf's parse of the bytes as the prototype's message, written back: what a record of
// the same table writes of them. Nothing, and a failure, when libprotobuf refuses the bytes.
inline Data libprotobufRewrite(const google::protobuf::Message& prototype, const Data& bytes) {
  std::unique_ptr<google::protobuf::Message> parsed(prototype.New());
  if (!parsed->ParseFromString(stringOf(bytes))) {
    ADD_FAILURE() << "libprotobuf does not parse the bytes as " << prototype.GetTypeName();
    return {};
  }
  return bytesOf(parsed->SerializeAsString());
}

// A payload and the keys its record shows, spelt as one text.
struct PinnedCase {
  const char* name;
  const records::RecordDescriptor& descriptor;
  Data payload;
  const char* dictionary;
};

// The case's payload read as the descriptor's class shows the case's keys and writes the
// same bytes back; `read`, when given, gets the record for the caller's own checks.
inline void expectPinned(const PinnedCase& c, std::shared_ptr<records::CellularRecord>* read = nullptr) {
  SCOPED_TRACE(c.name);
  auto record = records::CellularRecord::initWithData(c.descriptor, c.payload);
  ASSERT_TRUE(record);
  EXPECT_EQ(Value(record->dictionaryRepresentation()).description(), c.dictionary);
  EXPECT_EQ(record->data(), c.payload);
  if (read) *read = record;
}

// A store without a baseband client, its log lines kept in `out`, dates shown in UTC.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    store = MetricValidator::create(nullptr, &out);
  }
  // The report as the baseband client hands it on.
  void deliver(std::int64_t id, const std::string& payload) {
    Dictionary d;
    d.set("kKeyMetricID", Value(id));
    d.set("kKeyPayload", Value(bytesOf(payload)));
    store->metricsDidUpdate(d);
  }
  std::shared_ptr<MetricValidator> store;
  std::ostringstream out;
};

}  // namespace morquist::testing
