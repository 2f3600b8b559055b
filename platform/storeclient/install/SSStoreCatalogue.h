// Where the store's catalogue is kept on the device (a stand-in for the store's servers):
// the item lookup reads it (SSLookupRequest.h) and the store service's purchases install
// its items' apps (SSPurchaseRequest.h).
#pragma once

namespace platform::storeclient {

inline constexpr const char* kSSStoreCataloguePath = "/var/mobile/Library/StoreServices/catalogue.plist";

}  // namespace platform::storeclient
