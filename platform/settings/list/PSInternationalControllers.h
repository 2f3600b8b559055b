// The language and region list bases. Both build one radio group from what their
// selector reports, with the current choice checked.
//
// The language list shows the preferred languages the system offers first, in order of
// preference, then the other offered languages by name; each row is titled by the
// language's name in that language. A choice is held (setLanguage) until commit().
//
// The region list shows every region by its name in the device's language, sorted by
// name; a choice is set at once (setLocaleFromRegionCode).
#pragma once

#include <optional>
#include <string>

#include "platform/settings/PSInternational.h"
#include "platform/settings/list/PSListController.h"

namespace platform::settings {

class PSInternationalLanguageController : public PSListController {
 public:
  explicit PSInternationalLanguageController(PSLanguageSelector& selector = PSLanguageSelector::shared())
      : selector_(selector) {}
  std::string className() const override { return "PSInternationalLanguageController"; }

  // The chosen language, held until commit.
  virtual void setLanguage(const Value& language, PSSpecifier& specifier);
  const std::optional<std::string>& pendingLanguage() const { return pending_; }
  // Makes the held choice the device's first language; nothing held, nothing done.
  virtual Status commit();

 protected:
  PSSpecifierArray loadSpecifiers() override;

 private:
  PSLanguageSelector& selector_;
  std::optional<std::string> pending_;
};

class PSLocaleController : public PSListController {
 public:
  explicit PSLocaleController(PSLocaleSelector& selector = PSLocaleSelector::shared()) : selector_(selector) {}
  std::string className() const override { return "PSLocaleController"; }

 protected:
  PSSpecifierArray loadSpecifiers() override;

 private:
  PSLocaleSelector& selector_;
};

}  // namespace platform::settings
