/*
 * Turns complication templates and sample data into keyed archives and back, checking on the way
 * in what the constructors and setters accept unchecked. The family name table decides which
 * family numbers a read admits. A client's sample data keeps two members in step: the ordered list
 * of supported families, and a map holding a template for those that have one. Writing stores
 * both; reading restores the list first, because each template is then checked against it. A
 * reader that meets bad input marks the coder as failed and returns null.
 */
#include "platform/watchface/ZTKComplication.h"

#include <algorithm>
#include <cstdlib>

#include "platform/watchface/ZTKFace.h"

namespace platform::watchface {
namespace {

// Shares kZTKErrorDomain with the codes of ZTKErrorCode in ZTKFace.h, where 1 and 3 are taken, so
// a new code must differ from those as well.
constexpr std::int64_t kZTKErrorInvalidComplication = 2;
// A client has one template per family; more than there are families is no sample data.
constexpr std::size_t kMaxFamilies = 16;

const std::map<std::int64_t, std::string>& familyNames() {
  // Allocated once and never destroyed, so the reference stays valid while the process shuts down.
  // The numbers have a gap: 5 is no family, and a lookup of it finds nothing.
  static const auto* names = new std::map<std::int64_t, std::string>{
      {0, "small-square"}, {1, "large-square"}, {2, "small-strip"},  {3, "large-strip"},
      {4, "small-circle"}, {6, "flat-strip"},   {7, "extra-large"},  {8, "corner"},
      {9, "bezel"},        {10, "circle"},      {11, "rectangle"},   {12, "extra-large-circle"}};
  return *names;
}

bool plainFields(const Dictionary& fields) {
  // An empty dictionary passes. A nested list or dictionary fails, so a template stays one level
  // deep.
  for (const auto& [key, value] : fields) {
    if (!value.isString() && !value.isNumber()) return false;
  }
  return true;
}

Error invalid(std::string why) { return Error::withDescription(kZTKErrorDomain, kZTKErrorInvalidComplication, std::move(why)); }

}  // namespace

std::optional<std::string> HVKStringForComplicationFamily(std::int64_t family) {
  auto it = familyNames().find(family);
  if (it == familyNames().end()) return std::nullopt;
  return it->second;
}

void HVKComplicationTemplate::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeString("kind", kind);
  coder.encodeValue("fields", Value(fields));
}

std::shared_ptr<HVKComplicationTemplate> HVKComplicationTemplate::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto kind = coder.decodeStringForKey("kind");
  Value fields = coder.decodeValueForKey("fields");
  // Null fields are let through and become an empty dictionary below; a value of another type is
  // an error. The kind has no such default.
  if (!kind || kind->empty() || (!fields.isNull() && !fields.isDictionary())) {
    coder.failWithError(invalid("a complication template without a kind or with fields that are no dictionary"));
    return nullptr;
  }
  auto made = std::make_shared<HVKComplicationTemplate>(*kind, fields.isDictionary() ? *fields.asDictionary() : Dictionary{});
  // The constructor takes any dictionary, so the rule about field types is enforced here, on the
  // finished object.
  if (!plainFields(made->fields)) {
    coder.failWithError(invalid("a complication template field that is neither text nor a number"));
    return nullptr;
  }
  return made;
}

std::string HVKComplicationTemplate::description() const {
  std::string text = kind + "{";
  bool first = true;
  for (const auto& [key, value] : fields) {
    text += (first ? "" : ",") + key + "=" + (value.isString() ? value.stringValue() : value.description());
    first = false;
  }
  return text + "}";
}

Result<Data> HVKComplicationTemplate::archived() const { return archive::KeyedArchiver::archivedData(*this); }

Result<std::shared_ptr<HVKComplicationTemplate>> HVKComplicationTemplate::fromArchive(const Data& data) {
  return archive::KeyedUnarchiver::unarchiveObjectOfClass<HVKComplicationTemplate>(data);
}

std::shared_ptr<const HVKComplicationTemplate> ZTKComplicationSampleData::templateForFamily(std::int64_t family) const {
  // Null covers two cases: a family that is not supported, and a supported one without a template.
  // supportedFamilies() tells them apart.
  auto it = templates_.find(family);
  return it == templates_.end() ? nullptr : it->second;
}

