// The fitness library's cache of the user's wheelchair use, over the health store's
// characteristics ("wheelchairUse" 2 is yes). It asks the store when made and again on
// refresh(); while no answer has come, or when the store cannot be read, the user is taken
// for no wheelchair user. Observers hear a change of the answer on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace platform::health {

class SMHealthStore;

class FIWheelchairUseCharacteristicCache : public std::enable_shared_from_this<FIWheelchairUseCharacteristicCache> {
 public:
  using Observer = std::function<void(bool wheelchairUser)>;
  static std::shared_ptr<FIWheelchairUseCharacteristicCache> create(std::shared_ptr<SMHealthStore> store);

  bool isWheelchairUser() const { return wheelchairUser_; }
  void addObserver(Observer observer) { observers_.push_back(std::move(observer)); }
  void refresh();

  struct Private {};
  FIWheelchairUseCharacteristicCache(Private, std::shared_ptr<SMHealthStore> store) : store_(std::move(store)) {}

 private:
  std::shared_ptr<SMHealthStore> store_;
  bool wheelchairUser_ = false;  // main queue
  std::vector<Observer> observers_;
};

}  // namespace platform::health
