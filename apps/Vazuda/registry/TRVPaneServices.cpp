#include "apps/Vazuda/registry/TRVPaneServices.h"

#include <memory>

namespace vazuda {

namespace {

std::shared_ptr<platform::ui::UIViewController> parentOf(const platform::settings::PSController* controller) {
  return controller ? controller->parentController() : nullptr;
}

}  // namespace

TRVAppServices TRVAppServicesForPane(const platform::ui::UIViewController* pane) {
  std::shared_ptr<platform::ui::UIViewController> held;
  // A chain of parents is short; the bound only keeps a mistaken loop from hanging the app.
  for (int depth = 0; pane && depth < 64; ++depth) {
    if (const auto* source = dynamic_cast<const TRVAppServicesSource*>(pane)) return source->appServices();
    held = parentOf(dynamic_cast<const platform::settings::PSController*>(pane));
    pane = held.get();
  }
  return {};
}

TRVAppServices TRVServicedPane::appServices() const {
  if (handed_) return services_;
  auto parent = parentOf(dynamic_cast<const platform::settings::PSController*>(this));
  return TRVAppServicesForPane(parent.get());
}

}  // namespace vazuda
