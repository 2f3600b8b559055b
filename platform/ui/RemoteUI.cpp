/*
 * Turns a property-list description into an object model of table pages, shows those pages, and
 * hosts views supplied by app extensions. A loader reads the bytes from memory, a file or http(s),
 * has them parsed, and hands the model or the error to its delegate. Once pages are on screen,
 * their taps and departures go back through the model to the model's delegate. Work that finishes
 * later holds its target weakly, and the loader also compares a generation number, so late results
 * for a gone or cancelled loader are dropped.
 */
#include "platform/ui/RemoteUI.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/reachability/URLTransport.h"
#include "platform/ui/Controllers.h"

namespace platform::ui {

namespace {

Error badPage(const std::string& why) { return Error::withDescription(kRUIErrorDomain, kRUIErrorBadPage, why); }

// Fails unless the key is absent or holds a string.
bool optionalString(const Dictionary& d, std::string_view key, std::optional<std::string>& out) {
  const Value* v = d.find(key);
  if (!v) return true;
  if (!v->asString()) return false;
  out = *v->asString();
  return true;
}

// Known keys must hold strings, and a wrong type fails the row and with it the whole description.
// A row without a method keeps the default that RUIRow gives it.
Result<RUIRow> parseRow(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return badPage("a row is not a dictionary");
  RUIRow row;
  std::optional<std::string> text, method;
  if (!optionalString(*d, "text", text) || !optionalString(*d, "link", row.link) ||
      !optionalString(*d, "button", row.button) || !optionalString(*d, "method", method))
    return badPage("a row has a value of the wrong type");
  row.text = text.value_or("");
  if (method) row.method = *method;
  if (row.link && row.button) return badPage("a row is both a link and a button");
  for (const auto& [key, v] : *d) {
    // Other keys become attributes handed to the delegate with a button press. Of {"text": "Go",
    // "button": "ok", "id": "7"} only "id" lands here; an extra value that is not a string is
    // skipped without an error.
    if (key == "text" || key == "link" || key == "button" || key == "method") continue;
    if (v.asString()) row.attributes[key] = *v.asString();
  }
  return row;
}

// Returns at the first error, so a page is either complete or not made at all. Title, sections,
// header, footer and rows may each be absent; a page without them has an empty title and no
// sections.
Result<std::shared_ptr<RUIPage>> parsePage(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return badPage("a page is not a dictionary");
  std::optional<std::string> title;
  if (!optionalString(*d, "title", title)) return badPage("a page title is not a string");
  bool isDefault = true;
  if (const Value* v = d->find("default")) {
    // The type itself is tested, so a number 1 does not pass for true. An absent key leaves the
    // page a default one.
    if (v->type() != ValueType::Bool) return badPage("\"default\" is not a boolean");
    isDefault = *v->asBool();
  }
  std::vector<RUISection> sections;
  if (const Value* v = d->find("sections")) {
    const Array* a = v->asArray();
    if (!a) return badPage("\"sections\" is not an array");
    for (const Value& s : *a) {
      const Dictionary* sd = s.asDictionary();
      if (!sd) return badPage("a section is not a dictionary");
      RUISection section;
      if (!optionalString(*sd, "header", section.header) || !optionalString(*sd, "footer", section.footer))
        return badPage("a section header or footer is not a string");
      if (const Value* rows = sd->find("rows")) {
        if (!rows->asArray()) return badPage("\"rows\" is not an array");
        for (const Value& r : *rows->asArray()) {
          auto row = parseRow(r);
          if (!row) return row.error();
          section.rows.push_back(std::move(row).value());
        }
      }
      sections.push_back(std::move(section));
    }
  }
  return std::make_shared<RUIPage>(title.value_or(""), std::move(sections), isDefault);
}

}  // namespace

// ---- pages

RUIPage::RUIPage(std::string title, std::vector<RUISection> sections, bool isDefault)
    : UITableViewController(UITableViewStyle::Grouped), sections_(std::move(sections)), default_(isDefault) {
  setTitle(std::move(title));
  // Made here and not in viewDidLoad, so the indicator can be started or queried before the view
  // is loaded.
  spinner_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
}

void RUIPage::viewDidLoad() {
  UITableViewController::viewDidLoad();
  navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(spinner_));
}

void RUIPage::startActivityIndicator() { spinner_->startAnimating(); }
void RUIPage::stopActivityIndicator() { spinner_->stopAnimating(); }
bool RUIPage::isShowingActivityIndicator() const { return spinner_->isAnimating(); }

