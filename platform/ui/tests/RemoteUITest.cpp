// Described pages (loader, object model, pages) and hosted extension views.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/RemoteUI.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

const char* kTermsPage = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>action</key><string>push</string>
  <key>clientInfo</key><dict>
    <key>agreeDialogTitle</key><string>Sure?</string>
    <key>agreeDialogOK</key><string>Agree</string>
  </dict>
  <key>postback</key><string>token=42</string>
  <key>pages</key><array>
    <dict>
      <key>title</key><string>Terms</string>
      <key>sections</key><array>
        <dict>
          <key>header</key><string>Read these</string>
          <key>rows</key><array>
            <dict><key>text</key><string>Send by mail</string><key>link</key><string>file:///terms/mail</string><key>method</key><string>POST</string></dict>
            <dict><key>text</key><string>Agree</string><key>button</key><string>agree</string><key>kind</key><string>primary</string></dict>
          </array>
        </dict>
      </array>
    </dict>
    <dict><key>title</key><string>Details</string><key>default</key><false/></dict>
  </array>
</dict></plist>)";

Data bytesOf(const std::string& s) { return Data(s.begin(), s.end()); }
RUIRequest request(std::string url) {
  RUIRequest r;
  r.url = std::move(url);
  return r;
}

struct PageHost : RUILoaderDelegate, RUIObjectModelDelegate {
  std::vector<std::pair<std::shared_ptr<RUIObjectModel>, RUIActionSignal>> received;
  std::vector<Error> errors;
  std::vector<std::string> events;
  UIViewController* parent = nullptr;
  void loaderReceivedObjectModel(RUILoader&, std::shared_ptr<RUIObjectModel> m, RUIActionSignal s) override {
    received.emplace_back(std::move(m), s);
  }
  void loaderDidFailWithError(RUILoader&, const Error& e) override { errors.push_back(e); }
  UIViewController* parentViewControllerForObjectModel(RUIObjectModel&) override { return parent; }
  void objectModelPressedButton(RUIObjectModel&, const std::string& name,
                                const std::map<std::string, std::string>& attributes) override {
    events.push_back("button " + name + " kind=" + (attributes.count("kind") ? attributes.at("kind") : ""));
  }
  void objectModelPressedLink(RUIObjectModel&, const std::string& url, const std::string& method) override {
    events.push_back("link " + url + " " + method);
  }
  void objectModelDidNavigateBackFromController(RUIObjectModel&, UIViewController& vc, bool) override {
    events.push_back("back " + vc.title());
  }
};

struct BlackCells : RUIStyle {
  int applied = 0;
  void applyToObjectModel(RUIObjectModel& m) override {
    ++applied;
    m.clientInfo["styled"] = "yes";
  }
};

