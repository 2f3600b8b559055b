#include "platform/stocks/QuoteClient.h"

#include "platform/stocks/StocksNames.h"

namespace platform::stocks {

QuoteClient& QuoteClient::shared() {
  static QuoteClient* client = new QuoteClient();  // outlives the queues that use it
  return *client;
}

QuoteClient::QuoteClient()
    : JsonServiceClient({kStocksServiceDomain, kQuoteServerURLKey, kQuoteServerAnchorKey, "the quote server",
                         kStocksErrorDomain, kStocksErrorNetwork, kStocksErrorBadAnswer}) {}

}  // namespace platform::stocks