long RUIPage::tableViewNumberOfRowsInSection(UITableView&, long section) {
  if (section < 0 || section >= static_cast<long>(sections_.size())) return 0;
  return static_cast<long>(sections_[section].rows.size());
}

std::shared_ptr<UITableViewCell> RUIPage::tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("RUIRow");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "RUIRow");
  const RUIRow& row = sections_.at(p.section).rows.at(p.row);
  cell->textLabel()->setText(row.text);
  // Cells are reused, so both outcomes are written: a row without a link has to clear the arrow an
  // earlier row left, and one without a button the old identifier.
  cell->accessoryType = row.link ? UITableViewCellAccessoryType::DisclosureIndicator : UITableViewCellAccessoryType::None;
  cell->setAccessibilityIdentifier(row.button ? *row.button : std::string{});
  return cell;
}

std::optional<std::string> RUIPage::tableViewTitleForHeaderInSection(UITableView&, long section) {
  return section >= 0 && section < static_cast<long>(sections_.size()) ? sections_[section].header : std::nullopt;
}
std::optional<std::string> RUIPage::tableViewTitleForFooterInSection(UITableView&, long section) {
  return section >= 0 && section < static_cast<long>(sections_.size()) ? sections_[section].footer : std::nullopt;
}

void RUIPage::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (p.section < 0 || p.section >= static_cast<long>(sections_.size())) return;
  const auto& rows = sections_[p.section].rows;
  if (p.row < 0 || p.row >= static_cast<long>(rows.size())) return;
  RUIRow row = rows[p.row];  // the delegate may replace this page
  // The row passed on is the local copy, which stays valid even if the delegate's answer drops
  // this page.
  if (model_) model_->rowTapped(*this, row);
}

void RUIPage::viewDidDisappear(bool animated) {
  UITableViewController::viewDidDisappear(animated);
  // Also called when another page is pushed on top; only a page being removed from its parent
  // counts as left.
  if (isMovingFromParentViewController() && model_) model_->pageLeft(*this);
}

// ---- object model

Result<std::shared_ptr<RUIObjectModel>> RUIObjectModel::fromDescription(const Data& bytes, RUIActionSignal* signal) {
  // Builds the model in one pass and gives up at the first value that does not fit, so the caller
  // gets a whole model or an error. A description without "pages" is accepted and yields a model
  // without pages.
  auto decoded = plist::decode(bytes);
  if (!decoded) return badPage(decoded.error().description());
  const Dictionary* top = decoded.value().asDictionary();
  if (!top) return badPage("the description is not a dictionary");
  auto model = std::make_shared<RUIObjectModel>();
  // A description that names no action means push. An unknown name is an error and does not fall
  // back to this.
  RUIActionSignal action = RUIActionSignalPush;
  if (const Value* v = top->find("action")) {
    const std::string* a = v->asString();
    if (!a) return badPage("\"action\" is not a string");
    if (*a == "push") action = RUIActionSignalPush;
    else if (*a == "pop") action = RUIActionSignalPop;
    else if (*a == "none") action = RUIActionSignalNone;
    else return badPage("unknown action \"" + *a + "\"");
  }
  if (const Value* v = top->find("clientInfo")) {
    const Dictionary* ci = v->asDictionary();
    if (!ci) return badPage("\"clientInfo\" is not a dictionary");
    for (const auto& [k, val] : *ci) {
      if (!val.asString()) return badPage("client information \"" + k + "\" is not a string");
      model->clientInfo[k] = *val.asString();
    }
  }
  if (!optionalString(*top, "postback", model->postbackData)) return badPage("\"postback\" is not a string");
  if (const Value* v = top->find("pages")) {
    if (!v->asArray()) return badPage("\"pages\" is not an array");
    for (const Value& p : *v->asArray()) {
      auto page = parsePage(p);
      if (!page) return page.error();
      // A plain back pointer: the model owns its pages, and an owning pointer here would keep both
      // alive in a cycle.
      page.value()->model_ = model.get();
      model->pages_.push_back(std::move(page).value());
    }
  }
  // Written only on success, so after a failed parse the caller's signal keeps the value it had
  // before the call.
  if (signal) *signal = action;
  return model;
}

std::vector<std::shared_ptr<RUIPage>> RUIObjectModel::defaultPages() const {
  std::vector<std::shared_ptr<RUIPage>> out;
  for (auto& p : pages_)
    if (p->isDefaultPage()) out.push_back(p);
  return out;
}

