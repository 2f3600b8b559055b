// A paired-sync session asked of gorvand, as a sync client asks for one: the session of
// the type for the pairing, through gorvand's client service. The connection is handed
// back; gorvand's session lives as long as the caller keeps it.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Value.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/paired-sync/PairedSync.h"

namespace tests::integration {

inline std::shared_ptr<platform::ipc::Connection> startGorvandSession(const std::string& pairingIdentifier,
                                                                      platform::pairedsync::SyncSessionType type) {
  namespace ps = platform::pairedsync;
  ps::PSYSyncOptions options;
  options.pairingIdentifier = pairingIdentifier;
  options.sessionIdentifier = platform::Uuid::random().string();
  options.syncSessionType = type;
  auto connection = platform::ipc::Connection::create("com.orvek.gorvand.connection");
  platform::ipc::Client<ps::PSYConnectionHLN> gorvand(connection);
  connection->resume();
  const platform::Value encoded = options.toValue();
  const platform::Dictionary* values = encoded.asDictionary();
  gorvand.send(ps::PSYConnectionHLN::kStartSyncWithOptions, values ? *values : platform::Dictionary{});
  return connection;
}

}  // namespace tests::integration
