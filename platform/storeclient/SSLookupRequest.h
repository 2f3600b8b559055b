// The app store client's item lookup and product page, answered from the store catalogue
// kept on the device (a stand-in for the store's servers).
//
//   SSLookupRequest request;
//   request.setValueForRequestParameter(Value(Array{Value(1001)}), SSLookupParameterItemIdentifiers);
//   request.startWithLookupBlock([](std::shared_ptr<SSLookupResponse> response, std::optional<Error> error) { ... });
//
// Contract:
// - The catalogue is the property list kSSStoreCataloguePath: {"Items": [item dictionary]}.
//   An item dictionary has "id" (the store identifier, an integer), "bundleId", "name",
//   "version" (what a purchase installs; SSPurchaseRequest.h),
//   "offers" ([{"price": number, "formattedPrice": text}]) and "artwork"
//   ([{"url": text with "{w}", "{h}" and "{f}" for width, height and format}]).
// - A lookup answers, on a background queue, the catalogue's items whose "id" equals one
//   of the requested identifiers (numbers, or strings of digits), in catalogue order; an
//   item without an integer "id" is left out. A catalogue that is missing answers no
//   items; one that cannot be read fails with kSSErrorBadResponse; a request without
//   identifiers fails with kSSErrorInvalidRequest.
// - Device settings of kSUSettingsDomain: "LookupError" (a text: lookups fail with it),
//   "LookupDelay" (seconds before the answer), "LookupSilent" (yes: never answered).
// - The product page loads an item of the catalogue by its store identifier, on the main
//   queue; its Done button tells the delegate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/storeclient/install/SSStoreCatalogue.h"
#include "platform/ui/Controllers.h"

namespace platform::ui {
class UILabel;
class UIButton;
}  // namespace platform::ui

namespace platform::storeclient {

inline constexpr const char* kSSErrorDomain = "SSErrorDomain";
enum SSErrorCode : std::int64_t { kSSErrorInvalidRequest = 1, kSSErrorBadResponse = 2, kSSErrorLookupFailed = 3 };

inline constexpr const char* SSLookupParameterItemIdentifiers = "id";
inline constexpr const char* SSLookupParameterProtocolVersion = "version";
inline constexpr const char* SSLookupKeyProfileLockup = "lockup";
inline constexpr const char* kSSLookupErrorKey = "LookupError";
inline constexpr const char* kSSLookupDelayKey = "LookupDelay";
inline constexpr const char* kSSLookupSilentKey = "LookupSilent";
// The product page's parameter naming the item.
inline constexpr const char* SKStoreProductParameterITunesItemIdentifier = "id";

// A store identifier as lists name it: an integer, a whole number, or a string of digits.
std::optional<std::int64_t> SSStoreItemIdentifierFromValue(const Value& value);

// One item of a lookup, read from its dictionary.
class SSLookupItem {
 public:
  explicit SSLookupItem(Dictionary lookupDictionary) : dictionary_(std::move(lookupDictionary)) {}
  const Dictionary& lookupDictionary() const { return dictionary_; }
  std::string displayName() const { return dictionary_.get("name").stringValue(); }
  std::string bundleIdentifier() const { return dictionary_.get("bundleId").stringValue(); }
  // None when the item names no integer identifier.
  std::optional<std::int64_t> itemIdentifier() const;
  struct Offer {
    double price = 0;
    std::string formattedPrice;
  };
  std::vector<Offer> offers() const;
  struct Artwork {
    std::string urlTemplate;
    // The URL of the picture at that size and format ("png").
    std::string URLWithHeight(long height, long width, const std::string& format) const;
  };
  std::vector<Artwork> artwork() const;

 private:
  Dictionary dictionary_;
};

class SSLookupResponse {
 public:
  explicit SSLookupResponse(std::vector<SSLookupItem> items) : items_(std::move(items)) {}
  const std::vector<SSLookupItem>& allItems() const { return items_; }

 private:
  std::vector<SSLookupItem> items_;
};

class SSLookupRequest {
 public:
  using LookupBlock = std::function<void(std::shared_ptr<SSLookupResponse> response, std::optional<Error> error)>;
  void setValueForRequestParameter(Value value, const std::string& parameter) { parameters_.set(parameter, std::move(value)); }
  void setKeyProfile(std::string profile) { keyProfile_ = std::move(profile); }
  void setResultFilters(std::uint64_t filters) { resultFilters_ = filters; }
  const Dictionary& parameters() const { return parameters_; }
  const std::string& keyProfile() const { return keyProfile_; }
  std::uint64_t resultFilters() const { return resultFilters_; }
  void startWithLookupBlock(LookupBlock block) const;
  // What a lookup of the request answers now, read on the caller's thread.
  Result<std::shared_ptr<SSLookupResponse>> lookup() const;

 private:
  Dictionary parameters_;
  std::string keyProfile_;
  std::uint64_t resultFilters_ = 0;
};

class SKStoreProductViewController;

class SKStoreProductViewControllerDelegate {
 public:
  virtual ~SKStoreProductViewControllerDelegate() = default;
  virtual void productViewControllerDidFinish(SKStoreProductViewController& controller) = 0;
};

class SKStoreProductViewController : public ui::UIViewController {
 public:
  std::string className() const override { return "SKStoreProductViewController"; }
  void setDelegate(std::weak_ptr<SKStoreProductViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setShowsStoreButton(bool shows) { showsStoreButton_ = shows; }
  bool showsStoreButton() const { return showsStoreButton_; }
  // Finds the item the parameters name; the completion (when given) hears whether it was found.
  void loadProductWithParameters(const Dictionary& parameters, std::function<void(bool loaded, std::optional<Error>)> completion);
  // The identifier asked for, and the item found once the load has ended.
  std::optional<std::int64_t> requestedItemIdentifier() const { return requested_; }
  const std::optional<SSLookupItem>& loadedItem() const { return loaded_; }
  void loadView() override;
  // The Done button.
  void done();

 private:
  void showLoaded();
  std::weak_ptr<SKStoreProductViewControllerDelegate> delegate_;
  bool showsStoreButton_ = true;
  std::optional<std::int64_t> requested_;
  std::optional<SSLookupItem> loaded_;
  std::shared_ptr<ui::UILabel> title_;
};

}  // namespace platform::storeclient
