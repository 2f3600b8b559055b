// A source of rows that several lists can show: a data source loads its rows once,
// keeps them, and tells the lists that observe it when they change.
//
// There is one instance per class, made on first use; a host names the class in
// PSDataSourceClassKey and gets the instance with sharedInstanceForClassName, which makes
// it through the class registry (registered for the PSSpecifierDataSource role).
// Observers are held weakly; an observer that is gone is skipped. Changes are reported
// on the calling thread: the host's lists use it on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/PSSpecifier.h"

namespace platform::settings {

class PSSpecifierDataSource;

class PSSpecifierDataSourceObserver {
 public:
  virtual ~PSSpecifierDataSourceObserver() = default;
  // The whole list changed.
  virtual void dataSourceDidReload(PSSpecifierDataSource& source) = 0;
  // Only these rows changed, inside one batch.
  virtual void dataSourceDidUpdateSpecifiers(PSSpecifierDataSource& source, const PSSpecifierArray& specifiers) = 0;
};

class PSSpecifierDataSource : public PSSpecifierTarget, public std::enable_shared_from_this<PSSpecifierDataSource> {
 public:
  // The one instance of a class registered under the name; null for an unknown name.
  static std::shared_ptr<PSSpecifierDataSource> sharedInstanceForClassName(std::string_view name);
  template <class T>
  static std::shared_ptr<T> sharedInstance() {
    static std::shared_ptr<T> instance = std::make_shared<T>();
    return instance;
  }

  // Loaded on first use, then kept.
  const PSSpecifierArray& specifiers();
  bool areSpecifiersLoaded() const { return loaded_; }
  // Loads afresh and tells every observer.
  void reloadSpecifiers();
  std::shared_ptr<PSSpecifier> specifierForID(std::string_view identifier);

  // Runs the block; the rows it marks with reloadSpecifierWithID reach observers in one
  // batch afterwards. Outside a batch a marked row is reported at once.
  void performUpdates(const std::function<void()>& block);
  void reloadSpecifierWithID(std::string_view identifier);

  // The specifier is the row the observing list was opened from (may be null). Adding an
  // observer twice keeps one.
  void addObserver(const std::shared_ptr<PSSpecifierDataSourceObserver>& observer,
                   const std::shared_ptr<PSSpecifier>& specifier);
  void removeObserver(const PSSpecifierDataSourceObserver& observer);

 protected:
  // What a subclass answers: the rows, built when first asked and on every reload.
  virtual PSSpecifierArray loadSpecifiers() { return {}; }
  // A new observer attached for a row; where a subclass starts remote queries.
  virtual void specifiersForSpecifier(const std::shared_ptr<PSSpecifier>&, PSSpecifierDataSourceObserver&) {}

 private:
  std::vector<std::shared_ptr<PSSpecifierDataSourceObserver>> liveObservers();

  PSSpecifierArray specifiers_;
  bool loaded_ = false;
  int batchDepth_ = 0;
  PSSpecifierArray pending_;
  std::vector<std::weak_ptr<PSSpecifierDataSourceObserver>> observers_;
};

}  // namespace platform::settings
