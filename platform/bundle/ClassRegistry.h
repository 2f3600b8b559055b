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
#include <type_traits>
#include <vector>

namespace platform::bundle {

class Factory {
 public:
  explicit Factory(std::string className) : className_(std::move(className)) {}

  const std::string& className() const { return className_; }

  // A maker for a role; its arguments are taken by value.
  template <class Base, class... Args>
  void add(std::type_identity_t<std::function<std::shared_ptr<Base>(Args...)>> make) {
    makers_.emplace_back(std::move(make));
  }

  // An object of the class as a Base, made with the arguments (their decayed types must
  // be the maker's); empty when the class has no such maker.
  template <class Base, class... Args>
  std::shared_ptr<Base> create(Args&&... args) const {
    if (const auto* make = maker<Base, std::decay_t<Args>...>()) return (*make)(std::forward<Args>(args)...);
    return nullptr;
  }

  template <class Base, class... Args>
  bool makes() const {
    return maker<Base, Args...>() != nullptr;
  }

 private:
  template <class Base, class... Args>
  const std::function<std::shared_ptr<Base>(Args...)>* maker() const {
    for (const std::any& maker : makers_) {
      if (const auto* make = std::any_cast<std::function<std::shared_ptr<Base>(Args...)>>(&maker)) return make;
    }
    return nullptr;
  }

 public:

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

  // `Concrete` made with make_shared from the arguments, for one role.
  template <class Concrete, class Base, class... Args>
  const Factory& registerClassWithArguments(std::string name) {
    return registerClass<Base, Args...>(std::move(name), [](Args... args) -> std::shared_ptr<Base> {
      return std::make_shared<Concrete>(std::move(args)...);
    });
  }

  // A class whose maker decides what it makes.
  template <class Base, class... Args>
  const Factory& registerClass(std::string name, std::type_identity_t<std::function<std::shared_ptr<Base>(Args...)>> make) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = factories_.try_emplace(name, nullptr);
    if (inserted) {
      auto factory = std::make_unique<Factory>(std::move(name));
      factory->add<Base, Args...>(std::move(make));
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

  template <class Base, class... Args>
  std::shared_ptr<Base> create(std::string_view name, Args&&... args) const {
    const Factory* factory = factoryForClass(name);
    return factory ? factory->create<Base>(std::forward<Args>(args)...) : nullptr;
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
