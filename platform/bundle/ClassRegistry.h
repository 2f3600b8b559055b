// Classes by name: how a host makes the detail controllers, cells and data sources that
// property lists and bundles name as strings.
//
// A class is registered under a name with one maker per base it may be asked for: a
// list controller is registered as a UIViewController, a cell as a PSTableCell. A host
// asks for the base of the role it fills (`create<UIViewController>("DockController")`)
// and gets nothing when the name is unknown or the class is not registered for that
// base. A maker may answer an object of any subclass; what the class is called and what
// the object is are separate, as a factory that picks an implementation needs.
//
// The registry is header-only on purpose: a bundle's shared object is handed the host's
// registry and fills it with these inline members, so it needs no symbol of the host to
// register. The first registration of a name stays; a later one is ignored. Every member
// is thread-safe; factories are never removed, so a reference to one stays valid.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bundle {

class Factory {
 public:
  explicit Factory(std::string className) : className_(std::move(className)) {}

  const std::string& className() const { return className_; }

  template <class Base>
  void add(std::function<std::shared_ptr<Base>()> make) {
    makers_.emplace_back(std::move(make));
  }

  // An object of the class as a Base; empty when the class has no maker for Base.
  template <class Base>
  std::shared_ptr<Base> create() const {
    for (const std::any& maker : makers_) {
      if (const auto* make = std::any_cast<std::function<std::shared_ptr<Base>()>>(&maker)) {
        return (*make)();
      }
    }
    return nullptr;
  }

  template <class Base>
  bool makes() const {
    for (const std::any& maker : makers_) {
      if (std::any_cast<std::function<std::shared_ptr<Base>()>>(&maker)) return true;
    }
    return false;
  }

 private:
  std::string className_;
  std::vector<std::any> makers_;
};

class ClassRegistry {
 public:
  // The process's registry. Defined in the library, so every bundle reaches this one
  // through the pointer its entry is handed.
  static ClassRegistry& shared();

  // `Concrete` made with make_shared, registered for each of Bases (at least one).
  template <class Concrete, class... Bases>
  const Factory& registerClass(std::string name) {
    static_assert(sizeof...(Bases) > 0, "name the bases a host may ask for");
    std::lock_guard lock(mutex_);
    auto [it, inserted] = factories_.try_emplace(name, nullptr);
    if (inserted) {
      auto factory = std::make_unique<Factory>(std::move(name));
      (factory->add<Bases>([] { return std::shared_ptr<Bases>(std::make_shared<Concrete>()); }), ...);
      it->second = std::move(factory);
    }
    return *it->second;
  }

  // A class whose maker decides what it makes.
  template <class Base>
  const Factory& registerClass(std::string name, std::function<std::shared_ptr<Base>()> make) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = factories_.try_emplace(name, nullptr);
    if (inserted) {
      auto factory = std::make_unique<Factory>(std::move(name));
      factory->add<Base>(std::move(make));
      it->second = std::move(factory);
    }
    return *it->second;
  }

  const Factory* factoryForClass(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = factories_.find(name);
    return it == factories_.end() ? nullptr : it->second.get();
  }
  bool hasClass(std::string_view name) const { return factoryForClass(name) != nullptr; }

  template <class Base>
  std::shared_ptr<Base> create(std::string_view name) const {
    const Factory* factory = factoryForClass(name);
    return factory ? factory->create<Base>() : nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Factory>, std::less<>> factories_;
};

// What a bundle's shared object exports, with C linkage, under kBundleEntrySymbol:
//
//   extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* r) {
//     r->registerClass<DockCell, PSTableCell>("DockCell");
//     return &r->registerClass<DockController, UIViewController>("DockController");
//   }
//
// It registers the bundle's classes in the registry it is handed and answers its
// principal class's factory (null: the bundle has none).
inline constexpr const char* kBundleEntrySymbol = "PlatformBundleMain";
using BundleEntry = const Factory* (*)(ClassRegistry* registry);

}  // namespace platform::bundle