TEST(RemoteUITest, LoadedPagesArriveStyledOnTheNextTurnAndReportTheirRows) {
  AppDriver d;
  auto root = std::make_shared<UIViewController>();
  root->setTitle("Setup");
  auto nav = std::make_shared<UINavigationController>(root);
  d.showRootViewController(nav);
  auto host = std::make_shared<PageHost>();
  host->parent = nav.get();
  auto style = std::make_shared<BlackCells>();
  auto loader = std::make_shared<RUILoader>(style);
  loader->setDelegate(host);
  loader->loadXMLUIWithData(bytesOf(kTermsPage), "file:///terms");
  EXPECT_TRUE(host->received.empty());
  d.runUntilIdle();
  ASSERT_EQ(host->received.size(), 1u);
  auto [model, signal] = host->received.front();
  EXPECT_EQ(signal, RUIActionSignalPush);
  EXPECT_EQ(style->applied, 1);
  EXPECT_EQ(model->clientInfo.at("agreeDialogTitle"), "Sure?");
  EXPECT_EQ(model->clientInfo.at("styled"), "yes");
  EXPECT_EQ(model->postbackData, "token=42");
  EXPECT_EQ(loader->url(), "file:///terms");
  EXPECT_EQ(model->allPages().size(), 2u);
  ASSERT_EQ(model->defaultPages().size(), 1u);
  EXPECT_TRUE(model->displayedPages().empty());

  model->setDelegate(host);
  bool shown = false;
  model->presentInParentViewController(true, [&] { shown = true; });
  EXPECT_FALSE(shown);
  d.finishTransitions();
  EXPECT_TRUE(shown);
  EXPECT_EQ(nav->topViewController(), model->defaultPages().front().get());
  EXPECT_EQ(model->visiblePage(), model->defaultPages().front());

  ASSERT_TRUE(d.pickRow("Agree"));
  ASSERT_TRUE(d.pickRow("Send by mail"));
  model->visiblePage()->startActivityIndicator();
  EXPECT_TRUE(model->visiblePage()->isShowingActivityIndicator());
  ASSERT_TRUE(d.tapBack());
  d.finishTransitions();
  EXPECT_EQ(host->events, (std::vector<std::string>{"button agree kind=primary", "link file:///terms/mail POST",
                                                    "back Terms"}));
  EXPECT_TRUE(model->displayedPages().empty());
}

TEST(RemoteUITest, MalformedDescriptionsFailAsAWhole) {
  const char* head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
  for (std::string body : {
           std::string("<array/>"),
           std::string("<dict><key>action</key><string>jump</string></dict>"),
           std::string("<dict><key>pages</key><dict/></dict>"),
           std::string("<dict><key>pages</key><array><string>x</string></array></dict>"),
           std::string("<dict><key>clientInfo</key><dict><key>a</key><integer>1</integer></dict></dict>"),
           std::string("<dict><key>pages</key><array><dict><key>sections</key><array><dict><key>rows</key>"
                       "<array><dict><key>link</key><string>a</string><key>button</key><string>b</string></dict>"
                       "</array></dict></array></dict></array></dict>"),
           std::string("<dict><key>pages</key><array><dict"),
       }) {
    SCOPED_TRACE(body);
    AppDriver d;
    auto host = std::make_shared<PageHost>();
    auto loader = std::make_shared<RUILoader>();
    loader->synchronous = true;
    loader->setDelegate(host);
    loader->loadXMLUIWithData(bytesOf(head + body + "</plist>"));
    EXPECT_TRUE(host->received.empty());
    ASSERT_EQ(host->errors.size(), 1u);
    EXPECT_EQ(host->errors.front().domain(), kRUIErrorDomain);
  }
}

TEST(RemoteUITest, RequestsReadFilesRefuseOtherSchemesAndCancelDropsDelivery) {
  AppDriver d;
  auto path = d.deviceRoot() / "terms.xml";
  std::ofstream(path) << kTermsPage;
  auto host = std::make_shared<PageHost>();
  auto loader = std::make_shared<RUILoader>();
  loader->setDelegate(host);

  loader->loadXMLUIWithRequest(request("file://" + path.string()));
  d.runUntilIdle();
  ASSERT_EQ(host->received.size(), 1u);
  EXPECT_EQ(host->received.front().first->sourceURL, "file://" + path.string());

  loader->loadXMLUIWithRequest(request((d.deviceRoot() / "missing.xml").string()));
  loader->loadXMLUIWithRequest(request("ftp://example.invalid/terms"));
  d.runUntilIdle();
  ASSERT_EQ(host->errors.size(), 1u);  // the second request replaced the first
  EXPECT_EQ(host->errors[0].code(), kRUIErrorUnsupportedURL);

  loader->loadXMLUIWithRequest(request(path.string()));
  loader->cancel();
  d.runUntilIdle();
  EXPECT_EQ(host->received.size(), 1u);
}

// ---- hosted views

