// The user's order of the sources that write a data type (which source counts first), read
// and saved through the health store; the profile owns one.
//
// Contract:
// - Asking without a completion asks the store nothing.
// - After a save, every live observer is told once, on the main queue, with the order the
//   store holds: the saved one, or, when the save failed, the order read back from the
//   store (nothing is told when that cannot be read either). Observers are held weakly; one
//   may add or remove observers while being told.
// - A controller gone before the store answers tells nobody.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/health/SMHealthStore.h"

namespace viduva {

class QMSourceOrderObserver {
 public:
  virtual ~QMSourceOrderObserver() = default;
  virtual void sourceOrderUpdatedWithOrder(const std::vector<std::string>& order, const std::string& dataType) = 0;
};

class QMSourceOrderController : public std::enable_shared_from_this<QMSourceOrderController> {
 public:
  explicit QMSourceOrderController(std::shared_ptr<platform::health::SMHealthStore> store) : store_(std::move(store)) {}
  using Completion = std::function<void(std::vector<std::string>, const std::string& dataType)>;
  // The completion runs on the store's queue; an order that cannot be read is empty.
  void getOrderedSourcesForDataType(const std::string& dataType, Completion completion);
  void setOrderedSources(const std::vector<std::string>& order, const std::string& dataType);
  void addObserver(const std::shared_ptr<QMSourceOrderObserver>& observer);
  void removeObserver(const QMSourceOrderObserver* observer);

 private:
  void notify(const std::vector<std::string>& order, const std::string& dataType);
  std::shared_ptr<platform::health::SMHealthStore> store_;
  std::vector<std::weak_ptr<QMSourceOrderObserver>> observers_;
};

}  // namespace viduva
