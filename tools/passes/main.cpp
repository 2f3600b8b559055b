// passes: edits the phone's pass library, as the pass app would when the user adds a pass.
//
//   passes add ID [--type TYPE] [--serial SERIAL] [--style STYLE] [--description TEXT]
//                 [--file NAME=TEXT]...   adds (or replaces) a pass bundle; STYLE is
//                 [--image NAME=PATH]...  boardingPass (default), coupon, eventTicket,
//                 [--barcode FORMAT=MSG]... generic, storeCard or payment; an image is a
//                                         file's bytes; the first barcode is the one shown,
//                                         all are offered (format 4: one-dimensional)
//   passes update ID --description TEXT   changes the pass's description
//   passes remove ID
//   passes list                           one line per pass: ID, style, manifest hash
//   passes relevant [--candidates yes|no] [ID=TEXT]...
//                                         what the library finds relevant now (and whether
//                                         any pass could become relevant; no by default)
//   passes catalog [IDS...]               shows the library's catalog, or sets it: each
//                                         argument a group, its pass IDs comma-separated
//   passes bulletins                      the payment-pass agent's bulletins: TITLE | MESSAGE | URL
//   passes hash                           the library hash of the passes the wrist device
//                                         holds (every pass but payment passes, and the
//                                         cards kept for it), or "none"
//   passes card save ID [--description TEXT] [--serial S] [--pairing UUID]
//                                         hands a payment card to the agent for the wrist
//   passes card remove ID [--confirm] [--pairing UUID]
//   passes card list                      the stored cards, the default one marked
//   passes card default [ID|none]         shows or sets the default card
//   passes card aid ID [AID]              shows or changes a card's payment application
//                                         (save takes --aids AID,..., --private-label and
//                                         --needs-verification)
//   passes card register DEVICE-ID        hands the agent the payment service's registration
//   passes card redownload                fetches the cards the wrist's secure element holds
//                                         and the phone lacks from the payment service
//   passes card check                     checks the secure element against the stored cards
//   passes card unpair                    the agent's step before the wrist is unpaired
//   passes card peer-account [NAME]       shows or stores the wrist's peer-payment account
//   passes card peer-context [registered|unregistered]
//                                         shows or stores the wrist's peer-payment web
//                                         service context ("none" when none is stored)
//   passes card by-account FPAN           the cards of a primary account, one a line
//   passes card by-device-account DPAN    the card with that device account, or "none"
//   passes card offer ID                  provisions the phone's card from a watch offer
//   passes card lost-mode                 asks the wrist to let the phone leave lost mode
//   passes card transactions ID [LIMIT]   the card's payments on the wrist, the latest first
//   passes card state ID                  the card's transit applet state, or "none"
//   passes card express ID                "express MODE,..." when the wrist made the card its
//                                         express card, else "not express" (card save takes
//                                         --express-modes MODE,... for its first applet and
//                                         --access)
//   passes card delete-transaction ID TXID [--pairing UUID]
//                                         deletes a payment on the phone and the wrist
//   passes card watch COUNT               the next COUNT payments the agent tells of
//                                         ("received CARD TXID", "removed CARD TXID")
//   passes library list|count|default|remove ID
//   passes library show ID                a card as the library hands it out, field by field
//   passes library content ID | images ID TYPE | resource ID NAME [EXT] | verify ID CODE
//   passes library watch COUNT
//   passes library add ID... [--description TEXT] | replace ID [--description TEXT] [--serial S]
//   passes library find TYPE SERIAL | of-type TYPE | fpan ID | dpan ID | express
//                                         the cards through the agent's wrist pass library:
//                                         their fields, an image set (names and sizes), a
//                                         file of the bundle, a verification code, the next
//                                         COUNT changes (card save takes --file NAME=TEXT too);
//                                         cards handed over whole ("ticket:ID" is a boarding
//                                         pass), one replaced, a card by pass type and serial
//                                         with its manifest hash, the cards of a pass type,
//                                         the card of an account or a device account (card
//                                         save takes --fpan ID and --dpan AID=ID), the
//                                         express transit card
//
// Every change replaces the bundle whole and posts the library's change notification, so
// the payment-pass agent hears of it. IDs that could name a path are refused.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/passes/ZQBBulletins.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/passes/ZQBProtoRecords.h"
#include "tools/passes/Cards.h"

