/*
 * Runs two flows that report through one status line: asking the health store for access with
 * Guardane's sheet, and sharing a file with Dispensa's. A store request yields a session,
 * showSheet connects to the service, passes the session on and presents the remote view, and the
 * service's report returns through an exported host service to sheetFinished and showOutcome. A
 * share goes through the share sheet to openShareExtension, which has its own connection but uses
 * the same sheet_. busy_ is set at the start of either flow, so a second one cannot replace sheet_
 * midway. Store and service replies hop to the main queue and test alive_ before they touch the
 * controller.
 */
#include "tools/health-requester/HRRequester.h"

#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/Service.h"
#include "platform/log/Log.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIButton.h"

namespace healthrequester {

namespace ui = platform::ui;
namespace ipc = platform::ipc;
using platform::Error;
using platform::Uuid;
using I = guardane::SMGuardaneRemoteViewControllerInterface;
using H = guardane::SMHealthPrivacyHostRemoteViewControllerInterface;

namespace {

// Does not own the controller: it points at the one constructed last and is null once that one is
// destroyed. The script verbs reach the app through it.
HRRequesterViewController* currentController = nullptr;

// Both lists go to the store and again to the sheet, so what is asked for and what is shown stay
// the same.
const std::vector<std::string> kTypesToRead = {"HeartRate", "StepCount"};
const std::vector<std::string> kTypesToShare = {"StepCount"};

}  // namespace

HRRequesterViewController::HRRequesterViewController() : store_(platform::health::SMHealthStore::create()) {
  currentController = this;
}

// Pending callbacks hold weak pointers to alive_. Their lock() fails once the members are
// released, so a late reply does not reach a destroyed controller.
HRRequesterViewController::~HRRequesterViewController() {
  *alive_ = false;
  // A newer controller may have registered itself already; its pointer must survive the end of an
  // older one.
  if (currentController == this) currentController = nullptr;
}

HRRequesterViewController* HRRequesterViewController::current() { return currentController; }

void HRRequesterViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  // The action is captured by value because it runs long after viewDidLoad has returned. The order
  // of the add calls is also the order from top to bottom on screen.
  auto add = [this](const std::string& title, std::function<void()> action) {
    auto button = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    button->setTitle(title, ui::UIControlStateNormal);
    button->addTarget(this, [action](ui::UIControl&) { action(); }, ui::UIControlEventTouchUpInside);
    view()->addSubview(button);
    buttons_.push_back(button);
  };
  add("Ask for Health Access", [this] { requestTypes(); });
  add("Ask for Health Records", [this] { requestDocuments(kHRBundleIdentifier); });
  add("Ask for Another App's Records", [this] { requestDocuments(kHROtherBundleIdentifier); });
  label_ = std::make_shared<ui::UILabel>();
  label_->setNumberOfLines(0);
  label_->setAccessibilityIdentifier("status");
  view()->addSubview(label_);
  setStatus("Ready");
}

void HRRequesterViewController::viewDidLayoutSubviews() {
  ui::UIViewController::viewDidLayoutSubviews();
  const double width = view()->bounds().width();
  double y = 80;
  // With three buttons the tops are 80, 134 and 188, which leaves y at 242 and puts the label at
  // 252. A further button pushes the label down by 54.
  for (auto& b : buttons_) {
    b->setFrame({20, y, width - 40, 44});
    y += 54;
  }
  label_->setFrame({20, y + 10, width - 40, 120});
}

void HRRequesterViewController::setStatus(std::string text) {
  status_ = std::move(text);
  // There is no label before viewDidLoad; the text is then still kept in status_, logged and
  // printed.
  if (label_) label_->setText(status_);
  platform::log::Logger::get(kHRBundleIdentifier, "default").log("%{public}@", status_);
  std::printf("health-requester: %s\n", status_.c_str());
  // A piped stdout is block buffered, so without the flush a reader would see the status late.
  std::fflush(stdout);
}

