#include "tools/passes/Cards.h"

#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/passes/QDPassLibraryService.h"
#include "platform/passes/ZQBCompanionServer.h"
#include "platform/passes/ZQBPass.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace passestool {

namespace fs = std::filesystem;
namespace pp = platform::passes;
using Protocol = pp::ZQBCompanionServerProtocol;

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "passes: %s\n", why.c_str());
  return 1;
}

std::optional<std::string> currentPairingID() {
  auto device = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
  if (!device.ok() || !*device) return std::nullopt;
  auto id = (*device)->pairingID();
  return id ? std::optional<std::string>(id->string()) : std::nullopt;
}

// Takes "--name VALUE" out of the arguments.
std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      std::string value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return value;
    }
  }
  return std::nullopt;
}

bool takeFlag(std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

std::string describe(const platform::Dictionary& pass) {
  const platform::Value* id = pass.find(pp::kZQBPassInfoUniqueIDKey);
  const platform::Value* description = pass.find(pp::kZQBPassInfoDescriptionKey);
  return (id && id->asString() ? *id->asString() : "?") + " " +
         (description && description->asString() ? *description->asString() : "");
}

}  // namespace

int library(std::vector<std::string> args) {
  using Library = pp::QDPassLibraryExportedInterface;
  if (args.empty()) return fail("usage: passes library list|count|default|remove ID");
  auto connection = platform::ipc::Connection::create(pp::QBCompanionWatchPassLibraryMachServiceName);
  platform::ipc::Client<Library> library(connection, std::chrono::seconds(60));
  connection->resume();
  const std::string verb = args[0];
  if (verb == "list") {
    auto passes = library.call(Library::kGetPasses);
    if (!passes.ok()) return fail(passes.error().localizedDescription());
    for (const auto& pass : *passes) std::printf("%s\n", describe(pass).c_str());
    return 0;
  }
  if (verb == "count") {
    auto count = library.call(Library::kCountPassesOfType, pp::kQBPassTypePayment);
    if (!count.ok()) return fail(count.error().localizedDescription());
    std::printf("%llu\n", static_cast<unsigned long long>(*count));
    return 0;
  }
  if (verb == "default") {
    auto pass = library.call(Library::kDefaultPaymentPass);
    if (!pass.ok()) return fail(pass.error().localizedDescription());
    std::printf("%s\n", *pass ? describe(**pass).c_str() : "none");
    return 0;
  }
  if (verb == "remove" && args.size() == 2) {
    auto removed = library.call(Library::kRemovePassWithUniqueID, args[1], std::string("passes tool"));
    if (!removed.ok()) return fail(removed.error().localizedDescription());
    return 0;
  }
  return fail("unknown library command " + verb);
}