namespace {

using namespace platform::passes;
using platform::Data;

int fail(const std::string& why) {
  std::fprintf(stderr, "passes: %s\n", why.c_str());
  return 1;
}

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

int add(ZQBPassLibrary& library, const std::vector<std::string>& args) {
  if (args.empty()) return fail("add needs an ID");
  const std::string& id = args[0];
  if (!ZQBIsValidUniqueID(id)) return fail("\"" + id + "\" is no valid pass ID");
  std::string type = "pass.example.wallet", serial = id, description = id, styleName = "boardingPass";
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::pair<std::string, platform::Data>> images;
  platform::Array barcodes;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return fail(option + " needs a value");
    const std::string& value = args[++i];
    if (option == "--type") {
      type = value;
    } else if (option == "--serial") {
      serial = value;
    } else if (option == "--style") {
      styleName = value;
    } else if (option == "--description") {
      description = value;
    } else if (option == "--file") {
      auto eq = value.find('=');
      if (eq == std::string::npos) return fail("--file takes NAME=TEXT");
      files.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (option == "--image") {
      auto eq = value.find('=');
      if (eq == std::string::npos) return fail("--image takes NAME=PATH");
      auto bytes = platform::files::readFile(value.substr(eq + 1));
      if (!bytes.ok()) return fail("cannot read " + value.substr(eq + 1) + ": " + bytes.error().description());
      images.emplace_back(value.substr(0, eq), std::move(*bytes));
    } else if (option == "--barcode") {
      auto eq = value.find('=');
      int format = 0;
      if (eq == std::string::npos || eq == 0 || value.find_first_not_of("0123456789") != eq) {
        return fail("--barcode takes FORMAT=MESSAGE");
      }
      format = std::stoi(value.substr(0, std::min<std::size_t>(eq, 6)));
      barcodes.push_back(platform::Value(platform::Dictionary{{"format", platform::Value(format)},
                                                              {"message", platform::Value(value.substr(eq + 1))}}));
    } else {
      return fail("unknown option " + option);
    }
  }
  auto style = ZQBPassStyleFromName(styleName);
  if (!style) return fail("unknown style " + styleName);
  auto pass = ZQBPass::make(id, type, serial, *style, description);
  for (const auto& [name, text] : files) {
    if (!pass->setFile(name, bytesOf(text))) return fail("\"" + name + "\" is no valid file name");
  }
  for (auto& [name, bytes] : images) {
    if (!pass->setFile(name, std::move(bytes))) return fail("\"" + name + "\" is no valid file name");
  }
  if (!barcodes.empty()) pass->setBarcodes(*barcodes.front().asDictionary(), barcodes);
  if (auto added = library.addPass(*pass); !added.ok()) return fail(added.error().description());
  std::printf("%s\n", id.c_str());
  return 0;
}

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return fail("usage: passes add|update|remove|list|hash ...");
  ZQBPassLibrary library;
  const std::string verb = args[0];
  args.erase(args.begin());
  if (verb == "card") return passestool::cards(args);
  if (verb == "library") return passestool::library(args);
  if (verb == "add") return add(library, args);
  if (verb == "update") {
    if (args.size() != 3 || args[1] != "--description") return fail("usage: passes update ID --description TEXT");
    if (!ZQBIsValidUniqueID(args[0])) return fail("\"" + args[0] + "\" is no valid pass ID");
    auto pass = library.zqbPassWithUniqueID(args[0]);
    if (!pass) return fail("no pass " + args[0]);
    pass->setLocalizedDescription(args[2]);
    if (auto added = library.addPass(*pass); !added.ok()) return fail(added.error().description());
    return 0;
  }
  if (verb == "remove") {
    if (args.size() != 1) return fail("usage: passes remove ID");
    if (auto removed = library.removePass(args[0]); !removed.ok()) return fail(removed.error().description());
    return 0;
  }
  if (verb == "list") {
    for (const auto& pass : library.passes()) {
      std::printf("%s %s %s\n", pass->uniqueID().c_str(), ZQBPassStyleName(pass->style()),
                  platform::hexString(pass->manifestHash()).c_str());
    }
    return 0;
  }
  if (verb == "catalog") {
    // Each argument is a group: the IDs of its passes, comma-separated, in order.
    if (args.empty()) {
      auto catalog = library.catalog();
      if (!catalog.ok()) return fail(catalog.error().description());
      std::printf("%s\n", *catalog ? (*catalog)->text().c_str() : "none");
      return 0;
    }
    ZQBCatalog catalog;
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::vector<std::string> group;
      std::string id;
      for (char c : args[i] + ",") {
        if (c != ',') {
          id += c;
        } else if (!id.empty()) {
          group.push_back(id);
          id.clear();
        }
      }
      catalog.groups.push_back(std::move(group));
    }
    if (auto set = library.setCatalog(catalog); !set.ok()) return fail(set.error().description());
    return 0;
  }
  if (verb == "hash") {
    std::vector<std::pair<std::string, Data>> hashes;
    for (const auto& pass : library.passes()) {
      if (!pass->isPaymentPass()) hashes.emplace_back(pass->uniqueID(), pass->completeHashForVersion(2).value_or(platform::Data{}));
    }
    // The wrist device's own cards are in its collection too.
    for (const auto& card : passestool::currentCards()) hashes.emplace_back(card->uniqueID(), card->completeHashForVersion(2).value_or(platform::Data{}));
    std::sort(hashes.begin(), hashes.end());
    auto hash = ZQBLibraryHash(hashes);
    std::printf("%s\n", hash ? platform::hexString(*hash).c_str() : "none");
    return 0;
  }
  if (verb == "bulletins") {
    // What the payment-pass agent shows the user in the companion app's section.
    const auto path = ZQBBulletinArchivePath();
    if (!platform::files::fileExists(path)) return 0;
    auto bytes = platform::files::readFile(path);
    if (!bytes.ok()) return fail(bytes.error().description());
    auto bulletins = ZQBDecodeBulletinArchive(*bytes);
    if (!bulletins.ok()) return fail(bulletins.error().description());
    for (const auto& bulletin : *bulletins) {
      std::printf("%s | %s | %s\n", bulletin.title.c_str(), bulletin.message.c_str(),
                  bulletin.actionURL.value_or("-").c_str());
    }
    return 0;
  }
  if (verb == "relevant") {
    // What the library worked out as relevant now; the agent hears of it.
    ZQBRelevance relevance;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--candidates") {
        if (i + 1 >= args.size() || (args[i + 1] != "yes" && args[i + 1] != "no")) return fail("--candidates takes yes or no");
        relevance.hasCandidatePasses = args[++i] == "yes";
        continue;
      }
      auto eq = args[i].find('=');
      if (eq == std::string::npos) return fail("usage: passes relevant [--candidates yes|no] [ID=TEXT]...");
      const std::string id = args[i].substr(0, eq);
      if (!ZQBIsValidUniqueID(id)) return fail("\"" + id + "\" is no valid pass ID");
      relevance.relevantPasses.push_back({id, args[i].substr(eq + 1)});
    }
    if (auto set = library.setRelevance(relevance); !set.ok()) return fail(set.error().description());
    return 0;
  }
  return fail("unknown command " + verb);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
