/*
 * Reads the quote server's URL from the service's settings, synchronizing them first, and cuts it
 * down to the bare host name.
 */
#include "apps/stocks/support/QuoteServerHost.h"

#include "platform/base/UserDefaults.h"
#include "platform/stocks/StocksNames.h"

namespace stocks {

std::string quoteServerHostName() {
  namespace ps = platform::stocks;
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(ps::kStocksServiceDomain);
  std::string url = defaults.copyAppValue(ps::kQuoteServerURLKey, ps::kStocksServiceDomain).stringValue();
  if (const auto scheme = url.find("://"); scheme != std::string::npos) url.erase(0, scheme + 3);
  // After the scheme is gone, "host:81/q" ends at the colon, giving "host".
  return url.substr(0, url.find_first_of(":/"));
}

}  // namespace stocks
