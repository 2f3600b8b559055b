#include "tools/health-requester/HRRequester.h"

#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/Service.h"
#include "platform/log/Log.h"
#include "platform/ui/UIButton.h"

namespace healthrequester {

namespace ui = platform::ui;
namespace ipc = platform::ipc;
using platform::Error;
using platform::Uuid;
using I = guardane::SMGuardaneRemoteViewControllerInterface;
using H = guardane::SMHealthPrivacyHostRemoteViewControllerInterface;

namespace {

HRRequesterViewController* currentController = nullptr;

const std::vector<std::string> kTypesToRead = {"HeartRate", "StepCount"};
const std::vector<std::string> kTypesToShare = {"StepCount"};

}  // namespace

HRRequesterViewController::HRRequesterViewController() : store_(platform::health::SMHealthStore::create()) {
  currentController = this;
}

HRRequesterViewController::~HRRequesterViewController() {
  *alive_ = false;
  if (currentController == this) currentController = nullptr;
}

HRRequesterViewController* HRRequesterViewController::current() { return currentController; }

void HRRequesterViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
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
  for (auto& b : buttons_) {
    b->setFrame({20, y, width - 40, 44});
    y += 54;
  }
  label_->setFrame({20, y + 10, width - 40, 120});
}

void HRRequesterViewController::setStatus(std::string text) {
  status_ = std::move(text);
  if (label_) label_->setText(status_);
  platform::log::Logger::get(kHRBundleIdentifier, "default").log("%{public}@", status_);
  std::printf("health-requester: %s\n", status_.c_str());
  std::fflush(stdout);
}

void HRRequesterViewController::requestTypes() {
  if (busy_) return;
  busy_ = true;
  askedDocuments_.clear();
  std::weak_ptr<bool> alive = alive_;
  store_->requestAuthorization(kTypesToShare, kTypesToRead, [this, alive](std::optional<Uuid> session, std::optional<Error> e) {
    platform::dispatch::Queue::main()->async([this, alive, session, e] {
      if (!alive.lock()) return;
      if (e) {
        busy_ = false;
        return setStatus("The request failed: " + e->description());
      }
      showSheet([session](ipc::Client<I>& client) {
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
          askedDocuments_ = documents;
          showSheet([session, documents, bundle](ipc::Client<I>& client) {
            client.call(I::kSetPromptSession, session, documents, bundle, [](platform::Status) {});
          });
        });
      });
}

std::shared_ptr<ipc::Service<H>> HRRequesterViewController::makeHostService(std::function<void(std::optional<Error>)> didFinish,
                                                                           std::function<void()> viewDidChange) {
  auto host = std::make_shared<ipc::Service<H>>();
  host->on(H::kDidFinishWithError, [didFinish](std::optional<Error> error) {
    if (didFinish) didFinish(std::move(error));
  });
  host->on(H::kViewDidChange, [viewDidChange] {
    if (viewDidChange) viewDidChange();
  });
  return host;
}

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
  if (!sheet_) return;
  ++finished_;
  std::string text = error ? "Finished with error: " + error->domain() + " " + std::to_string(error->code()) + ", " +
                                 error->localizedDescription()
                           : std::string("Finished");
  dismissViewControllerAnimated(true);
  sheet_.reset();
  busy_ = false;
  if (error || askedDocuments_.empty()) return setStatus(text);
  // What the store now lets this app read of the documents it asked about.
  std::weak_ptr<bool> alive = alive_;
  const std::size_t total = askedDocuments_.size();
  store_->objectAuthorizationStatuses(askedDocuments_, [this, alive, text, total](std::map<Uuid, std::int64_t> statuses,
                                                                                    std::optional<Error> e) {
    std::size_t enabled = 0;
    for (const auto& [uuid, status] : statuses) enabled += status == 2;
    platform::dispatch::Queue::main()->async([this, alive, text, enabled, total, e] {
      if (!alive.lock()) return;
      if (e) return setStatus(text + "; the statuses do not read: " + e->description());
      setStatus(text + "; " + std::to_string(enabled) + " of " + std::to_string(total) + " records may be read");
    });
  });
}

}  // namespace healthrequester
