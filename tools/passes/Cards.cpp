#include "tools/passes/Cards.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/base/Files.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/passes/QDPassLibraryService.h"
#include "platform/passes/ZQBCompanionServer.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"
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

}  // namespace

std::vector<std::shared_ptr<pp::ZQBPass>> currentCards() {
  std::vector<std::shared_ptr<pp::ZQBPass>> cards;
  auto pairing = currentPairingID();
  if (!pairing) return cards;
  const std::filesystem::path directory = platform::files::devicePath(pp::kZQBPaymentPassesPhonePath) / *pairing;
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) return cards;
  pp::ZQBPassDirectoryLock lock(directory, false);
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != std::string(".") + pp::QBRawPassExtension) continue;
    auto card = pp::ZQBPassBundle::read(it->path());
    if (card.ok() && (*card)->isPaymentPass()) cards.push_back(*card);
  }
  return cards;
}

namespace {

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

std::optional<std::int64_t> number(const std::string& text) {
  try {
    std::size_t used = 0;
    const std::int64_t value = std::stoll(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string describe(const platform::Dictionary& pass) {
  const platform::Value* id = pass.find(pp::kZQBPassInfoUniqueIDKey);
  const platform::Value* description = pass.find(pp::kZQBPassInfoDescriptionKey);
  return (id && id->asString() ? *id->asString() : "?") + " " +
         (description && description->asString() ? *description->asString() : "");
}

// Lines heard on a connection's callbacks, printed as they come.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
};

// With the callbacks exported, resumes the connection, makes the call that shows the agent
// took it, prints "watching", then the first `count` lines heard; an error when they do
// not come within 90 s.
int watchLines(const std::shared_ptr<platform::ipc::Connection>& connection, const std::shared_ptr<Heard>& heard,
               const std::string& count, const std::function<std::optional<std::string>()>& taken) {
  std::size_t wanted = 0;
  try {
    wanted = std::stoul(count);
  } catch (const std::exception&) {
    return fail("\"" + count + "\" is no number of changes");
  }
  connection->resume();
  if (auto error = taken()) return fail(*error);
  std::printf("watching\n");
  std::fflush(stdout);
  std::unique_lock lock(heard->mutex);
  for (std::size_t printed = 0; printed < wanted;) {
    if (!heard->changed.wait_for(lock, std::chrono::seconds(90), [&] { return heard->lines.size() > printed; })) {
      return fail("no change came within 90 s");
    }
    std::printf("%s\n", heard->lines[printed++].c_str());
    std::fflush(stdout);
  }
  lock.unlock();
  connection->invalidate();
  return 0;
}

// Prints the library's changes as they come, one a line ("added ID DESCRIPTION").
int watch(const std::shared_ptr<platform::ipc::Connection>& connection,
          platform::ipc::Client<pp::QDPassLibraryExportedInterface>& library, const std::string& count) {
  using Events = pp::QDPassLibraryClientInterface;
  auto heard = std::make_shared<Heard>();
  auto note = [heard](const char* what) {
    return [heard, what](const platform::Dictionary& pass) { heard->note(std::string(what) + " " + describe(pass)); };
  };
  auto callbacks = std::make_shared<platform::ipc::Service<Events>>();
  callbacks->on(Events::kPassAdded, note("added"));
  callbacks->on(Events::kPassUpdated, note("updated"));
  callbacks->on(Events::kPassRemoved, note("removed"));
  platform::ipc::Service<Events>::exportOn(*connection, callbacks);
  // Answered only once the library took the connection and with it this line back.
  return watchLines(connection, heard, count, [&]() -> std::optional<std::string> {
    auto taken = library.call(pp::QDPassLibraryExportedInterface::kCountPassesOfType, pp::kQBPassTypePayment);
    if (!taken.ok()) return taken.error().localizedDescription();
    return std::nullopt;
  });
}

// Prints the wrist device's payments as the agent tells of them: "received CARD TXID" and
// "removed CARD TXID".
int watchPayments(const std::shared_ptr<platform::ipc::Connection>& connection,
                  platform::ipc::Client<pp::ZQBCompanionServerProtocol>& server, const std::string& count) {
  using Events = pp::ZQBCompanionServerClientInterface;
  auto heard = std::make_shared<Heard>();
  auto callbacks = std::make_shared<platform::ipc::Service<Events>>();
  callbacks->on(Events::kDidReceiveTransaction, [heard](const std::string& card, const platform::Dictionary& payment) {
    const platform::Value* id = payment.find("identifier");
    heard->note("received " + card + " " + (id && id->asString() ? *id->asString() : "?"));
  });
  callbacks->on(Events::kDidRemoveTransaction, [heard](const std::string& card, const std::string& id) {
    heard->note("removed " + card + " " + id);
  });
  platform::ipc::Service<Events>::exportOn(*connection, callbacks);
  return watchLines(connection, heard, count, [&]() -> std::optional<std::string> {
    auto taken = server.call(pp::ZQBCompanionServerProtocol::kPaymentPassUniqueIDs);
    if (!taken.ok()) return taken.error().localizedDescription();
    return std::nullopt;
  });
}

}  // namespace

int library(std::vector<std::string> args) {
  using Library = pp::QDPassLibraryExportedInterface;
  if (args.empty()) {
    return fail("usage: passes library list|count|default|remove ID|content ID|images ID TYPE|resource ID NAME [EXT]|"
                "verify ID CODE|watch COUNT|add ID...|replace ID|find TYPE SERIAL|of-type TYPE|fpan ID|dpan ID|express");
  }
  auto connection = platform::ipc::Connection::create(pp::QBCompanionWatchPassLibraryMachServiceName);
  platform::ipc::Client<Library> library(connection, std::chrono::seconds(60));
  const std::string verb = args[0];
  if (verb == "watch" && args.size() == 2) return watch(connection, library, args[1]);
  // The library tells every client of its changes; this one has no use for them.
  using Events = pp::QDPassLibraryClientInterface;
  auto ignored = std::make_shared<platform::ipc::Service<Events>>();
  ignored->on(Events::kPassAdded, [](const platform::Dictionary&) {});
  ignored->on(Events::kPassUpdated, [](const platform::Dictionary&) {});
  ignored->on(Events::kPassRemoved, [](const platform::Dictionary&) {});
  platform::ipc::Service<Events>::exportOn(*connection, ignored);
  connection->resume();
  if (verb == "list") {
    auto passes = library.call(Library::kGetPasses);
    if (!passes.ok()) return fail(passes.error().localizedDescription());
    for (const auto& pass : *passes) std::printf("%s\n", describe(pass).c_str());
    return 0;
  }
  if (verb == "show" && args.size() == 2) {
    // A card as the library hands it to its client: each field, "key=value", in key order.
    auto pass = library.call(Library::kGetPassWithUniqueID, args[1]);
    if (!pass.ok()) return fail(pass.error().localizedDescription());
    if (!*pass) {
      std::printf("none\n");
      return 0;
    }
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : **pass) {
      fields[key] = value.asString() ? *value.asString() : value.isBool() ? (value.boolValue() ? "true" : "false") : value.description();
    }
    for (const auto& [key, text] : fields) std::printf("%s=%s\n", key.c_str(), text.c_str());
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
  if (verb == "content" && args.size() == 2) {
    auto content = library.call(Library::kGetContentForUniqueID, args[1]);
    if (!content.ok()) return fail(content.error().localizedDescription());
    if (!*content) return fail("no card " + args[1]);
    // One field a line, in key order; only the plain ones.
    for (const auto& [key, value] : **content) {
      if (value.asString()) std::printf("%s=%s\n", key.c_str(), value.asString()->c_str());
    }
    return 0;
  }
  if (verb == "images" && args.size() == 3) {
    const auto type = number(args[2]);
    if (!type) return fail("\"" + args[2] + "\" is no image set type");
    auto images = library.call(Library::kGetImageSetForUniqueID, args[1], *type);
    if (!images.ok()) return fail(images.error().localizedDescription());
    if (!*images) return fail("no image set " + args[2] + " of " + args[1]);
    for (const auto& [name, bytes] : **images) {
      std::printf("%s %zu\n", name.c_str(), bytes.asData() ? bytes.asData()->size() : std::size_t{0});
    }
    return 0;
  }
  if (verb == "resource" && (args.size() == 3 || args.size() == 4)) {
    auto data = library.call(Library::kGetDataForBundleResource, args[2], args.size() == 4 ? args[3] : std::string(),
                             args[1]);
    if (!data.ok()) return fail(data.error().localizedDescription());
    if (!*data) return fail("no such file in " + args[1]);
    std::fwrite((*data)->data(), 1, (*data)->size(), stdout);
    return 0;
  }
  if (verb == "verify" && args.size() == 3) {
    auto verified = library.call(Library::kSubmitVerificationCode, args[2], platform::Dictionary{}, args[1]);
    if (!verified.ok()) return fail(verified.error().localizedDescription());
    std::printf("%s\n", *verified ? "verified" : "not verified");
    return 0;
  }
  if (verb == "add" && args.size() >= 2) {
    // Each ID a card handed over whole ("ticket:ID" a boarding pass, which is no card).
    args.erase(args.begin());
    const std::string description = takeOption(args, "--description").value_or("");
    std::vector<platform::Data> data;
    for (const auto& entry : args) {
      const bool ticket = entry.rfind("ticket:", 0) == 0;
      const std::string id = ticket ? entry.substr(7) : entry;
      auto pass = pp::ZQBPass::make(id, ticket ? "pass.example.ticket" : "pass.example.card", id,
                                    ticket ? pp::ZQBPassStyle::BoardingPass : pp::ZQBPassStyle::Payment,
                                    description.empty() ? id : description);
      if (!pass) return fail("\"" + id + "\" is no valid pass ID");
      data.push_back(pass->archive());
    }
    auto added = library.call(Library::kAddPassesWithData, data);
    if (!added.ok()) return fail(added.error().localizedDescription());
    return 0;
  }
  if (verb == "replace" && args.size() >= 2) {
    args.erase(args.begin());
    const std::string description = takeOption(args, "--description").value_or("");
    const std::string serial = takeOption(args, "--serial").value_or("");
    if (args.size() != 1) return fail("usage: passes library replace ID [--description TEXT] [--serial SERIAL]");
    auto pass = pp::ZQBPass::make(args[0], "pass.example.card", serial.empty() ? args[0] : serial,
                                  pp::ZQBPassStyle::Payment, description.empty() ? args[0] : description);
    if (!pass) return fail("\"" + args[0] + "\" is no valid pass ID");
    auto replaced = library.call(Library::kReplacePassWithPassData, pass->archive());
    if (!replaced.ok()) return fail(replaced.error().localizedDescription());
    std::printf("%s\n", *replaced ? "replaced" : "not replaced");
    return 0;
  }
  if (verb == "find" && args.size() == 3) {
    // The card of a pass type and serial number, and its manifest hash.
    auto pass = library.call(Library::kGetPassWithPassTypeID, args[1], args[2]);
    auto hash = library.call(Library::kGetManifestHashAndSettings, args[1], args[2]);
    if (!pass.ok()) return fail(pass.error().localizedDescription());
    if (!hash.ok()) return fail(hash.error().localizedDescription());
    if (!*pass) {
      std::printf("none\n");
      return 0;
    }
    const auto& digest = std::get<0>(*hash);
    std::printf("%s %s\n", describe(**pass).c_str(), digest ? platform::hexString(*digest).c_str() : "none");
    return 0;
  }
  if (verb == "of-type" && args.size() == 2) {
    const auto type = number(args[1]);
    if (!type || *type < 0) return fail("\"" + args[1] + "\" is no pass type");
    auto passes = library.call(Library::kGetPassesOfType, static_cast<std::uint64_t>(*type));
    if (!passes.ok()) return fail(passes.error().localizedDescription());
    if (!*passes) std::printf("none\n");
    for (const auto& pass : passes->value_or(std::vector<platform::Dictionary>{})) {
      std::printf("%s\n", describe(pass).c_str());
    }
    return 0;
  }
  if ((verb == "fpan" || verb == "dpan") && args.size() == 2) {
    // The card of an account, or of a device account of one of its applets.
    auto pass = library.call(verb == "fpan" ? Library::kPassWithFPANIdentifier : Library::kPassWithDPANIdentifier, args[1]);
    if (!pass.ok()) return fail(pass.error().localizedDescription());
    std::printf("%s\n", *pass ? describe(**pass).c_str() : "none");
    return 0;
  }
  if (verb == "express") {
    auto pass = library.call(Library::kExpressFelicaTransitPass);
    if (!pass.ok()) return fail(pass.error().localizedDescription());
    std::printf("%s\n", *pass ? describe(**pass).c_str() : "none");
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
  if (verb == "watch" && args.size() == 1) return watchPayments(connection, server, args[0]);
  // The agent tells every client of the wrist device's payments, a payment that comes while
  // this command runs too; this one has no use for them, but must take them.
  using Events = pp::ZQBCompanionServerClientInterface;
  auto ignored = std::make_shared<platform::ipc::Service<Events>>();
  ignored->on(Events::kDidReceiveTransaction, [](const std::string&, const platform::Dictionary&) {});
  ignored->on(Events::kDidRemoveTransaction, [](const std::string&, const std::string&) {});
  platform::ipc::Service<Events>::exportOn(*connection, ignored);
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
    const auto fpan = takeOption(args, "--fpan");
    const std::string expressModes = takeOption(args, "--express-modes").value_or("");
    const bool access = takeFlag(args, "--access");
    std::vector<std::string> dpans;
    while (auto dpan = takeOption(args, "--dpan")) dpans.push_back(*dpan);
    std::vector<std::string> files;
    while (auto file = takeOption(args, "--file")) files.push_back(*file);
    auto pairing = pairingFor();
    if (args.size() != 1) {
      return fail("usage: passes card save ID [--description TEXT] [--aids AID,...] [--private-label] [--needs-verification] "
                  "[--fpan ID] [--dpan AID=ID]... [--express-modes MODE,...] [--access] [--file NAME=TEXT]... "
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
    if (fpan && !card->setPrimaryAccountIdentifier(*fpan)) return fail("\"" + *fpan + "\" is no account identifier");
    for (const auto& dpan : dpans) {
      const auto eq = dpan.find('=');
      if (eq == std::string::npos || !card->setDeviceAccountIdentifier(dpan.substr(0, eq), dpan.substr(eq + 1))) {
        return fail("--dpan takes AID=ID for one of the card's applets");
      }
    }
    if (!expressModes.empty()) {
      // The modes of the card's primary application, its first.
      std::vector<std::string> modes;
      for (std::size_t start = 0; start < expressModes.size();) {
        const std::size_t comma = std::min(expressModes.find(',', start), expressModes.size());
        modes.push_back(expressModes.substr(start, comma - start));
        start = comma + 1;
      }
      if (applications.empty() || !card->setSupportedExpressModes(applications.front(), modes)) {
        return fail("--express-modes takes plain words and a card with --aids");
      }
    }
    card->setAccessPass(access);
    card->setPrivateLabel(privateLabel);
    if (needsVerification) card->setPaymentActivationState(pp::ZQBPaymentActivationState::RequiresVerification);
    for (const auto& file : files) {
      const auto eq = file.find('=');
      if (eq == std::string::npos) return fail("--file takes NAME=TEXT");
      if (!card->setFile(file.substr(0, eq), platform::dataFromString(file.substr(eq + 1)))) {
        return fail("\"" + file.substr(0, eq) + "\" is no file name of a pass");
      }
    }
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
  if (verb == "peer-context") {
    // As the companion app keeps the wrist device's peer-payment web service context with
    // the agent: registered (with a registration date) or not.
    auto pairing = pairingFor();
    if (args.size() > 1 || (args.size() == 1 && args[0] != "registered" && args[0] != "unregistered")) {
      return fail("usage: passes card peer-context [registered|unregistered] [--pairing UUID]");
    }
    if (!pairing) return fail("no paired device");
    if (args.size() == 1) {
      platform::Dictionary context;
      if (args[0] == "registered") context.set("registrationDate", platform::Value(platform::Date::now()));
      auto stored = server.call(Protocol::kSetSharedPeerPaymentWebServiceContext, context, *pairing);
      if (!stored.ok()) return fail(stored.error().localizedDescription());
      return 0;
    }
    auto context = server.call(Protocol::kSharedPeerPaymentWebServiceContext, *pairing);
    if (!context.ok()) return fail(context.error().localizedDescription());
    std::printf("%s\n", !*context ? "none" : (*context)->find("registrationDate") ? "registered" : "unregistered");
    return 0;
  }
  if (verb == "by-account" && args.size() == 1) {
    // The cards of a primary account, one unique ID a line.
    auto cards = server.call(Protocol::kPaymentPassesWithPrimaryAccountIdentifier, args[0]);
    if (!cards.ok()) return fail(cards.error().localizedDescription());
    for (const auto& card : *cards) std::printf("%s\n", card.get(pp::kZQBPassInfoUniqueIDKey).stringValue("").c_str());
    return 0;
  }
  if (verb == "by-device-account" && args.size() == 1) {
    // The card one of whose applications has the device account identifier, or "none".
    auto card = server.call(Protocol::kPaymentPassWithDeviceAccountIdentifier, args[0]);
    if (!card.ok()) return fail(card.error().localizedDescription());
    std::printf("%s\n", *card ? (*card)->get(pp::kZQBPassInfoUniqueIDKey).stringValue("").c_str() : "none");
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
  if (verb == "transactions" && (args.size() == 1 || args.size() == 2)) {
    // The card's payments on the wrist device, the latest first: ID AMOUNT CURRENCY MERCHANT.
    const auto limit = args.size() == 2 ? number(args[1]) : std::optional<std::int64_t>(0);
    if (!limit) return fail("\"" + args[1] + "\" is no count");
    auto transactions = server.call(Protocol::kTransactionsForPaymentPass, args[0], *limit);
    if (!transactions.ok()) return fail(transactions.error().localizedDescription());
    for (const auto& record : *transactions) {
      auto transaction = pp::ZQBPaymentTransaction::fromDictionary(record);
      if (!transaction.ok()) return fail(transaction.error().description());
      const std::int64_t amount = transaction->amount;
      const std::uint64_t magnitude = amount < 0 ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
      std::printf("%s %s%llu.%02llu %s %s\n", transaction->identifier.c_str(), amount < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 100), static_cast<unsigned long long>(magnitude % 100),
                  transaction->currencyCode.c_str(), transaction->merchantName.c_str());
    }
    return 0;
  }
  if (verb == "delete-transaction") {
    auto pairing = pairingFor();
    if (args.size() != 2) return fail("usage: passes card delete-transaction ID TXID [--pairing UUID]");
    if (!pairing) return fail("no paired device");
    auto deleted = server.call(Protocol::kDeletePaymentTransaction, args[1], args[0], *pairing);
    if (!deleted.ok()) return fail(deleted.error().localizedDescription());
    return 0;
  }
  if (verb == "state" && args.size() == 1) {
    // The state of the card's transit applet as the wrist device last reported it.
    auto state = server.call(Protocol::kFelicaState, args[0]);
    if (!state.ok()) return fail(state.error().localizedDescription());
    std::printf("%s\n", state->value_or("none").c_str());
    return 0;
  }
  if (verb == "express" && args.size() == 1) {
    // Whether the wrist device took the card as its express card, and for which modes.
    auto handled = server.call(Protocol::kHandlePotentialExpressPass, args[0]);
    if (!handled.ok()) return fail(handled.error().localizedDescription());
    const auto& modes = std::get<1>(*handled);
    if (!modes) {
      std::printf("not express\n");
      return 0;
    }
    std::string list;
    for (const auto& mode : *modes) list += (list.empty() ? "" : ",") + mode;
    std::printf("express %s\n", list.c_str());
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
