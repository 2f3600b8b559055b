/*
 * Answers store lookups by matching the requested identifiers against the items of a property list
 * on the device. lookup() does the whole job on the caller's thread: it parses the identifiers,
 * honours a failure forced by the settings, then filters the decoded items. startWithLookupBlock
 * and the product page both run it on a global queue with a copy of the request. The page then
 * goes back to the main queue before it touches its title or its loaded item.
 */
#include "platform/storeclient/SSLookupRequest.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/storeclient/SUStorePageViewController.h"
#include "platform/ui/UILabel.h"

namespace platform::storeclient {
namespace {

Error makeError(std::int64_t code, std::string description) {
  return Error::withDescription(kSSErrorDomain, code, std::move(description));
}

// The catalogue's items; none when there is no catalogue, an error when it cannot be read.
Result<Array> catalogueItems() {
  const auto path = files::devicePath(kSSStoreCataloguePath);
  std::error_code missing;
  // The error_code overload reports trouble without throwing, and a false answer of any cause
  // becomes an empty list rather than an error.
  if (!std::filesystem::exists(path, missing)) return Array{};
  auto bytes = files::readFile(path);
  if (!bytes.ok()) return makeError(kSSErrorBadResponse, "the store's answer cannot be read: " + bytes.error().description());
  auto decoded = plist::decode(*bytes);
  // A failed decode, a root that is no dictionary and an "Items" that is no array all end as the
  // null pointer tested below. Otherwise items points into decoded, so the array is copied out on
  // return.
  const Array* items = decoded.ok() && decoded->asDictionary() ? decoded->asDictionary()->get("Items").asArray() : nullptr;
  if (!items) return makeError(kSSErrorBadResponse, "the store's answer is not a list of items");
  return *items;
}

}  // namespace

std::optional<std::int64_t> SSStoreItemIdentifierFromValue(const Value& value) {
  if (value.isInteger()) return value.asInt64();
  if (value.type() == ValueType::Double) {
    const double d = value.doubleValue();
    // The range is tested first because casting a double beyond int64 is undefined; 9.2e18 lies
    // just under the limit, and NaN fails both comparisons. Casting back finds fractions: 1001.0
    // gives 1001, while 1001.5 becomes 1001, differs and is refused.
    if (d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
    return std::nullopt;
  }
  const std::string* text = value.asString();
  // The largest int64, 9223372036854775807, has 19 digits, so longer text is refused unparsed,
  // even when it is only padded with zeros.
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::int64_t parsed = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), parsed);
  // from_chars stops at the first character it cannot use, so "12ab" parses as 12 with end at the
  // "a"; comparing end with the text's end refuses it. A 19-digit number above the limit sets
  // error instead.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return parsed;
}

// Stricter than the parsing of requested identifiers: an item whose "id" is the string "1001" has
// none here, so lookup() leaves it out.
std::optional<std::int64_t> SSLookupItem::itemIdentifier() const {
  const Value& id = dictionary_.get("id");
  return id.isInteger() ? id.asInt64() : std::nullopt;
}

std::vector<SSLookupItem::Offer> SSLookupItem::offers() const {
  std::vector<Offer> result;
  if (const Array* list = dictionary_.get("offers").asArray()) {
    for (const Value& entry : *list) {
      const Dictionary* offer = entry.asDictionary();
      if (!offer) continue;
      result.push_back({offer->get("price").doubleValue(), offer->get("formattedPrice").stringValue()});
    }
  }
  return result;
}

std::vector<SSLookupItem::Artwork> SSLookupItem::artwork() const {
  std::vector<Artwork> result;
  if (const Array* list = dictionary_.get("artwork").asArray()) {
    for (const Value& entry : *list) {
      const Dictionary* art = entry.asDictionary();
      if (art && art->get("url").isString()) result.push_back({art->get("url").stringValue()});
    }
  }
  return result;
}

std::string SSLookupItem::Artwork::URLWithHeight(long height, long width, const std::string& format) const {
  std::string url = urlTemplate;
  // Searching resumes after the inserted text, so a value that itself contains the placeholder
  // cannot loop forever. With height 60, width 90 and "png", "a/{w}x{h}.{f}" becomes
  // "a/90x60.png"; note that height comes first in the parameters.
  const auto replace = [&url](const std::string& from, const std::string& to) {
    for (auto at = url.find(from); at != std::string::npos; at = url.find(from, at + to.size())) url.replace(at, from.size(), to);
  };
  replace("{w}", std::to_string(width));
  replace("{h}", std::to_string(height));
  replace("{f}", format);
  return url;
}

