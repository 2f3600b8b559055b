// How a settings pane finds the app's services. The root list is handed them by the app; a
// pane that a list makes from a row's class name (About, Reset, Software Update...) is made
// with none, so it takes those of the nearest list up its chain of parents that has them. A
// pane shown outside that chain (the set-up flow's update pane) is handed its own.
#pragma once

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "platform/settings/list/PSController.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

// A screen that hands its services on to the panes opened from it.
class TRVAppServicesSource {
 public:
  virtual ~TRVAppServicesSource() = default;
  virtual TRVAppServices appServices() const = 0;
};

// The services of `pane` itself when it is a source, else of the nearest of its parents
// that is; none when no parent is.
TRVAppServices TRVAppServicesForPane(const platform::ui::UIViewController* pane);

// A pane's own services where it was handed them, else its parents'.
class TRVServicedPane : public TRVAppServicesSource {
 public:
  void setAppServices(TRVAppServices services) { services_ = std::move(services); handed_ = true; }
  TRVAppServices appServices() const override;

 private:
  TRVAppServices services_;
  bool handed_ = false;
};

}  // namespace vazuda
