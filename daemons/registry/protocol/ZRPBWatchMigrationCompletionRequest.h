// The migration completion message of the class-D link.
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

// Completion of a migration; the phone sends status 0.
class ZRPBWatchMigrationCompletionRequest final : public platform::protobuf::CodableRequest {
 public:
  // optional int32 status = 1
  std::int32_t status() const { return status_.value(); }
  void setStatus(std::int32_t value) { status_.set(value); }
  bool hasStatus() const { return status_.has(); }
  void setHasStatus(bool has) { status_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  platform::protobuf::OptionalField<std::int32_t> status_;
};

}  // namespace registry::protocol