std::vector<std::shared_ptr<RUIPage>> RUIObjectModel::displayedPages() const {
  std::vector<std::shared_ptr<RUIPage>> out;
  // The list holds weak references and pages can leave the screen by themselves, so each is
  // checked for being alive and still in a navigation stack or presented.
  for (auto& w : displayed_)
    if (auto p = w.lock(); p && (p->navigationController() || p->presentingViewController())) out.push_back(p);
  return out;
}

// The page shown last counts as the visible one. Before anything is shown it is the first default
// page, or null when there is none.
std::shared_ptr<RUIPage> RUIObjectModel::visiblePage() const {
  auto shown = displayedPages();
  if (!shown.empty()) return shown.back();
  auto defaults = defaultPages();
  return defaults.empty() ? nullptr : defaults.front();
}

// Shows the default pages from the parent the delegate names. The completion runs even when there
// is no delegate, parent or default page, so a caller may wait on it.
void RUIObjectModel::presentInParentViewController(bool animated, std::function<void()> completion) {
  auto d = delegate();
  UIViewController* parent = d ? d->parentViewControllerForObjectModel(*this) : nullptr;
  auto pages = defaultPages();
  if (!parent || pages.empty()) {
    if (completion) completion();
    return;
  }
  // The parent may be a navigation controller itself or a screen inside one.
  auto* nav = dynamic_cast<UINavigationController*>(parent);
  if (!nav) nav = parent->navigationController();
  if (!nav) {
    // Without a navigation stack there is room for one page only, so the other default pages are
    // not shown.
    displayed_.push_back(pages.front());
    parent->presentViewController(pages.front(), animated, std::move(completion));
    return;
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    displayed_.push_back(pages[i]);
    // Only the last push animates; the ones below it are there when it lands.
    nav->pushViewController(pages[i], animated && i + 1 == pages.size());
  }
  if (!completion) return;
  // With a transition under way the completion waits for its end; otherwise the pages are already
  // in place and it runs now.
  if (auto c = nav->transitionCoordinator()) {
    c->animateAlongsideTransition(nullptr, [completion](auto&) { completion(); });
  } else {
    completion();
  }
}

// A button is looked at before a link, though parsed rows never carry both. A row with neither
// does nothing when tapped.
void RUIObjectModel::rowTapped(RUIPage&, const RUIRow& row) {
  auto d = delegate();
  if (!d) return;
  if (row.button) d->objectModelPressedButton(*this, *row.button, row.attributes);
  else if (row.link) d->objectModelPressedLink(*this, *row.link, row.method);
}

void RUIObjectModel::pageLeft(RUIPage& page) {
  if (auto d = delegate()) d->objectModelDidNavigateBackFromController(*this, page, false);
}

// ---- loader

void RUILoader::loadXMLUIWithData(const Data& bytes, std::optional<std::string> baseURL) {
  // Remembered even if parsing fails; the model gets it as its source only on success.
  url_ = std::move(baseURL);
  RUIActionSignal signal = RUIActionSignalNone;
  auto model = RUIObjectModel::fromDescription(bytes, &signal);
  if (model && url_) model.value()->sourceURL = url_;
  deliver(std::move(model), signal);
}

namespace {

bool hasScheme(const std::string& url, std::string_view scheme) {
  if (url.size() <= scheme.size() + 3) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return url.compare(scheme.size(), 3, "://") == 0;
}

// One transfer, on the calling thread. Redirects are followed only to http(s), and from
// https only to https, so a page can never be read from a file or sent in the clear by a
// server's say-so; certificates are checked against the system's anchors.
Result<Data> fetch(const RUIRequest& request, bool secure) {
  reachability::URLTransferPolicy policy;
  policy.httpsOnly = secure;
  policy.maxRedirects = 5;
  policy.transferTimeout = request.timeoutSeconds > 0 ? request.timeoutSeconds : 0;
  policy.bodyLimit = std::numeric_limits<std::size_t>::max();
  reachability::URLTransferRequest transfer{request.url, request.method, request.headers, request.body};
  transfer.methodAsGiven = true;
  // Made at the first transfer and shared by the later ones.
  static const auto transport = reachability::makeSystemURLTransport();
  const auto result = reachability::performTransfer(*transport, std::move(transfer), policy);
  if (!result.ok()) {
    return Error::withDescription(kRUIErrorDomain, kRUIErrorUnreadable, "cannot load " + request.url + ": " + result.message);
  }
  // A completed transfer still fails here unless its status is in the 200s, so an error page's
  // body is never parsed as a description.
  if (result.status < 200 || result.status > 299) {
    return Error::withDescription(kRUIErrorDomain, kRUIErrorUnreadable,
                                  "cannot load " + request.url + ": status " + std::to_string(result.status));
  }
  return Data(result.body.begin(), result.body.end());
}

}  // namespace

