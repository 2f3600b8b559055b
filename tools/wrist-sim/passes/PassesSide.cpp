#include "tools/wrist-sim/passes/PassesSide.h"

#include <cstdio>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/passes/ZQBKivraPassPreparation.h"
#include "platform/passes/ZQBProtoRecords.h"
#include "tools/wrist-sim/holdings/ReceivedRecords.h"
#include "tools/wrist-sim/passes/RelevancySide.h"
#include "tools/wrist-sim/passes/SecureElementSide.h"

namespace wristsim {

namespace fs = std::filesystem;
namespace pp = platform::passes;
using platform::Data;

namespace {

fs::path storeDirectory() { return platform::files::devicePath("/wrist-sim/passes"); }
// Beside the bundles; its leading dot keeps it out of the collection.
fs::path catalogFile() { return storeDirectory() / ".catalog"; }

std::string hexOr(const std::optional<Data>& data) { return data ? platform::hexString(*data) : std::string("none"); }

}  // namespace

void PassesHandler::identitySettled(const Identity& identity, const std::string&) {
  std::lock_guard lock(mutex_);
  auto version = parseOSVersion(identity.osVersion);
  version_ = (!version || version->major >= 2) ? 2 : 1;
}

void PassesHandler::load() {
  if (loaded_) return;
  loaded_ = true;
  std::error_code ec;
  if (!fs::is_directory(storeDirectory(), ec)) return;
  if (auto bytes = platform::files::readFile(catalogFile()); bytes.ok()) {
    if (auto catalog = pp::ZQBCatalog::unarchive(*bytes); catalog.ok()) catalog_ = *catalog;
  }
  for (const auto& entry : fs::directory_iterator(storeDirectory(), ec)) {
    if (entry.path().filename().string().front() == '.') continue;
    auto pass = pp::ZQBPassBundle::read(entry.path());
    if (pass.ok()) passes_[(*pass)->uniqueID()] = *pass;
  }
}

std::optional<Data> PassesHandler::libraryHash() const {
  std::vector<std::pair<std::string, Data>> hashes;
  for (const auto& [id, pass] : passes_) hashes.emplace_back(id, pass->completeHashForVersion(version_).value_or(platform::Data{}));
  return pp::ZQBLibraryHash(hashes);
}

void PassesHandler::reject(const std::string& why) {
  ++rejected_;
  log_.push_back("rejected");
  std::fprintf(stderr, "wrist-sim passes: refused a message of the phone: %s\n", why.c_str());
}

void PassesHandler::takeCatalog(const Data& archive) {
  auto catalog = pp::ZQBCatalog::unarchive(archive);
  if (!catalog.ok()) return reject(catalog.error().description());
  catalog_ = *catalog;
  (void)platform::files::createDirectory(storeDirectory(), platform::files::Intermediates::Create);
  if (auto written = platform::files::writeAtomically(catalogFile(), archive, platform::files::DataProtection::None); !written.ok()) {
    std::fprintf(stderr, "wrist-sim passes: cannot keep the catalog: %s\n", written.error().description().c_str());
  }
  log_.push_back("catalog");
}

template <class M>
void PassesHandler::send(const M& message, const typename M::Request& record) {
  if (auto sent = side_.endpoint().send(message, record); !sent.ok()) {
    std::fprintf(stderr, "wrist-sim passes: could not send %s: %s\n", message.name, sent.error().description().c_str());
  }
}

void PassesHandler::sendResync(bool full) {
  pp::ZQBProtoResyncNeededRequest request;
  request.expectedHash = libraryHash();
  for (const auto& [id, pass] : passes_) {
    request.uniqueIDs.push_back(id);
    request.manifestHashes.push_back(pass->completeHashForVersion(version_).value_or(platform::Data{}));
  }
  request.fullResyncNeeded = full;
  request.resyncID = nextResyncID_++;
  ++resyncs_;
  log_.push_back(full ? "full-resync-request" : "resync-request");
  send(P::kResyncNeeded, request);
}

void PassesHandler::checkHash(const std::optional<Data>& hash, std::optional<std::uint32_t> syncID) {
  if (hash == libraryHash()) {
    log_.push_back("match");
    pp::ZQBProtoKivraReceivedNewLibraryHashRequest received;
    received.syncID = syncID;
    send(P::kKivraReceivedNewLibraryHash, received);
    return;
  }
  log_.push_back("mismatch");
  sendResync(false);
}

PassesHandler::PassesHandler() {
  // The handler outlives its endpoint (a member), so the bindings may hold it plainly. They
  // run inside handleMessage, with mutex_ held.
  auto& end = side_.endpoint();
  end.on(P::kAddPass, [this](auto, const pp::ZQBProtoPassChange& change) { takePass(change, false); });
  end.on(P::kUpdatePass, [this](auto, const pp::ZQBProtoPassChange& change) { takePass(change, true); });
  end.on(P::kRemovePass, [this](auto, const pp::ZQBProtoRemovePassRequest& removal) {
    if (!pp::ZQBIsValidUniqueID(removal.passID)) return reject("unsafe pass ID " + removal.passID);
    (void)pp::ZQBPassBundle::remove(removal.passID, storeDirectory());
    passes_.erase(removal.passID);
    // A card that leaves the watch takes its payments with it.
    SecureElementHandler::shared()->forgetPaymentsOfCard(removal.passID);
    log_.push_back("remove:" + removal.passID);
    noteReceivedRecords("passes");
    if (removal.catalog) takeCatalog(*removal.catalog);
    if (removal.libraryHash) checkHash(removal.libraryHash, removal.syncID);
  });
  end.on(P::kCatalogChanged, [this](auto, const pp::ZQBProtoCatalogChangedRequest& request) {
    if (!request.catalog) return reject("a catalog message without a catalog");
    takeCatalog(*request.catalog);
  });
  end.on(P::kNewLibraryHash, [this](auto, const pp::ZQBProtoNewLibraryHashRequest& request) {
    log_.push_back("hash");
    checkHash(request.libraryHash, request.syncID);
  });
  end.on(P::kLostModeExitAuth, [this](auto, const auto&) { log_.push_back("lost-mode-exit"); });
}

void PassesHandler::takePass(const pp::ZQBProtoPassChange& change, bool isUpdate) {
  if (!change.passData) return reject("a pass message without a pass");
  auto pass = pp::ZQBPass::unarchive(*change.passData);
  if (!pass.ok()) return reject(pass.error().description());
  if (auto written = pp::ZQBPassBundle::write(**pass, storeDirectory()); !written.ok()) {
    return reject(written.error().description());
  }
  passes_[(*pass)->uniqueID()] = *pass;
  noteReceivedRecords("passes");
  log_.push_back(std::string(isUpdate ? "update:" : "add:") + (*pass)->uniqueID());
  if (change.catalog) takeCatalog(*change.catalog);
  if (change.libraryHash) checkHash(change.libraryHash, change.syncID);
}

void PassesHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.isResponse) return;
  std::lock_guard lock(mutex_);
  load();
  if (silent_) return;
  const std::size_t undecodable = side_.endpoint().undecodable().size();
  (void)side_.take(message, outbox);
  if (side_.endpoint().undecodable().size() > undecodable) reject("a message that does not decode");
}