struct Proxy : UIRemoteServiceProxy {
  std::vector<std::string> calls;
  void setTabIdentifier(const std::string& id) override { calls.push_back("tab " + id); }
  void setRequestedIdentifier(const std::string& id) override { calls.push_back("requested " + id); }
  void openURL(const std::string& url, const std::string& source, const Value&) override {
    calls.push_back("open " + url + " from " + source);
  }
};

struct Host : UIRemoteViewControllerDelegate {
  std::vector<std::string> calls;
  void remoteViewControllerNeedsTabSelection(UIRemoteViewController&) override { calls.push_back("tab"); }
  void remoteViewControllerPresentRequestedViewController(UIRemoteViewController&, const std::string& id) override {
    calls.push_back("present " + id);
  }
  void remoteViewControllerTerminatedWithError(UIRemoteViewController&, const Error& e) override {
    calls.push_back("terminated " + std::to_string(e.code()));
  }
};

TEST(RemoteViewTest, ContainerHostsTheExtensionsViewAndPassesCallsBothWays) {
  AppDriver d;
  UIAppExtension::resetRegistry();
  auto proxy = std::make_shared<Proxy>();
  UIAppExtension::registerExtension(std::make_shared<UIAppExtension>(
      "org.example.store", [proxy] { return std::make_shared<UIRemoteViewController>(proxy); }));
  ASSERT_EQ(UIAppExtension::extensionWithIdentifier("org.example.none"), nullptr);
  auto ext = UIAppExtension::extensionWithIdentifier("org.example.store");
  ASSERT_NE(ext, nullptr);

  std::shared_ptr<UIRemoteViewController> got;
  auto container = std::make_shared<UIRemoteViewContainerViewController>(
      ext, [&](std::shared_ptr<UIRemoteViewController> r, std::optional<Error> e) {
        EXPECT_FALSE(e);
        got = r;
      });
  d.showRootViewController(container);
  d.runUntilIdle();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->parentViewController(), container.get());
  EXPECT_EQ(got->view()->superview(), container->view().get());
  EXPECT_EQ(got->view()->frame(), container->view()->bounds());
  EXPECT_EQ(container->childViewControllerForStatusBarStyle(), got.get());

  auto host = std::make_shared<Host>();
  got->setDelegate(host);
  got->serviceProxy().setTabIdentifier("featured");
  got->serviceProxy().openURL("store://item/7", "org.example.mail", Value());
  got->requestTabSelection();
  got->requestPresentation("item-7");
  got->terminate(Error("org.example", 3));
  got->terminate(Error("org.example", 3));
  EXPECT_EQ(proxy->calls, (std::vector<std::string>{"tab featured", "open store://item/7 from org.example.mail"}));
  EXPECT_EQ(host->calls, (std::vector<std::string>{"tab", "present item-7", "terminated 3"}));
  UIAppExtension::resetRegistry();
}

TEST(RemoteViewTest, AFailedOrAbandonedRequestDeliversAnErrorOrNothing) {
  AppDriver d;
  auto dead = std::make_shared<UIAppExtension>("org.example.dead", [] { return nullptr; });
  std::optional<Error> error;
  auto container = std::make_shared<UIRemoteViewContainerViewController>(
      dead, [&](std::shared_ptr<UIRemoteViewController> r, std::optional<Error> e) {
        EXPECT_EQ(r, nullptr);
        error = e;
      });
  container->loadViewIfNeeded();
  d.runUntilIdle();
  ASSERT_TRUE(error);
  EXPECT_TRUE(container->childViewControllers().empty());

  bool called = false;
  auto live = std::make_shared<UIAppExtension>("org.example.live", [] {
    return std::make_shared<UIRemoteViewController>(std::make_shared<UIRemoteServiceProxy>());
  });
  auto gone = std::make_shared<UIRemoteViewContainerViewController>(live, [&](auto, auto) { called = true; });
  gone->loadViewIfNeeded();
  gone.reset();
  d.runUntilIdle();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace platform::ui
