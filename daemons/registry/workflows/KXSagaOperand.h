// Operands: the named inputs and outputs of routing-slip entries.
//
// A builder gives an entry constant operands (a string, a UUID, a number, a collection
// diff) and dynamic ones that stand for an operand of another entry of the same slip, so a
// later step reads what an earlier step published without the builder knowing it in
// advance. A dynamic operand holds no copy: it looks the value up each time it is asked, so
// it sees a value published after the slip was built, and its absence after a rollback
// removed it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/Archive.h"
#include "platform/base/Value.h"
#include "platform/registry/Diffs.h"

namespace quellind::workflows {

class KXRoutingSlip;

using KXDiffPtr = std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>;

// What an operand stands for: nothing, a string, a UUID, a number (booleans as numbers)
// or a collection diff.
using KXOperandValue = std::variant<std::monostate, std::string, platform::Uuid, platform::Value, KXDiffPtr>;

// How many dynamic operands a lookup follows before it gives up. Builders never chain
// more than one; the bound keeps a damaged or hostile archive with a cycle from
// recursing without end at every daemon start.
inline constexpr int kKXMaxOperandLookupDepth = 16;

class KXSagaOperand : public platform::archive::Codable {
 public:
  KXOperandValue value() const { return valueAtDepth(0); }
  virtual KXOperandValue valueAtDepth(int depth) const = 0;
  virtual std::shared_ptr<KXRoutingSlip> routingSlip() const { return nullptr; }
  virtual void setRoutingSlip(const std::weak_ptr<KXRoutingSlip>& slip) { (void)slip; }
  virtual std::string description() const = 0;
};
using KXSagaOperandPtr = std::shared_ptr<KXSagaOperand>;

// The classes an entry's operand dictionary may hold when read back: exactly the five
// operand kinds.
const platform::archive::ClassSet& KXSagaOperandClasses();

// The text of a value as descriptions show it ("(null)" for nothing).
std::string KXOperandValueDescription(const KXOperandValue& value);

class KXSagaOperandString final : public KXSagaOperand {
 public:
  static constexpr const char* kClassName = "KXSagaOperandString";
  explicit KXSagaOperandString(std::string string) : string_(std::move(string)) {}
  const std::string& string() const { return string_; }
  KXOperandValue valueAtDepth(int) const override { return string_; }
  std::string description() const override;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<KXSagaOperandString> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  std::string string_;
};

class KXSagaOperandUUID final : public KXSagaOperand {
 public:
  static constexpr const char* kClassName = "KXSagaOperandUUID";
  explicit KXSagaOperandUUID(platform::Uuid uuid) : uuid_(uuid) {}
  const platform::Uuid& uuid() const { return uuid_; }
  KXOperandValue valueAtDepth(int) const override { return uuid_; }
  std::string description() const override;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<KXSagaOperandUUID> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  platform::Uuid uuid_;
};

class KXSagaOperandNumber final : public KXSagaOperand {
 public:
  static constexpr const char* kClassName = "KXSagaOperandNumber";
  // A number or a boolean; anything else is stored as 0.
  explicit KXSagaOperandNumber(platform::Value number);
  const platform::Value& number() const { return number_; }
  KXOperandValue valueAtDepth(int) const override { return number_; }
  std::string description() const override;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<KXSagaOperandNumber> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  platform::Value number_;
};

class KXSagaOperandDiff final : public KXSagaOperand {
 public:
  static constexpr const char* kClassName = "KXSagaOperandDiff";
  explicit KXSagaOperandDiff(KXDiffPtr diff) : diff_(std::move(diff)) {}
  const KXDiffPtr& diff() const { return diff_; }
  KXOperandValue valueAtDepth(int) const override { return diff_; }
  std::string description() const override;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<KXSagaOperandDiff> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  KXDiffPtr diff_;
};

class KXSagaOperandDynamic final : public KXSagaOperand {
 public:
  static constexpr const char* kClassName = "KXSagaOperandDynamic";
  KXSagaOperandDynamic(std::string entryName, std::string operandName)
      : entryName_(std::move(entryName)), operandName_(std::move(operandName)) {}
  const std::string& entryName() const { return entryName_; }
  const std::string& operandName() const { return operandName_; }
  // Nothing when the slip, the entry or the operand is missing, or the chain of dynamic
  // operands is deeper than kKXMaxOperandLookupDepth (logged).
  KXOperandValue valueAtDepth(int depth) const override;
  std::shared_ptr<KXRoutingSlip> routingSlip() const override { return slip_.lock(); }
  void setRoutingSlip(const std::weak_ptr<KXRoutingSlip>& slip) override { slip_ = slip; }
  std::string description() const override;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<KXSagaOperandDynamic> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  std::string entryName_;
  std::string operandName_;
  std::weak_ptr<KXRoutingSlip> slip_;
};

}  // namespace quellind::workflows