void ZTKComplicationSampleData::setTemplate(std::shared_ptr<const HVKComplicationTemplate> sample, std::int64_t family) {
  // The family is listed even when the sample is null, which initWithCoder uses to restore the
  // list. On empty data, setTemplate(nullptr, 8) gives the families {8} and no template, described
  // as "corner:none". The search keeps a family from being listed twice.
  if (std::find(families_.begin(), families_.end(), family) == families_.end()) families_.push_back(family);
  if (sample) templates_[family] = std::move(sample);
  else templates_.erase(family);
}

void ZTKComplicationSampleData::encodeWithCoder(archive::KeyedArchiver& coder) const {
  // The list is written apart from the templates, since a supported family without a template
  // would otherwise be lost and the order with it.
  Array families;
  for (std::int64_t f : families_) families.push_back(Value(f));
  coder.encodeValue("families", Value(std::move(families)));
  std::map<std::string, std::shared_ptr<const HVKComplicationTemplate>> byName;
  // The archived dictionary has text keys, so family 8 is stored under "8" and parsed back when
  // read.
  for (const auto& [family, sample] : templates_) byName.emplace(std::to_string(family), sample);
  coder.encodeDictionaryOfObjects("templates", byName);
}

std::shared_ptr<ZTKComplicationSampleData> ZTKComplicationSampleData::initWithCoder(archive::KeyedUnarchiver& coder) {
  Value families = coder.decodeValueForKey("families");
  if (!families.isArray() || families.asArray()->size() > kMaxFamilies) {
    coder.failWithError(invalid("complication sample data without a list of families"));
    return nullptr;
  }
  auto made = std::make_shared<ZTKComplicationSampleData>();
  for (const Value& f : *families.asArray()) {
    if (!f.isInteger() || !HVKStringForComplicationFamily(f.int64Value())) {
      coder.failWithError(invalid("complication sample data of a family this library does not know: " + f.description()));
      return nullptr;
    }
    // A family repeated in the archive collapses to one entry here.
    made->setTemplate(nullptr, f.int64Value());
  }
  auto templates = coder.decodeDictionaryOfObjectsOfClasses<HVKComplicationTemplate>(
      "templates", archive::ClassSet::of<HVKComplicationTemplate>());
  // Tells a failed decode from an archive that merely has no templates; the latter still gives
  // valid sample data.
  if (coder.hasFailed()) return nullptr;
  if (templates) {
    for (auto& [name, sample] : *templates) {
      char* end = nullptr;
      const long long family = std::strtoll(name.c_str(), &end, 10);
      // The whole name must be a number: "8x" stops at the x and is refused. An empty name needs
      // its own test, because strtoll gives 0 with the end already at the terminator, which would
      // pass for family 0.
      if (name.empty() || *end != '\0' ||
          std::find(made->families_.begin(), made->families_.end(), family) == made->families_.end()) {
        coder.failWithError(invalid("a complication template for a family the sample data does not list: " + name));
        return nullptr;
      }
      made->templates_[family] = sample;
    }
  }
  return made;
}

std::string ZTKComplicationSampleData::description() const {
  std::string text;
  for (std::int64_t f : families_) {
    auto sample = templateForFamily(f);
    // The constructor and setTemplate take any number, so a family without a name is shown by its
    // number, as in "5:none".
    text += (text.empty() ? "" : ",") + HVKStringForComplicationFamily(f).value_or(std::to_string(f)) + ":" +
            (sample ? sample->description() : std::string("none"));
  }
  return text;
}

Result<Data> ZTKComplicationSampleData::archived() const { return archive::KeyedArchiver::archivedData(*this); }

Result<std::shared_ptr<ZTKComplicationSampleData>> ZTKComplicationSampleData::fromArchive(const Data& data) {
  // Both classes are admitted because the templates are objects nested inside the sample data.
  return archive::KeyedUnarchiver::unarchiveObject<ZTKComplicationSampleData>(
      data, archive::ClassSet::of<ZTKComplicationSampleData, HVKComplicationTemplate>());
}

}  // namespace platform::watchface