void HRRequesterViewController::requestTypes() {
  if (busy_) return;
  busy_ = true;
  // An empty list is how showOutcome recognises a request for types. Documents left from an
  // earlier records request would make it query their statuses.
  askedDocuments_.clear();
  std::weak_ptr<bool> alive = alive_;
  store_->requestAuthorization(kTypesToShare, kTypesToRead, [this, alive](std::optional<Uuid> session, std::optional<Error> e) {
    // busy_, the sheet and the label belong to the main queue. The alive test sits inside the
    // block because the controller may go away between the store's reply and this turn.
    platform::dispatch::Queue::main()->async([this, alive, session, e] {
      if (!alive.lock()) return;
      if (e) {
        // No sheet will come up to end this request, so the flag has to be cleared here or later
        // requests would be ignored.
        busy_ = false;
        return setStatus("The request failed: " + e->description());
      }
      showSheet([session](ipc::Client<I>& client) {
        // The sheet takes the types to read first and those to share second, the reverse of
        // requestAuthorization above. Both are string lists, so a swap would compile.
        client.call(I::kSetRequestRecord, kTypesToRead, kTypesToShare, session, std::string("Shows your heart rate and steps"),
                    std::string("Saves the walks you log"), [](platform::Status) {});
      });
    });
  });
}

void HRRequesterViewController::requestDocuments(const std::string& bundle) {
  if (busy_) return;
  busy_ = true;
  std::weak_ptr<bool> alive = alive_;
  store_->requestDocumentAuthorization(
      platform::health::kSMClinicalDocumentType,
      [this, alive, bundle](std::optional<Uuid> session, std::vector<Uuid> documents, std::optional<Error> e) {
        platform::dispatch::Queue::main()->async([this, alive, bundle, session, documents, e] {
          if (!alive.lock()) return;
          if (e) {
            busy_ = false;
            return setStatus("The request failed: " + e->description());
          }
          // Kept for showOutcome, which asks for the statuses of these documents after the sheet
          // has gone. If the store names none, the outcome is the plain finished text.
          askedDocuments_ = documents;
          showSheet([session, documents, bundle](ipc::Client<I>& client) {
            client.call(I::kSetPromptSession, session, documents, bundle, [](platform::Status) {});
          });
        });
      });
}

std::shared_ptr<ipc::Service<H>> HRRequesterViewController::makeHostService(std::function<void(std::optional<Error>)> didFinish,
                                                                           std::function<void()> viewDidChange) {
  // Either handler may be empty, and its message is then ignored. The handlers are called directly
  // on the queue that delivers the message, so a caller that touches the UI has to hop itself.
  auto host = std::make_shared<ipc::Service<H>>();
  host->on(H::kDidFinishWithError, [didFinish](std::optional<Error> error) {
    if (didFinish) didFinish(std::move(error));
  });
  host->on(H::kViewDidChange, [viewDidChange] {
    if (viewDidChange) viewDidChange();
  });
  return host;
}

// The order matters: the host service is exported before the connection resumes, so a report finds
// its handler, and configure sends the request before the remote view is presented.
void HRRequesterViewController::showSheet(std::function<void(ipc::Client<I>&)> configure) {
  connection_ = ipc::Connection::create(guardane::kGuardaneServiceName);
  std::weak_ptr<bool> alive = alive_;
  auto host = makeHostService(
      [this, alive](std::optional<Error> error) {
        platform::dispatch::Queue::main()->async([this, alive, error] {
          if (alive.lock()) sheetFinished(error);
        });
      },
      [this, alive] {
        platform::dispatch::Queue::main()->async([this, alive] {
          // A change can still be queued when the sheet has finished and sheet_ is null; it is
          // then dropped.
          if (alive.lock() && sheet_) sheet_->viewDidChange();
        });
      });
  ipc::Service<H>::exportOn(*connection_, host);
  client_ = ipc::Client<I>(connection_);
  connection_->resume();
  configure(client_);
  sheet_ = std::make_shared<ui::UIRemoteProcessViewController>(ui::viewServiceCalls(client_));
  sheet_->onError = [this](const Error& e) { setStatus("The sheet failed: " + e.description()); };
  presentViewController(sheet_, true);
  setStatus("Showing Guardane's sheet");
}

