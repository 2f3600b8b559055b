/*
 * Registers the groups of set-up pages through one entry point that may be called repeatedly.
 */
#include "apps/Vazuda/setup/pages/TRVPostExchangePages.h"

#include <mutex>

#include "apps/Vazuda/setup/pages/TRVDevicePages.h"
#include "apps/Vazuda/setup/pages/TRVHealthPages.h"
#include "apps/Vazuda/setup/pages/TRVOptinPages.h"
#include "apps/Vazuda/setup/pages/TRVPasscodePages.h"
#include "apps/Vazuda/setup/pages/TRVPaymentPages.h"

namespace vazuda {

void TRVRegisterPostExchangePages() {
  // A concurrent caller waits here until the first has finished, so on return the registrations
  // have been made, and made once.
  static std::once_flag once;
  std::call_once(once, [] {
    TRVRegisterOptinPages();
    TRVRegisterPasscodePages();
    TRVRegisterHealthPages();
    TRVRegisterPaymentPages();
    TRVRegisterDevicePages();
  });
}

}  // namespace vazuda
