// The quote service's connection to its server: the JSON client of platform/webservice on the
// settings QuoteServerURL and QuoteServerAnchor of the stocks service's domain, failing with
// kStocksErrorNetwork and kStocksErrorBadAnswer.
#pragma once

#include "platform/webservice/JsonServiceClient.h"

namespace platform::stocks {

class QuoteClient : public webservice::JsonServiceClient {
 public:
  static QuoteClient& shared();
  QuoteClient();
};

}  // namespace platform::stocks