void HRRequesterViewController::sheetFinished(const std::optional<Error>& error) {
  // A second report for the same sheet stops here, so each sheet is counted once and dismissed
  // once.
  if (!sheet_) return;
  ++finished_;
  // Domain "store", code 5 and text "denied" give "Finished with error: store 5, denied". The
  // awaitfinished verb matches these openings, so a new wording must be changed there too.
  std::string text = error ? "Finished with error: " + error->domain() + " " + std::to_string(error->code()) + ", " +
                                 error->localizedDescription()
                           : std::string("Finished");
  // From here sheet() returns null, although the dismissal is still running and the status changes
  // only when it completes.
  sheet_.reset();
  // The outcome shows once the sheet has gone: until then this app's screen is not the
  // front one, and a share sheet presented meanwhile would have nothing to stand on.
  std::weak_ptr<bool> alive = alive_;
  dismissViewControllerAnimated(true, [this, alive, error, text] {
    if (alive.lock()) showOutcome(error, text);
  });
}

void HRRequesterViewController::showOutcome(const std::optional<Error>& error, const std::string& text) {
  busy_ = false;
  if (error || askedDocuments_.empty()) return setStatus(text);
  // What the store now lets this app read of the documents it asked about.
  std::weak_ptr<bool> alive = alive_;
  // busy_ is already false, so a new request may replace askedDocuments_ before the reply comes.
  // The total is therefore taken now.
  const std::size_t total = askedDocuments_.size();
  store_->objectAuthorizationStatuses(askedDocuments_, [this, alive, text, total](std::map<Uuid, std::int64_t> statuses,
                                                                                    std::optional<Error> e) {
    std::size_t enabled = 0;
    // Each status equal to 2 adds one. Statuses 2, 1 and 2 for three documents give "2 of 3
    // records may be read"; a document without a status still counts in the total.
    for (const auto& [uuid, status] : statuses) enabled += status == 2;
    platform::dispatch::Queue::main()->async([this, alive, text, enabled, total, e] {
      if (!alive.lock()) return;
      if (e) return setStatus(text + "; the statuses do not read: " + e->description());
      // This text is not shown yet: readDocuments puts it in front of its own result, so
      // awaitfinished, which looks for "records may be read", also waits for the query.
      readDocuments(text + "; " + std::to_string(enabled) + " of " + std::to_string(total) + " records may be read");
    });
  });
}

void HRRequesterViewController::readDocuments(const std::string& text) {
  // What the store then hands this app when it reads its records: the titles it may see.
  std::weak_ptr<bool> alive = alive_;
  // The default predicate does not name the asked documents, so the number found can differ from
  // the number enabled above.
  auto query = std::make_shared<platform::health::SMSampleQuery>(
      platform::health::kSMClinicalDocumentType, platform::health::SMPredicate{}, 0,
      platform::health::SMSampleQuery::StartAscending,
      [this, alive, text](platform::health::SMSampleQuery&, std::vector<platform::health::SMSample> found, std::optional<Error> e) {
        std::string titles;
        for (const auto& document : found) {
          const auto title = document.metadata.find(platform::health::kSMDocumentTitleKey);
          // A document without a title is listed by its uuid. The separator is left out while the
          // list is empty, so two titles read "A, B".
          titles += (titles.empty() ? "" : ", ") + (title != document.metadata.end() ? title->second : document.uuid.string());
        }
        // Only the joined titles and the count travel to the main queue, not the samples. Two
        // documents read "it reads 2: A, B", and an empty result reads "it reads none".
        platform::dispatch::Queue::main()->async([this, alive, text, titles, count = found.size(), e] {
          if (!alive.lock()) return;
          if (e) return setStatus(text + "; its records do not read: " + e->description());
          setStatus(text + "; it reads " + (count ? std::to_string(count) + ": " + titles : std::string("none")));
        });
      });
  store_->executeQuery(query);
}

std::shared_ptr<ipc::Service<dispensa::SMShareExtensionHostInterface>> HRRequesterViewController::makeShareHostService(
    std::function<void(std::optional<Error>)> didComplete, std::function<void()> viewDidChange) {
  using SH = dispensa::SMShareExtensionHostInterface;
  auto host = std::make_shared<ipc::Service<SH>>();
  host->on(SH::kDidCompleteRequest, [didComplete](std::optional<Error> error) {
    if (didComplete) didComplete(std::move(error));
  });
  host->on(SH::kViewDidChange, [viewDidChange] {
    if (viewDidChange) viewDidChange();
  });
  return host;
}