Result<std::shared_ptr<SSLookupResponse>> SSLookupRequest::lookup() const {
  const Array* requested = parameters_.get(SSLookupParameterItemIdentifiers).asArray();
  // The set merges spellings of one identifier, and values that do not parse are dropped: 1001,
  // "1001" and "abc" leave just 1001. Only a request with nothing usable left is refused.
  std::set<std::int64_t> wanted;
  if (requested) {
    for (const Value& id : *requested) {
      if (auto parsed = SSStoreItemIdentifierFromValue(id)) wanted.insert(*parsed);
    }
  }
  if (wanted.empty()) return makeError(kSSErrorInvalidRequest, "the lookup names no item");
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kSUSettingsDomain);
  const std::string failure = defaults.getAppStringValue(kSSLookupErrorKey, kSUSettingsDomain);
  if (!failure.empty()) return makeError(kSSErrorLookupFailed, failure);
  auto items = catalogueItems();
  if (!items.ok()) return items.error();
  std::vector<SSLookupItem> found;
  // Walking the catalogue rather than the wanted set keeps catalogue order and returns every item
  // that shares an identifier. Identifiers without a match are no error, so the response may be
  // empty.
  for (const Value& entry : *items) {
    const Dictionary* item = entry.asDictionary();
    if (!item) continue;
    SSLookupItem lookupItem(*item);
    const auto id = lookupItem.itemIdentifier();
    if (id && wanted.count(*id)) found.push_back(std::move(lookupItem));
  }
  return std::make_shared<SSLookupResponse>(std::move(found));
}

void SSLookupRequest::startWithLookupBlock(LookupBlock block) const {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kSUSettingsDomain);
  // The block is dropped without a call here, so callers must not count on an answer.
  if (defaults.getAppBooleanValue(kSSLookupSilentKey, kSUSettingsDomain)) return;
  const double delay = std::max(0.0, defaults.getAppDoubleValue(kSSLookupDelayKey, kSUSettingsDomain));
  // The settings for silence and delay are read now, but the forced error and the catalogue only
  // when the delay has passed.
  dispatch::Queue::global(dispatch::QoS::UserInitiated)->after(delay, [request = *this, block = std::move(block)] {
    auto answer = request.lookup();
    if (answer.ok()) {
      block(*answer, std::nullopt);
    } else {
      block(nullptr, answer.error());
    }
  });
}

void SKStoreProductViewController::loadView() {
  UIViewController::loadView();
  title_ = std::make_shared<ui::UILabel>(ui::CGRect{{16, 100}, {288, 30}});
  title_->setAccessibilityIdentifier("store-product-title");
  view()->addSubview(title_);
  showLoaded();
}

void SKStoreProductViewController::showLoaded() {
  // Loading the view and finishing a lookup can come in either order. Without a label there is
  // nothing to fill yet, and loadView calls here again once it has made one.
  if (!title_) return;
  title_->setText(loaded_ ? loaded_->displayName() : requested_ ? "Item Not Available" : "");
}

void SKStoreProductViewController::loadProductWithParameters(const Dictionary& parameters,
                                                             std::function<void(bool, std::optional<Error>)> completion) {
  requested_ = SSStoreItemIdentifierFromValue(parameters.get(SKStoreProductParameterITunesItemIdentifier));
  SSLookupRequest request;
  // Without a usable identifier the request stays empty and lookup() fails with
  // kSSErrorInvalidRequest, so the completion still gets its answer.
  if (requested_) request.setValueForRequestParameter(Value(Array{Value(*requested_)}), SSLookupParameterItemIdentifiers);
  // Held weakly so that a pending lookup does not keep a dismissed page alive; the completion runs
  // even when the page is gone.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  dispatch::Queue::global(dispatch::QoS::UserInitiated)->async([request, weak, completion = std::move(completion)] {
    auto answer = request.lookup();
    dispatch::Queue::main()->async([answer = std::move(answer), weak, completion] {
      auto self = std::dynamic_pointer_cast<SKStoreProductViewController>(weak.lock());
      const bool found = answer.ok() && !(*answer)->allItems().empty();
      if (self) {
        if (found) self->loaded_ = (*answer)->allItems().front();
        self->showLoaded();
      }
      // An item that is simply not in the catalogue gives false with no error; an error comes only
      // from a failed lookup.
      if (completion) completion(found, answer.ok() ? std::nullopt : std::optional<Error>(answer.error()));
    });
  });
}

void SKStoreProductViewController::done() {
  if (auto delegate = delegate_.lock()) delegate->productViewControllerDidFinish(*this);
}

}  // namespace platform::storeclient