void RUILoader::loadXMLUIWithRequest(const RUIRequest& request) {
  request_ = request;
  url_ = request.url;
  bool secure = hasScheme(request.url, "https");
  if (secure || hasScheme(request.url, "http")) {
    // Captures copies and touches no member of the loader, since it may run on another queue after
    // this call has returned or the loader is gone.
    auto read = [request, secure] {
      Result<Data> bytes = fetch(request, secure);
      RUIActionSignal signal = RUIActionSignalNone;
      if (!bytes) return std::pair{Result<std::shared_ptr<RUIObjectModel>>(bytes.error()), signal};
      auto model = RUIObjectModel::fromDescription(bytes.value(), &signal);
      if (model) model.value()->sourceURL = request.url;
      return std::pair{std::move(model), signal};
    };
    if (synchronous) {
      auto [model, signal] = read();
      deliver(std::move(model), signal);
      return;
    }
    // The transfer runs off the main queue; what it read is handed over on it. A cancel
    // in between is honoured there, as for every delivery.
    std::uint64_t generation = ++generation_;
    // Weak, so a transfer in progress does not keep an abandoned loader alive.
    auto weak = weak_from_this();
    dispatch::Queue::global(dispatch::QoS::UserInitiated)->async([weak, generation, read] {
      // The result is shared so that the block for the main queue can be copied without copying
      // the parsed model.
      auto result = std::make_shared<decltype(read())>(read());
      dispatch::Queue::main()->async([weak, generation, result] {
        auto self = weak.lock();
        // A cancel, a later asynchronous network load or any delivery since the start has moved
        // the number on, and this result is then stale.
        if (!self || self->generation_ != generation) return;
        self->synchronousDelivery(std::move(result->first), result->second);
      });
    });
    return;
  }
  std::string path;
  if (request.url.rfind("file://", 0) == 0) path = request.url.substr(7);
  else if (!request.url.empty() && request.url.front() == '/') path = request.url;
  if (path.empty()) {
    deliver(Error::withDescription(kRUIErrorDomain, kRUIErrorUnsupportedURL, "cannot load " + request.url),
            RUIActionSignalNone);
    return;
  }
  auto bytes = files::readFile(path);
  if (!bytes) {
    deliver(Error::withDescription(kRUIErrorDomain, kRUIErrorUnreadable, bytes.error().description()),
            RUIActionSignalNone);
    return;
  }
  RUIActionSignal signal = RUIActionSignalNone;
  auto model = RUIObjectModel::fromDescription(bytes.value(), &signal);
  if (model) model.value()->sourceURL = request.url;
  deliver(std::move(model), signal);
}

void RUILoader::synchronousDelivery(Result<std::shared_ptr<RUIObjectModel>> model, RUIActionSignal signal) {
  bool was = synchronous;
  // The caller is already on the main queue, so deliver is made to run at once and not wait for
  // another turn. The previous setting is put back afterwards.
  synchronous = true;
  deliver(std::move(model), signal);
  synchronous = was;
}

// The single way to the delegate. Taking a new number retires deliveries still queued: if this one
// takes 5 and a cancel makes it 6 before the block runs, the block finds 5 is not 6 and does
// nothing.
void RUILoader::deliver(Result<std::shared_ptr<RUIObjectModel>> model, RUIActionSignal signal) {
  std::uint64_t generation = ++generation_;
  auto weak = weak_from_this();
  auto run = [weak, generation, model = std::move(model), signal]() mutable {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    auto d = self->delegate();
    if (!d) return;
    if (!model) {
      d->loaderDidFailWithError(*self, model.error());
      return;
    }
    // The style goes on first, so the delegate receives pages that are ready to show.
    if (self->style_) self->style_->applyToObjectModel(*model.value());
    d->loaderReceivedObjectModel(*self, model.value(), signal);
  };
  if (synchronous || weak.expired()) run();
  else dispatch::Queue::main()->async(std::move(run));
}

// Stops no transfer; it only makes what is in progress stale, so the result is dropped on arrival.
void RUILoader::cancel() { ++generation_; }

// ---- hosted views

