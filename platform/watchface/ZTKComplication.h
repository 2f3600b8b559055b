// Remote complications: the sample template another app gives for one complication family,
// and a client's templates together as its sample data. Both travel and are kept as
// keyed archives whose readers admit only these classes.
//
// A family is a number; only the families this library names are taken anywhere (the
// name becomes a folder name in the daemon's store).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::watchface {

// The text name of a family, or none for a number this library does not know.
std::optional<std::string> HVKStringForComplicationFamily(std::int64_t family);

// One family's sample: a template kind (e.g. "SimpleText") and its text or number fields.
class HVKComplicationTemplate : public archive::Codable {
 public:
  static constexpr const char* kClassName = "HVKComplicationTemplate";
  HVKComplicationTemplate() = default;
  HVKComplicationTemplate(std::string kind, Dictionary fields) : kind(std::move(kind)), fields(std::move(fields)) {}
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<HVKComplicationTemplate> initWithCoder(archive::KeyedUnarchiver& coder);

  std::string kind;
  Dictionary fields;  // strings and numbers only
  bool operator==(const HVKComplicationTemplate& other) const { return kind == other.kind && fields == other.fields; }
  std::string description() const;  // "SimpleText{text=Tide 3m}"

  Result<Data> archived() const;
  // Only this class is admitted; fields that are not strings or numbers fail the read.
  static Result<std::shared_ptr<HVKComplicationTemplate>> fromArchive(const Data& data);
};

// A client's templates, one per supported family.
class ZTKComplicationSampleData : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZTKComplicationSampleData";
  ZTKComplicationSampleData() = default;
  explicit ZTKComplicationSampleData(std::vector<std::int64_t> supportedFamilies)
      : families_(std::move(supportedFamilies)) {}
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZTKComplicationSampleData> initWithCoder(archive::KeyedUnarchiver& coder);

  const std::vector<std::int64_t>& supportedFamilies() const { return families_; }
  std::shared_ptr<const HVKComplicationTemplate> templateForFamily(std::int64_t family) const;
  // Adds the family to the supported ones when it is new.
  void setTemplate(std::shared_ptr<const HVKComplicationTemplate> sample, std::int64_t family);
  std::string description() const;  // "small-square:SimpleText{...},corner:none"

  Result<Data> archived() const;
  // Admits this class and templates only; a family this library does not know fails the read.
  static Result<std::shared_ptr<ZTKComplicationSampleData>> fromArchive(const Data& data);

 private:
  std::vector<std::int64_t> families_;
  std::map<std::int64_t, std::shared_ptr<const HVKComplicationTemplate>> templates_;
};

}  // namespace platform::watchface
