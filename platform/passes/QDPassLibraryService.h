// The wrist pass library: the payment cards of the paired wrist device, offered to pass
// clients on the phone as a pass library of their own, by the payment-pass agent.
//
//   auto connection = platform::ipc::Connection::create(QBCompanionWatchPassLibraryMachServiceName);
//   platform::ipc::Client<QDPassLibraryExportedInterface> library(connection);
//   connection->resume();
//   auto passes = library.call(QDPassLibraryExportedInterface::kGetPasses);
//
// Contract:
// - Only a client granted kQDPassLibraryClientEntitlement is admitted; the agent refuses any
//   other connection before a request is read, and every method checks it again.
// - Removing a card changes what the wrist device pays with: only a client also granted
//   kQDPassLibraryAllAccessEntitlement may, others get an error and nothing is removed.
// - A card is described as the companion server describes it (kZQBPassInfo...Keys).
// - A card's content (its fields), its image sets (file name -> bytes, by the types of
//   platform/passes/ZQBPass.h) and the files of its bundle are read from the stored card;
//   a card not stored gives none. A client not also granted kQDPassLibraryAllAccessEntitlement
//   gets no card's payment applications: no "paymentApplications" in its content, and
//   pass.json is no file it can read.
// - A verification code goes to the payment service for a stored card of the paired
//   device: a unique ID that names no payment card is answered with kZQBErrorDomain
//   kZQBErrorNotAPaymentPass, no paired device with kZQBErrorNoPairedDevice; otherwise the
//   answer is whether the payment service verified the card, with its error if it failed.
// - Adding and replacing cards changes what the wrist device pays with: like removing, only
//   for a client also granted kQDPassLibraryAllAccessEntitlement. Only payment cards are
//   saved; what is stored as it is already is not written again.
// - The express transit card is the one named in the paired device's defaults, when stored.
// - A card is found by its account identifier or a device account identifier among the
//   cards the wrist device holds (the phone's mirror of them), and answered as stored.
// - Every client is told of each card added to, changed in or removed from the store of
//   the paired device, in the order the store made the changes, each after the card was
//   written or deleted: a client serves QDPassLibraryClientInterface on its connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::passes {

inline constexpr const char* QBCompanionWatchPassLibraryMachServiceName = "com.orvek.Tolmera.pass-library";
inline constexpr const char* kQDPassLibraryClientEntitlement = "com.orvek.Tolmera.pass-library.client";
inline constexpr const char* kQDPassLibraryAllAccessEntitlement = "com.orvek.Tolmera.pass-library.all-access";
// The one pass type the wrist pass library holds: payment cards.
inline constexpr std::uint64_t kQBPassTypePayment = 1;
inline constexpr const char* kZQBErrorDomain = "com.orvek.Tolmera.pass-library";
inline constexpr std::int64_t kZQBErrorNotAPaymentPass = -1002;
inline constexpr std::int64_t kZQBErrorNoPairedDevice = -1003;

struct QDPassLibraryExportedInterface {
  static constexpr const char* kInterfaceName = "QDPassLibraryExportedInterface";
  template <class Shape, class... A>
  using Method = ipc::Method<Shape, A...>;
  template <class... R>
  using Returns = ipc::Returns<R...>;
  template <class... R>
  using ErrorFirst = ipc::ErrorFirst<R...>;
  static constexpr const char* E = kQDPassLibraryClientEntitlement;

  // () -> (the wrist device's cards, described)
  static constexpr Method<Returns<std::vector<Dictionary>>> kGetPasses{"getPasses", E};
  // (unique ID) -> (the card, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kGetPassWithUniqueID{"getPassWithUniqueID", E};
  // (pass type) -> (whether the library holds passes of the type)
  static constexpr Method<Returns<bool>, std::uint64_t> kHasPassesOfType{"hasPassesOfType", E};
  // (pass type) -> (how many)
  static constexpr Method<Returns<std::uint64_t>, std::uint64_t> kCountPassesOfType{"countPassesOfType", E};
  // () -> (the default card, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>> kDefaultPaymentPass{"defaultPaymentPass", E};
  // (unique ID, reason) -> (error or none): the card leaves the phone's store of the wrist device's cards
  static constexpr Method<ErrorFirst<>, std::string, std::string> kRemovePassWithUniqueID{
      "removePassWithUniqueID", kQDPassLibraryAllAccessEntitlement};