std::optional<std::string> PassesHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Passes) return std::nullopt;
  // The secure element's own commands.
  if (!command.arguments.empty() && command.arguments[0] == "se") return SecureElementHandler::shared()->control(command, outbox);
  if (!command.arguments.empty() && command.arguments[0] == "relevant") {
    return RelevancyHandler::shared()->control(command, outbox);
  }
  std::lock_guard lock(mutex_);
  load();
  const auto& args = command.arguments;
  const std::string verb = args.empty() ? "list" : args[0];
  if (verb == "list" && args.size() <= 1) {
    std::string out = "ok passes=" + std::to_string(passes_.size()) + " hash=" + hexOr(libraryHash()) +
                      " version=" + std::to_string(version_) + " rejected=" + std::to_string(rejected_) +
                      " resyncs=" + std::to_string(resyncs_) +
                      " cards=" + SecureElementHandler::shared()->cardList() + " ";
    for (const auto& [id, pass] : passes_) out += "|" + id;
    return out;
  }
  if (verb == "catalog" && args.size() == 1) return "ok " + (catalog_ ? catalog_->text() : std::string("none"));
  // What the phone prepared a pass with for this screen: each image with its pixel size,
  // and the barcode's format when it was replaced.
  if (verb == "images" && args.size() == 2) {
    auto it = passes_.find(args[1]);
    if (it == passes_.end()) return "error no pass " + args[1];
    std::string out = "ok";
    for (const auto& [name, bytes] : it->second->preparedImages()) {
      auto size = pp::ZQBImageSize(bytes);
      out += " " + name + "=" +
             (size ? std::to_string(static_cast<int>(size->width)) + "x" + std::to_string(static_cast<int>(size->height))
                   : std::string("?"));
    }
    if (const auto& barcode = it->second->preparedBarcode()) {
      out += " barcode=" + std::to_string(barcode->get("format").int64Value());
    }
    return out;
  }
  if (verb == "log" && args.size() == 1) {
    std::string out = "ok";
    for (const auto& event : log_) out += " " + event;
    return out;
  }
  if (verb == "forget" && args.size() == 2) {
    if (!passes_.erase(args[1])) return "error no pass " + args[1];
    (void)pp::ZQBPassBundle::remove(args[1], storeDirectory());
    return "ok";
  }
  if (verb == "resync" && args.size() <= 2) {
    if (args.size() == 2 && args[1] != "full") return "error resync takes only \"full\"";
    side_.use(outbox);
    sendResync(args.size() == 2);
    return "ok resyncID=" + std::to_string(nextResyncID_ - 1);
  }
  if (verb == "bad-id" && args.size() == 1) {
    pp::ZQBProtoResyncNeededRequest request;
    request.uniqueIDs.push_back("../escape");
    request.manifestHashes.push_back(Data(32, 0xEE));
    for (const auto& [id, pass] : passes_) {
      request.uniqueIDs.push_back(id);
      request.manifestHashes.push_back(pass->completeHashForVersion(version_).value_or(platform::Data{}));
    }
    request.resyncID = nextResyncID_++;
    side_.use(outbox);
    send(P::kResyncNeeded, request);
    pp::ZQBProtoKivraInitiatedDeletePassRequest deletion;
    deletion.passID = "../../etc";
    send(P::kKivraInitiatedDeletePass, deletion);
    return "ok resyncID=" + std::to_string(nextResyncID_ - 1);
  }
  if ((verb == "wrist-add" && args.size() >= 3 && args.size() <= 5) || (verb == "replay-add" && args.size() == 4)) {
    // The user added a pass on the watch: kept here, in the collection the phone mirrors (a
    // card too), and offered to the phone. A replay sends an older copy of a card again and
    // keeps what the watch holds.
    if (!pp::ZQBIsValidUniqueID(args[1])) return "error \"" + args[1] + "\" is no pass ID";
    const bool replay = verb == "replay-add";
    const bool payment = replay || (args.size() >= 4 && args[3] == "payment");
    if (!replay && args.size() >= 4 && !payment) return "error the style is \"payment\" or nothing";
    std::optional<std::int64_t> counter;
    if (const std::size_t at = replay ? 3 : 4; args.size() > at) {
      try {
        counter = std::stoll(args[at]);
      } catch (...) {
        return "error the sequence counter is a number";
      }
    }
    auto pass = pp::ZQBPass::make(args[1], "pass.example.watch", args[2],
                                  payment ? pp::ZQBPassStyle::Payment : pp::ZQBPassStyle::EventTicket, args[1]);
    if (!pass->setSequenceCounter(counter)) return "error the sequence counter is 0 or more";
    if (!replay) {
      if (auto written = pp::ZQBPassBundle::write(*pass, storeDirectory()); !written.ok()) return "error " + written.error().description();
      passes_[args[1]] = pass;
    }
    pp::ZQBProtoKivraInitiatedAddPassRequest addition;
    addition.passData = pass->archive();
    side_.use(outbox);
    send(P::kKivraInitiatedAddPass, addition);
    log_.push_back(verb + ":" + args[1]);
    return "ok";
  }
  if (verb == "counter" && args.size() == 2) {
    auto held = passes_.find(args[1]);
    if (held == passes_.end()) return "error no pass " + args[1];
    auto counter = held->second->sequenceCounter();
    return "ok " + (counter ? std::to_string(*counter) : std::string("none"));
  }
  if (verb == "wrist-delete" && args.size() == 2) {
    // The user deleted a pass on the watch.
    if (!pp::ZQBIsValidUniqueID(args[1])) return "error \"" + args[1] + "\" is no pass ID";
    if (passes_.erase(args[1])) (void)pp::ZQBPassBundle::remove(args[1], storeDirectory());
    pp::ZQBProtoKivraInitiatedDeletePassRequest deletion;
    deletion.passID = args[1];
    side_.use(outbox);
    send(P::kKivraInitiatedDeletePass, deletion);
    log_.push_back("wrist-delete:" + args[1]);
    return "ok";
  }
  if (verb == "garbage" && args.size() == 1) {
    // Bytes no record reads: sent past the definition on purpose.
    const Data garbage{0x0A, 0x7F, 0x01, 0xFF};
    for (auto type : {pp::kZQBMessageResyncNeeded, pp::kZQBMessageKivraInitiatedDeletePass,
                      pp::kZQBMessageKivraInitiatedAddPass}) {
      outbox->send(pp::kZQBGeneralServiceName, type, garbage, SendParameters{});
    }
    return "ok";
  }
  if (verb == "terms" && args.size() == 1) {
    // The user wants to accept the peer-payment terms; the phone shows where.
    side_.use(outbox);
    send(P::kTermsAccepted, {});
    log_.push_back("terms");
    return "ok";
  }
  if (verb == "old-completion" && args.size() == 1) {
    pp::ZQBProtoKivraReceivedNewLibraryHashRequest received;
    received.syncID = 0xC0FFEEu;
    side_.use(outbox);
    send(P::kKivraReceivedNewLibraryHash, received);
    return "ok";
  }
  if (verb == "silent" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    silent_ = args[1] == "on";
    return "ok";
  }
  return "error unknown passes command";
}

}  // namespace wristsim