bool HRRequesterViewController::shareDocument(const std::string& path) {
  if (busy_ || path.empty() || path[0] != '/') return false;
  busy_ = true;
  auto shareSheet = std::make_shared<ui::UIActivityViewController>(std::vector<ui::UIActivityItem>{{"file://" + path, nullptr}},
                                                                   std::vector<std::string>{dispensa::kDispensaActivityType});
  std::weak_ptr<bool> alive = alive_;
  shareSheet->setCompletionWithItemsHandler([this, alive, path](std::optional<std::string> type, bool completed) {
    if (!alive.lock()) return;
    // Completing with another activity, or with no type at all, counts as cancelled too, since no
    // extension sheet would follow to clear busy_.
    if (!completed || type != std::string(dispensa::kDispensaActivityType)) {
      busy_ = false;
      return setStatus("Sharing cancelled");
    }
    // Opening the extension presents another controller, so it waits for a later turn of the main
    // queue instead of running inside the share sheet's completion handler. busy_ stays set
    // meanwhile.
    platform::dispatch::Queue::main()->async([this, alive, path] {
      if (alive.lock()) openShareExtension(path);
    });
  });
  presentViewController(shareSheet, false);
  // The user picks the health app among the share sheet's activities.
  if (!shareSheet->performActivity(dispensa::kDispensaActivityType)) {
    busy_ = false;
    setStatus("The share sheet does not offer the health app");
    return false;
  }
  // True means that the activity was started, not that the file was shared; the result arrives
  // later in the status.
  return true;
}

void HRRequesterViewController::openShareExtension(const std::string& path) {
  using SI = dispensa::SMShareExtensionInterface;
  shareConnection_ = ipc::Connection::create(dispensa::kDispensaServiceName);
  std::weak_ptr<bool> alive = alive_;
  auto host = makeShareHostService(
      [this, alive](std::optional<Error> error) {
        platform::dispatch::Queue::main()->async([this, alive, error] {
          // As in sheetFinished, a repeated report finds no sheet and is dropped. busy_ is cleared
          // only after the dismissal, so a new sheet cannot be presented over the one that is
          // leaving.
          if (!alive.lock() || !sheet_) return;
          ++finished_;
          sheet_.reset();
          dismissViewControllerAnimated(true, [this, alive, error] {
            if (!alive.lock()) return;
            busy_ = false;
            setStatus(error ? "Finished sharing with error: " + error->localizedDescription() : std::string("Finished sharing"));
          });
        });
      },
      [this, alive] {
        platform::dispatch::Queue::main()->async([this, alive] {
          if (alive.lock() && sheet_) sheet_->viewDidChange();
        });
      });
  ipc::Service<dispensa::SMShareExtensionHostInterface>::exportOn(*shareConnection_, host);
  shareClient_ = ipc::Client<SI>(shareConnection_);
  shareConnection_->resume();
  // The length test keeps size() - 4 from wrapping around on a short path such as "/a". For
  // "/a.zip", of length 6, the comparison starts at index 2.
  const bool zip = path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0;
  platform::Dictionary item;
  platform::Array types;
  if (zip) {
    types.push_back(platform::Value("public.zip-archive"));
    types.push_back(platform::Value("public.file-url"));
  } else {
    // Whatever does not end in .zip is announced as XML; the file's content is not looked at here.
    types.push_back(platform::Value("public.xml"));
  }
  item.set("types", platform::Value(types));
  item.set("path", platform::Value(path));
  // The item is sent before the sheet is presented, as showSheet does with its request.
  shareClient_.call(SI::kOpenItems, std::vector<platform::Dictionary>{item}, [](platform::Status) {});
  sheet_ = std::make_shared<ui::UIRemoteProcessViewController>(ui::viewServiceCalls(shareClient_));
  sheet_->onError = [this](const Error& e) { setStatus("The share sheet failed: " + e.description()); };
  presentViewController(sheet_, true);
  setStatus("Showing the health app's share sheet");
}

}  // namespace healthrequester