int cards(std::vector<std::string> args) {
  if (args.empty()) return fail("usage: passes card save|remove|list|default ...");
  const std::string verb = args[0];
  args.erase(args.begin());
  auto connection = platform::ipc::Connection::create(pp::kZQBCompanionServerMachServiceName);
  platform::ipc::Client<Protocol> server(connection, std::chrono::seconds(60));
  connection->resume();
  auto pairingFor = [&]() -> std::optional<std::string> {
    if (auto given = takeOption(args, "--pairing")) return given;
    return currentPairingID();
  };

  if (verb == "save") {
    const std::string description = takeOption(args, "--description").value_or("");
    const std::string serial = takeOption(args, "--serial").value_or("");
    const std::string aids = takeOption(args, "--aids").value_or("");
    const bool privateLabel = takeFlag(args, "--private-label");
    const bool needsVerification = takeFlag(args, "--needs-verification");
    auto pairing = pairingFor();
    if (args.size() != 1) {
      return fail("usage: passes card save ID [--description TEXT] [--aids AID,...] [--private-label] [--needs-verification] "
                  "[--pairing UUID]");
    }
    const std::string& id = args[0];
    if (!pp::ZQBIsValidUniqueID(id)) return fail("\"" + id + "\" is no valid pass ID");
    if (!pairing) return fail("no paired device");
    auto card = pp::ZQBPass::make(id, "pass.example.card", serial.empty() ? id : serial, pp::ZQBPassStyle::Payment,
                                  description.empty() ? id : description);
    std::vector<std::string> applications;
    for (std::size_t start = 0; start < aids.size();) {
      const std::size_t comma = std::min(aids.find(',', start), aids.size());
      applications.push_back(aids.substr(start, comma - start));
      start = comma + 1;
    }
    if (!card->setPaymentApplicationIdentifiers(applications)) return fail("\"" + aids + "\" are no applet IDs");
    card->setPrivateLabel(privateLabel);
    if (needsVerification) card->setPaymentActivationState(pp::ZQBPaymentActivationState::RequiresVerification);
    const fs::path staging = platform::files::devicePath("/var/tmp") / ("passes-card-" + std::to_string(::getpid()));
    if (auto written = pp::ZQBPassBundle::write(*card, staging); !written.ok()) return fail(written.error().description());
    auto saved = server.call(Protocol::kSavePaymentPassAtURL, (staging / pp::ZQBPassBundle::bundleName(id)).string(), id,
                             *pairing);
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (!saved.ok()) return fail(saved.error().description());
    if (!*saved) return fail("the agent did not save " + id);
    std::printf("%s\n", id.c_str());
    return 0;
  }
  if (verb == "remove") {
    const bool confirm = takeFlag(args, "--confirm");
    auto pairing = pairingFor();
    if (args.size() != 1) return fail("usage: passes card remove ID [--confirm] [--pairing UUID]");
    if (!pairing) return fail("no paired device");
    auto removed = server.call(Protocol::kRemovePaymentPass, args[0], *pairing, confirm);
    if (!removed.ok()) return fail(removed.error().localizedDescription());
    return 0;
  }
  if (verb == "list") {
    auto ids = server.call(Protocol::kPaymentPassUniqueIDs);
    if (!ids.ok()) return fail(ids.error().description());
    auto chosen = server.call(Protocol::kDefaultCard);
    for (const auto& id : *ids) {
      const bool isDefault = chosen.ok() && *chosen == id;
      std::printf("%s%s\n", id.c_str(), isDefault ? " default" : "");
    }
    return 0;
  }
  if (verb == "default") {
    if (args.empty()) {
      auto chosen = server.call(Protocol::kDefaultCard);
      if (!chosen.ok()) return fail(chosen.error().description());
      std::printf("%s\n", chosen->value_or("none").c_str());
      return 0;
    }
    std::optional<std::string> id;
    if (args[0] != "none") id = args[0];
    auto set = server.call(Protocol::kSetDefaultCard, id);
    if (!set.ok()) return fail(set.error().description());
    if (!*set) return fail("the agent refused the default card " + args[0]);
    return 0;
  }
  if (verb == "aid") {
    // Shows, or asks the wrist device to pay with, a card's payment application.
    if (args.empty() || args.size() > 2) return fail("usage: passes card aid ID [AID]");
    if (args.size() == 2) {
      auto pass = server.call(Protocol::kSetDefaultPaymentApplication, args[1], args[0]);
      if (!pass.ok()) return fail(pass.error().description());
      if (!*pass) return fail("no card " + args[0]);
    }
    auto chosen = server.call(Protocol::kDefaultPaymentApplication, args[0]);
    if (!chosen.ok()) return fail(chosen.error().description());
    std::printf("%s\n", chosen->value_or("none").c_str());
    return 0;
  }
  if (verb == "check") {
    auto report = server.call(Protocol::kInitiateConsistencyCheck);
    if (!report.ok()) return fail(report.error().localizedDescription());
    const auto& [inStep, missing, removed] = *report;
    auto join = [](const std::vector<std::string>& list) {
      std::string out;
      for (const auto& item : list) out += (out.empty() ? "" : ",") + item;
      return out.empty() ? std::string("none") : out;
    };
    std::printf("in-step=%s missing=%s removed=%s\n", join(inStep).c_str(), join(missing).c_str(), join(removed).c_str());
    return 0;
  }
  if (verb == "redownload") {
    auto downloaded = server.call(Protocol::kRedownloadAllPaymentPasses);
    if (!downloaded.ok()) return fail(downloaded.error().localizedDescription());
    for (const auto& id : *downloaded) std::printf("%s\n", id.c_str());
    return 0;
  }
  if (verb == "register") {
    // As the companion app does once the payment service registered the wrist device.
    auto pairing = pairingFor();
    if (args.size() != 1) return fail("usage: passes card register DEVICE-ID [--pairing UUID]");
    if (!pairing) return fail("no paired device");
    platform::Dictionary context{{"deviceID", platform::Value(args[0])},
                                 {"registrationDate", platform::Value(platform::Date::now())}};
    auto stored = server.call(Protocol::kSetSharedPaymentWebServiceContext, context, *pairing);
    if (!stored.ok()) return fail(stored.error().localizedDescription());
    return 0;
  }
  if (verb == "peer-account") {
    // As the companion app keeps the wrist device's peer-payment account with the agent.
    auto pairing = pairingFor();
    if (args.size() > 1) return fail("usage: passes card peer-account [NAME] [--pairing UUID]");
    if (!pairing) return fail("no paired device");
    if (args.size() == 1) {
      auto stored = server.call(Protocol::kSetPeerPaymentAccount, platform::Dictionary{{"accountName", platform::Value(args[0])}},
                                *pairing);
      if (!stored.ok()) return fail(stored.error().localizedDescription());
      return 0;
    }
    auto account = server.call(Protocol::kPeerPaymentAccount, *pairing);
    if (!account.ok()) return fail(account.error().localizedDescription());
    const platform::Value* name = *account ? (*account)->find("accountName") : nullptr;
    std::printf("%s\n", name && name->asString() ? name->asString()->c_str() : "none");
    return 0;
  }
  if (verb == "offer") {
    // The user chose to add the phone's card to the wrist device from the offer.
    if (args.size() != 1) return fail("usage: passes card offer ID");
    server.send(Protocol::kNoteWatchOfferDisplayed, args[0]);
    auto provisioned = server.call(Protocol::kBeginProvisioningFromWatchOffer, std::optional<std::string>(args[0]));
    if (!provisioned.ok()) return fail(provisioned.error().localizedDescription());
    std::printf("%s\n", *provisioned ? "provisioned" : "not provisioned");
    return 0;
  }
  if (verb == "lost-mode") {
    auto asked = server.call(Protocol::kInitiateLostModeExitAuth);
    if (!asked.ok()) return fail(asked.error().localizedDescription());
    return 0;
  }
  if (verb == "unpair") {
    auto done = server.call(Protocol::kHandlePendingUnpairing);
    if (!done.ok()) return fail(done.error().localizedDescription());
    return 0;
  }
  return fail("unknown card command " + verb);
}

}  // namespace passestool