  // (unique ID) -> (the card's fields, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kGetContentForUniqueID{
      "getContentForUniqueID", E};
  // (unique ID, image set type) -> (the set, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string, std::int64_t> kGetImageSetForUniqueID{
      "getImageSetForUniqueID", E};
  // (resource name, extension, unique ID) -> (the file's bytes, or none)
  static constexpr Method<Returns<std::optional<Data>>, std::string, std::string, std::string>
      kGetDataForBundleResource{"getDataForBundleResource", E};
  // (code, verification data, unique ID) -> (error or none, verified)
  static constexpr Method<ErrorFirst<bool>, std::string, Dictionary, std::string> kSubmitVerificationCode{
      "submitVerificationCode", E};

  static constexpr const char* A = kQDPassLibraryAllAccessEntitlement;
  // (archived pass) -> (whether it replaced a stored card): the card of the same pass type
  // and serial number must be stored; the pass is saved under its own unique ID
  static constexpr Method<Returns<bool>, Data> kReplacePassWithPassData{"replacePassWithPassData", A};
  // (archived passes) -> (0): the payment cards among them are saved; a datum that does not
  // read is skipped, the rest saved all the same
  static constexpr Method<Returns<std::uint64_t>, std::vector<Data>> kAddPassesWithData{"addPassesWithData", A};
  // (unique IDs, reason) -> (): removes nothing, a card leaves one at a time
  static constexpr Method<Returns<>, std::vector<std::string>, std::string> kRemovePassesWithUniqueIDs{
      "removePassesWithUniqueIDs", E};
  // (pass-type mask, limit) -> (the cards, no catalog): a mask without the payment bit, and
  // not 0, gives no cards
  static constexpr Method<Returns<std::vector<Dictionary>, std::optional<Dictionary>>, std::uint64_t, bool>
      kGetPassesAndCatalogOfPassTypes{"getPassesAndCatalogOfPassTypes", E};
  // (pass type) -> (the cards, or none for a type the library does not hold)
  static constexpr Method<Returns<std::optional<std::vector<Dictionary>>>, std::uint64_t> kGetPassesOfType{
      "getPassesOfType", E};
  // (pass type identifier, serial number) -> (the card, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string, std::string> kGetPassWithPassTypeID{
      "getPassWithPassTypeID", E};
  // (pass type identifier, serial number) -> (its manifest hash, or none; its settings)
  static constexpr Method<Returns<std::optional<Data>, std::uint64_t>, std::string, std::string>
      kGetManifestHashAndSettings{"getManifestHashAndSettings", E};
  // () -> (true)
  static constexpr Method<Returns<bool>> kIsPaymentPassActivationAvailable{"isPaymentPassActivationAvailable", E};
  // (pass type) -> (false): cards come to the wrist device through its own setup
  static constexpr Method<Returns<bool>, std::uint64_t> kCanAddPassesOfType{"canAddPassesOfType", E};
  // () -> (whether the paired device takes transit cards of the contactless kind)
  static constexpr Method<Returns<bool>> kCanAddFelicaPass{"canAddFelicaPass", E};
  // () -> (the express transit card, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>> kExpressFelicaTransitPass{"expressFelicaTransitPass", E};
  // (primary account identifier) -> (the card of that account, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kPassWithFPANIdentifier{
      "passWithFPANIdentifier", E};
  // (device account identifier) -> (the card one of whose applications has it, or none;
  // always none for a client without all access)
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kPassWithDPANIdentifier{
      "passWithDPANIdentifier", E};
  // () -> (true): there is nothing to migrate
  static constexpr Method<Returns<bool>> kMigrateData{"migrateData", E};
  // () -> (none): the wrist device keeps no peer-payment card here
  static constexpr Method<Returns<std::optional<std::string>>> kPeerPaymentPassUniqueID{"peerPaymentPassUniqueID", E};

  static constexpr auto kMethods = std::tuple(
      kGetPasses, kGetPassWithUniqueID, kHasPassesOfType, kCountPassesOfType, kDefaultPaymentPass,
      kRemovePassWithUniqueID, kGetContentForUniqueID, kGetImageSetForUniqueID, kGetDataForBundleResource,
      kSubmitVerificationCode, kReplacePassWithPassData, kAddPassesWithData, kRemovePassesWithUniqueIDs,
      kGetPassesAndCatalogOfPassTypes, kGetPassesOfType, kGetPassWithPassTypeID, kGetManifestHashAndSettings,
      kIsPaymentPassActivationAvailable, kCanAddPassesOfType, kCanAddFelicaPass, kExpressFelicaTransitPass,
      kPassWithFPANIdentifier, kPassWithDPANIdentifier, kMigrateData, kPeerPaymentPassUniqueID);
};

// What the library tells its clients, each with the card described.
struct QDPassLibraryClientInterface {
  static constexpr const char* kInterfaceName = "QDPassLibraryClientInterface";
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kPassAdded{"passAdded"};
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kPassUpdated{"passUpdated"};
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kPassRemoved{"passRemoved"};
  static constexpr auto kMethods = std::tuple(kPassAdded, kPassUpdated, kPassRemoved);
};

}  // namespace platform::passes