void UIRemoteViewController::requestTabSelection() {
  if (auto d = delegate()) d->remoteViewControllerNeedsTabSelection(*this);
}
void UIRemoteViewController::requestPreferredStatusBarStyle(UIStatusBarStyle style) {
  if (auto d = delegate()) d->remoteViewControllerSetPreferredStatusBarStyle(*this, style);
}
void UIRemoteViewController::requestPresentation(const std::string& identifier) {
  if (auto d = delegate()) d->remoteViewControllerPresentRequestedViewController(*this, identifier);
}
void UIRemoteViewController::terminate(const Error& error) {
  // The delegate hears of the end once, with the first error; later calls are ignored.
  if (terminated_) return;
  terminated_ = true;
  if (auto d = delegate()) d->remoteViewControllerTerminatedWithError(*this, error);
}

namespace {
std::map<std::string, std::shared_ptr<UIAppExtension>>& extensions() {
  // Created at first use, so extensions can register from static initialisers in other files.
  static std::map<std::string, std::shared_ptr<UIAppExtension>> registry;
  return registry;
}
}  // namespace

void UIAppExtension::registerExtension(std::shared_ptr<UIAppExtension> e) {
  // A second extension with the same identifier replaces the first, and null is ignored. std::move
  // is only a cast, so e can still be read for the key.
  if (e) extensions()[e->identifier()] = std::move(e);
}
std::shared_ptr<UIAppExtension> UIAppExtension::extensionWithIdentifier(const std::string& identifier) {
  auto it = extensions().find(identifier);
  return it == extensions().end() ? nullptr : it->second;
}
void UIAppExtension::resetRegistry() { extensions().clear(); }

void UIAppExtension::instantiate(Delivery delivery) const {
  // Without an asynchronous maker the view is made and delivered before this returns.
  if (!asynchronous_) return delivery(instantiate());
  auto once = std::make_shared<Delivery>(std::move(delivery));
  asynchronous_([once](std::shared_ptr<UIRemoteViewController> remote) {
    // The callback is taken out before it is called, so a maker that answers twice is heard once,
    // and whatever the callback holds is released after the first answer.
    auto d = std::move(*once);
    *once = nullptr;
    if (d) d(std::move(remote));
  });
}

UIRemoteViewContainerViewController::UIRemoteViewContainerViewController(std::shared_ptr<UIAppExtension> extension,
                                                                         Completion completion)
    : extension_(std::move(extension)), completion_(std::move(completion)) {}

void UIRemoteViewContainerViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The extension is asked once, even if the view is loaded again.
  if (requested_) return;
  requested_ = true;
  auto weak = std::weak_ptr<UIViewController>(shared_from_this());
  // Copied so that the block does not need the container to reach the extension.
  auto ext = extension_;
  dispatch::Queue::main()->async([weak, ext] {
    // A view made at once is taken on this turn, as it always was (hosts tell of it on the
    // next); one that comes later, from whatever queue answered, is taken on the main queue.
    auto inCall = std::make_shared<bool>(true);
    auto deliver = [weak, inCall](std::shared_ptr<UIRemoteViewController> remote) {
      auto take = [weak, remote] {
        auto self = std::static_pointer_cast<UIRemoteViewContainerViewController>(weak.lock());
        if (self) self->received(remote);
      };
      if (*inCall) return take();
      dispatch::Queue::main()->async(take);
    };
    // If the container went away before this turn, the extension is not started at all.
    if (!weak.lock()) return;
    // A missing extension takes the same path as one that did not start, so the completion still
    // hears of it.
    if (!ext) return deliver(nullptr);
    ext->instantiate(deliver);
    *inCall = false;
  });
}

void UIRemoteViewContainerViewController::received(std::shared_ptr<UIRemoteViewController> remote) {
  // Taken out of the member first, so it runs at most once, even if it leads back into this
  // container.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (!remote) {
    if (completion)
      completion(nullptr, Error::withDescription(kRUIErrorDomain, kRUIErrorUnreadable,
                                                 "the extension " + (extension_ ? extension_->identifier() : "") +
                                                     " did not start"));
    return;
  }
  remote_ = remote;
  // The order is that of view controller containment: add the child, place its view, then tell it
  // that it has moved. The mask keeps the hosted view filling this one when the size changes.
  addChildViewController(remote);
  remote->view()->setFrame(view()->bounds());
  remote->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  view()->addSubview(remote->view());
  remote->didMoveToParentViewController(this);
  if (completion) completion(remote, std::nullopt);
}

}  // namespace platform::ui
