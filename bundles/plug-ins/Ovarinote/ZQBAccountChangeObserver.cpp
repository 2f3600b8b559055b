/*
 * Turns an account change into at most one blocking request to the payment-pass agent.
 * accountWillChange picks the account concerned, filters on its type and primary flag, reads the
 * wait bound from the settings, then holds the calling thread until the agent's call returns. The
 * outcome decides only which line is logged. The connect function given at construction is the
 * only state kept between calls.
 */
#include "bundles/plug-ins/Ovarinote/ZQBAccountChangeObserver.h"

#include <memory>

#include "platform/base/UserDefaults.h"
#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"

namespace ovarinote {

namespace pa = platform::accounts;
namespace pp = platform::passes;

namespace {

const platform::log::Logger& passLog() { return platform::log::Logger::get("com.orvek.passes", "General"); }
const platform::log::Logger& paymentLog() { return platform::log::Logger::get("com.orvek.passes", "Payment"); }

std::chrono::milliseconds signoutWait() {
  // Read for each deletion rather than kept in the observer, so the bound follows the setting as
  // it stands at that moment.
  const platform::Value setting =
      platform::UserDefaults::shared().copyAppValue(kZQBSignoutWaitSecondsKey, pp::kZQBSettingsDomain);
  double seconds = setting.isNumber() ? setting.doubleValue(kZQBDefaultSignoutWaitSeconds) : kZQBDefaultSignoutWaitSeconds;
  // Written as a negated test so that NaN, for which every comparison is false, also falls back to
  // the default. A setting of 0.25 gives 250 ms and 600 is still accepted, while 0, -1 and 601
  // give 30000 ms.
  if (!(seconds > 0) || seconds > 600) seconds = kZQBDefaultSignoutWaitSeconds;
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace

bool qb_isPrimaryOrvekAccountInStore(const pa::ACAccount& account, const pa::ACAccountStore&) {
  return account.accountTypeIdentifier == pa::ACAccountTypeIdentifierOrvekAccount && account.primary;
}

ZQBAccountChangeObserver::ZQBAccountChangeObserver(Connect connect) : connect_(std::move(connect)) {}

pa::ACAccountRef ZQBAccountChangeObserver::_accountForChangeType(std::int32_t changeType, const pa::ACAccountRef& account,
                                                                 const pa::ACAccountRef& oldAccount) {
  return changeType == pa::kACAccountChangeTypeAdded ? account : oldAccount;
}

bool ZQBAccountChangeObserver::accountWillChange(const pa::ACAccountRef& account, std::int32_t changeType,
                                                 pa::ACAccountStore& store, const pa::ACAccountRef& oldAccount) {
  const pa::ACAccountRef subject = _accountForChangeType(changeType, account, oldAccount);
  // The null test must come first: a deletion reported without an old account ends here instead of
  // being dereferenced.
  if (!subject || !qb_isPrimaryOrvekAccountInStore(*subject, store)) return false;
  if (changeType == pa::kACAccountChangeTypeAdded) {
    passLog().log("New primary Nimbra account will be added");
    return false;
  }
  if (changeType != pa::kACAccountChangeTypeDeleted) return false;
  paymentLog().log("Warning: Primary Nimbra account will be deleted");
  const std::chrono::milliseconds wait = signoutWait();
  std::shared_ptr<platform::ipc::Connection> connection;
  Agent agent;
  if (connect_) {
    agent = connect_(wait);
  } else {
    connection = platform::ipc::Connection::create(pp::kZQBCompanionServerMachServiceName);
    agent = Agent(connection, wait);
    connection->resume();
  }
  // The deletion goes on only once the agent has finished, or once the wait is over.
  auto done = agent.call(pp::ZQBCompanionServerProtocol::kHandlePendingNimbraSignout);
  if (done.ok()) {
    paymentLog().log("Notice: The payment-pass agent handled the pending Nimbra signout");
  } else {
    paymentLog().error("Error: The payment-pass agent did not handle the pending Nimbra signout: %{public}@",
                       done.error());
  }
  // Closes only the connection opened above; when connect_ supplied the agent, this pointer is
  // still null.
  if (connection) connection->invalidate();
  return false;
}

}  // namespace ovarinote
