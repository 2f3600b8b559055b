/*
 * Builds, prints and archives the operands held by routing-slip entries. Four kinds carry a
 * constant and answer it at any depth; the dynamic kind goes through its slip to an operand of
 * another entry, counting the depth on the way. Each kind writes its fields under fixed keys, and
 * its initWithCoder reads the same keys back, with a default for a missing string or UUID.
 */
#include "daemons/registry/workflows/KXSagaOperand.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/workflows/KXRoutingSlip.h"

namespace quellind::workflows {

namespace archive = platform::archive;

const archive::ClassSet& KXSagaOperandClasses() {
  // Beside the five operand kinds the set admits the diff classes, because an archived
  // KXSagaOperandDiff has a diff object nested in it.
  static const archive::ClassSet classes = [] {
    auto set = archive::ClassSet::of<KXSagaOperandString, KXSagaOperandUUID, KXSagaOperandNumber, KXSagaOperandDiff,
                                      KXSagaOperandDynamic>();
    set.add(platform::registry::ZRDiffClasses());
    return set;
  }();
  return classes;
}

std::string KXOperandValueDescription(const KXOperandValue& value) {
  // Every alternative of KXOperandValue needs a call here. A null diff and an empty value both
  // print "(null)", as would a string of that text, so don't test the result for absence.
  struct Describe {
    std::string operator()(std::monostate) const { return "(null)"; }
    std::string operator()(const std::string& string) const { return string; }
    std::string operator()(const platform::Uuid& uuid) const { return uuid.string(); }
    std::string operator()(const platform::Value& number) const { return platform::log::formatMessage(platform::log::Privacy::Show, "%@", number); }
    std::string operator()(const KXDiffPtr& diff) const { return diff ? diff->description() : "(null)"; }
  };
  return std::visit(Describe{}, value);
}

std::string KXSagaOperandString::description() const { return std::string(kClassName) + ": " + string_; }

void KXSagaOperandString::encodeWithCoder(archive::KeyedArchiver& coder) const { coder.encodeString("string", string_); }

std::shared_ptr<KXSagaOperandString> KXSagaOperandString::initWithCoder(archive::KeyedUnarchiver& coder) {
  return std::make_shared<KXSagaOperandString>(coder.decodeStringForKey("string").value_or(""));
}

std::string KXSagaOperandUUID::description() const { return std::string(kClassName) + ": " + uuid_.string(); }

void KXSagaOperandUUID::encodeWithCoder(archive::KeyedArchiver& coder) const { coder.encodeUuid("uuid", uuid_); }

std::shared_ptr<KXSagaOperandUUID> KXSagaOperandUUID::initWithCoder(archive::KeyedUnarchiver& coder) {
  return std::make_shared<KXSagaOperandUUID>(coder.decodeUuidForKey("uuid").value_or(platform::Uuid()));
}

// Decoding comes through here too, so an archived value of another type also becomes 0, while true
// stays a boolean.
KXSagaOperandNumber::KXSagaOperandNumber(platform::Value number)
    : number_(number.isNumber() || number.isBool() ? std::move(number) : platform::Value(0)) {}

std::string KXSagaOperandNumber::description() const {
  return std::string(kClassName) + ": " + KXOperandValueDescription(number_);
}

void KXSagaOperandNumber::encodeWithCoder(archive::KeyedArchiver& coder) const { coder.encodeValue("number", number_); }

std::shared_ptr<KXSagaOperandNumber> KXSagaOperandNumber::initWithCoder(archive::KeyedUnarchiver& coder) {
  return std::make_shared<KXSagaOperandNumber>(coder.decodeValueForKey("number"));
}

std::string KXSagaOperandDiff::description() const {
  return std::string(kClassName) + ": " + KXOperandValueDescription(diff_);
}

void KXSagaOperandDiff::encodeWithCoder(archive::KeyedArchiver& coder) const { coder.encodeObject("diff", diff_); }

std::shared_ptr<KXSagaOperandDiff> KXSagaOperandDiff::initWithCoder(archive::KeyedUnarchiver& coder) {
  // A null diff is kept as it is: valueAtDepth then gives a variant holding a null KXDiffPtr, not
  // std::monostate.
  return std::make_shared<KXSagaOperandDiff>(
      coder.decodeObjectOfClasses<platform::registry::ZRDeviceCollectionDiff>("diff", platform::registry::ZRDiffClasses()));
}

KXOperandValue KXSagaOperandDynamic::valueAtDepth(int depth) const {
  // value() starts at 0 and each hop adds one, so depths 0 to 15 are looked up and 16 is refused.
  // The bound holds only while valueOfOperand hands the depth on.
  if (depth >= kKXMaxOperandLookupDepth) {
    ZRClientLog().error("KXSagaOperandDynamic: lookup of %{public}@[%{public}@] deeper than %d, answering none",
                        entryName_, operandName_, kKXMaxOperandLookupDepth);
    return std::monostate{};
  }
  // The locked pointer keeps the slip alive until the nested lookup has returned.
  auto slip = slip_.lock();
  if (!slip) return std::monostate{};
  auto entry = (*slip)[entryName_];
  if (!entry) return std::monostate{};
  return entry->valueOfOperand(operandName_, depth + 1);
}

std::string KXSagaOperandDynamic::description() const {
  // This does a live lookup, so the text can change between calls.
  return std::string(kClassName) + ": " + entryName_ + "[" + operandName_ + "] = " + KXOperandValueDescription(value());
}

void KXSagaOperandDynamic::encodeWithCoder(archive::KeyedArchiver& coder) const {
  // The slip is not archived: a decoded operand answers nothing until setRoutingSlip is called.
  coder.encodeString("entryName", entryName_);
  coder.encodeString("operandName", operandName_);
}

std::shared_ptr<KXSagaOperandDynamic> KXSagaOperandDynamic::initWithCoder(archive::KeyedUnarchiver& coder) {
  return std::make_shared<KXSagaOperandDynamic>(coder.decodeStringForKey("entryName").value_or(""),
                                                coder.decodeStringForKey("operandName").value_or(""));
}

}  // namespace quellind::workflows
