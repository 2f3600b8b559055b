// The ping exchange of the class-D link.
//
// Wire records: field numbers, wire types and labels are a contract with the wrist
// device. ZRPBRecords.h says what every record class offers and guarantees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace registry::protocol {

// A ping; the payload pads it to the requested size.
class ZRPBPingRequest final : public platform::protobuf::CodableRequest {
 public:
  // required int32 responseRVXPriority = 1: messaging priority of the response
  std::int32_t responseRVXPriority() const { return responseRVXPriority_; }
  void setResponseRVXPriority(std::int32_t value) { responseRVXPriority_ = value; }

  // required double timeout = 2: seconds; the time-out of the response
  double timeout() const { return timeout_; }
  void setTimeout(double value) { timeout_ = value; }

  // required int32 pingType = 3
  std::int32_t pingType() const { return pingType_; }
  void setPingType(std::int32_t value) { pingType_ = value; }

  // optional bytes payload = 4: random filler
  const std::optional<platform::Data>& payload() const { return payload_; }
  void setPayload(std::optional<platform::Data> value) { payload_ = std::move(value); }
  bool hasPayload() const { return payload_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::int32_t responseRVXPriority_{};
  double timeout_{};
  std::int32_t pingType_{};
  std::optional<platform::Data> payload_;
};

// The answer to a ping, as long as the request.
class ZRPBPingResponse final : public platform::protobuf::Codable {
 public:
  // required double responseDate = 1: the answerer's clock, seconds since the reference date
  double responseDate() const { return responseDate_; }
  void setResponseDate(double value) { responseDate_ = value; }

  // optional bytes payload = 2: random filler
  const std::optional<platform::Data>& payload() const { return payload_; }
  void setPayload(std::optional<platform::Data> value) { payload_ = std::move(value); }
  bool hasPayload() const { return payload_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  double responseDate_{};
  std::optional<platform::Data> payload_;
};

}  // namespace registry::protocol
