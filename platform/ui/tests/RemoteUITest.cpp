// Described pages (loader, object model, pages) and hosted extension views.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/ui/RemoteUI.h"
#include "platform/testing/LoopbackListener.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// Shared by the loader, file and HTTP tests. The second page says it is not a default one, so the
// model holds two pages but presents one. The two rows differ in kind: the first is a link with a
// method, the second a button whose extra "kind" attribute must reach the delegate.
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
// Sets the URL alone; the method, body, headers and timeout keep their defaults.
RUIRequest request(std::string url) {
  RUIRequest r;
  r.url = std::move(url);
  return r;
}

// Serves as delegate of both the loader and the object model. What the loader delivers goes to
// received and errors, what the user does on a page goes to events, and each list keeps the order
// of arrival.
struct PageHost : RUILoaderDelegate, RUIObjectModelDelegate {
  std::vector<std::pair<std::shared_ptr<RUIObjectModel>, RUIActionSignal>> received;
  std::vector<Error> errors;
  std::vector<std::string> events;
  // Not owned, and null unless a test presents pages; the controller must outlive its use here.
  UIViewController* parent = nullptr;
  void loaderReceivedObjectModel(RUILoader&, std::shared_ptr<RUIObjectModel> m, RUIActionSignal s) override {
    received.emplace_back(std::move(m), s);
  }
  void loaderDidFailWithError(RUILoader&, const Error& e) override { errors.push_back(e); }
  UIViewController* parentViewControllerForObjectModel(RUIObjectModel&) override { return parent; }
  void objectModelPressedButton(RUIObjectModel&, const std::string& name,
                                const std::map<std::string, std::string>& attributes) override {
    // The count check keeps at() from throwing for a button without a kind, which is recorded as
    // "kind=" with nothing after it.
    events.push_back("button " + name + " kind=" + (attributes.count("kind") ? attributes.at("kind") : ""));
  }
  void objectModelPressedLink(RUIObjectModel&, const std::string& url, const std::string& method) override {
    events.push_back("link " + url + " " + method);
  }
  void objectModelDidNavigateBackFromController(RUIObjectModel&, UIViewController& vc, bool) override {
    events.push_back("back " + vc.title());
  }
};

// Leaves two traces: a counter that shows how often the style ran, and a clientInfo entry that
// shows it ran on the very model that was delivered.
struct BlackCells : RUIStyle {
  int applied = 0;
  void applyToObjectModel(RUIObjectModel& m) override {
    ++applied;
    m.clientInfo["styled"] = "yes";
  }
};

// Follows one page from raw bytes to the screen and back: load, deliver, present, pick both rows,
// then leave with the back button.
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
  // Without synchronous set, nothing may reach the delegate inside the load call itself; it takes
  // a turn of the run loop.
  EXPECT_TRUE(host->received.empty());
  d.runUntilIdle();
  ASSERT_EQ(host->received.size(), 1u);
  // Copies the pair, so the model stays alive through this pointer as well as through the host's
  // list.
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

  // The model has a delegate of its own, apart from the loader's. It must be set before
  // presenting, since the call below names no parent and the delegate is what supplies one.
  model->setDelegate(host);
  bool shown = false;
  model->presentInParentViewController(true, [&] { shown = true; });
  // The completion belongs to the end of the animated push, not to the call that starts it.
  EXPECT_FALSE(shown);
  d.finishTransitions();
  EXPECT_TRUE(shown);
  EXPECT_EQ(nav->topViewController(), model->defaultPages().front().get());
  EXPECT_EQ(model->visiblePage(), model->defaultPages().front());

  ASSERT_TRUE(d.pickRow("Agree"));
  ASSERT_TRUE(d.pickRow("Send by mail"));
  // The indicator is still running when the page is left, and going back must work all the same.
  model->visiblePage()->startActivityIndicator();
  EXPECT_TRUE(model->visiblePage()->isShowingActivityIndicator());
  ASSERT_TRUE(d.tapBack());
  d.finishTransitions();
  // The events follow the order of the picks, not the order of the rows: the button is second on
  // the page but was picked first.
  EXPECT_EQ(host->events, (std::vector<std::string>{"button agree kind=primary", "link file:///terms/mail POST",
                                                    "back Terms"}));
  EXPECT_TRUE(model->displayedPages().empty());
}

// One flaw anywhere, even deep inside a row, must yield a single error and no model, so a delegate
// never gets half a page.
TEST(RemoteUITest, MalformedDescriptionsFailAsAWhole) {
  // Left open on purpose: the closing plist tag is added after each body below.
  const char* head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
  for (std::string body : {
           // In order: an array at the top, an unknown action, pages that are not an array, a page
           // that is not a dictionary, a clientInfo value that is not a string, a row that is both
           // link and button, and XML cut off inside a tag.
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
    // The outcome is there when the load call returns, so this test never runs the loop.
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
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // loader opens it.
  std::ofstream(path) << kTermsPage;
  auto host = std::make_shared<PageHost>();
  auto loader = std::make_shared<RUILoader>();
  loader->setDelegate(host);

  loader->loadXMLUIWithRequest(request("file://" + path.string()));
  d.runUntilIdle();
  ASSERT_EQ(host->received.size(), 1u);
  EXPECT_EQ(host->received.front().first->sourceURL, "file://" + path.string());

  // The loop does not run between these two calls, so the missing file is still pending when the
  // ftp request takes its place. The one error must therefore be about the scheme, not about the
  // file.
  loader->loadXMLUIWithRequest(request((d.deviceRoot() / "missing.xml").string()));
  loader->loadXMLUIWithRequest(request("ftp://example.invalid/terms"));
  d.runUntilIdle();
  ASSERT_EQ(host->errors.size(), 1u);  // the second request replaced the first
  EXPECT_EQ(host->errors[0].code(), kRUIErrorUnsupportedURL);

  // A bare path is a valid request too, so without the cancel this load would deliver a second
  // model. The count stays at the one from the first load.
  loader->loadXMLUIWithRequest(request(path.string()));
  loader->cancel();
  d.runUntilIdle();
  EXPECT_EQ(host->received.size(), 1u);
}

// A one-thread HTTP server on loopback: answers each path with a scripted response and
// records what it was sent.
class LoopbackServer {
 public:
  // An aggregate, so a test can write a whole answer as {status, headers, body}.
  struct Response {
    int status = 200;
    std::string headers;  // extra lines, each ending in "\r\n"
    std::string body;
  };
  struct Request {
    std::string method, path, body;
    std::map<std::string, std::string> headers;  // names lower-cased
  };

  // Each connection carries one request and is closed after its answer, which matches the
  // "Connection: close" that handle() sends.
  LoopbackServer() : listener_([this](int c) {
    handle(c);
    ::close(c);
  }) {}
  std::string url(const std::string& path) const { return listener_.url(path); }
  // May be called while the server is running, as the HTTP test does for "/broken"; the lock keeps
  // the map from changing under a lookup on the server's thread.
  void answer(const std::string& path, Response r) {
    std::lock_guard lock(mutex_);
    responses_[path] = std::move(r);
  }
  // Returns a copy made under the lock, so the caller can read it freely while the server goes on
  // recording.
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Reads one request in two stages, the head up to the blank line and then the body by its stated
  // length, records it, and sends the scripted answer. It runs on the listener's thread, so the
  // shared members are touched only under the mutex.
  void handle(int c) {
    std::string in;
    char buf[4096];
    std::size_t end;
    // Searches all that has arrived, not just the last chunk, so a blank line split between two
    // reads is still found.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // A client that leaves before its head is complete is neither recorded nor answered.
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    std::istringstream head(in.substr(0, end));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    // "POST /terms HTTP/1.1" gives the method and the path; the version stays unread.
    first >> req.method >> req.path;
    std::size_t length = 0;
    while (std::getline(head, line)) {
      // getline cuts at the newline and leaves the carriage return. The last header line has none,
      // as the head was cut just before the blank line, hence the check.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // tolower is undefined for negative values, which a plain char can hold, hence the cast to
      // unsigned char first.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = line.substr(colon + 1);
      // For a value made of spaces alone the search gives npos, and the erase then clears it
      // entirely.
      value.erase(0, value.find_first_not_of(' '));
      if (name == "content-length") length = std::stoul(value);
      req.headers[name] = value;
    }
    // Part of the body may have come in with the head; the 4 skips the blank line's own
    // characters.
    req.body = in.substr(end + 4);
    // Without a Content-Length the length is 0 and nothing more is read. For "token=42" the loop
    // goes on until 8 bytes are there, or the client closes and the shorter body is recorded.
    while (req.body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    // The answer for a path that no test has scripted.
    Response r{404, "", "missing"};
    {
      // Held for the record and the lookup alone, not while sending. Recording comes before the
      // answer goes out, so once a client has its response, requests() already lists the request.
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      if (auto it = responses_.find(req.path); it != responses_.end()) r = it->second;
    }
    // The length is counted from the body, so "not a page" announces 10 bytes. The extra header
    // lines bring their own line ends, and the lone one after them closes the head.
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " + std::to_string(r.body.size()) +
                      "\r\nConnection: close\r\n" + r.headers + "\r\n" + r.body;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  // Guards the two members below, which the test's thread and the server's thread share.
  std::mutex mutex_;
  std::map<std::string, Response> responses_;
  std::vector<Request> requests_;
  // Last: its thread calls handle(), so it stops before the members above go.
  platform::testing::LoopbackListener listener_;
};

TEST(RemoteUITest, PagesLoadOverHttpWithTheRequestsMethodBodyAndHeaders) {
  AppDriver d;
  LoopbackServer server;
  server.answer("/terms", {200, "Content-Type: application/x-plist\r\n", kTermsPage});
  auto host = std::make_shared<PageHost>();
  auto loader = std::make_shared<RUILoader>();
  loader->setDelegate(host);
  loader->synchronous = true;

  RUIRequest post = request(server.url("/terms"));
  post.method = "POST";
  post.body = "token=42";
  // The spaces and angle brackets in the second value must arrive unchanged.
  post.headers = {{"Content-Type", "application/x-plist"}, {"X-Client-Info", "<Phone> <1.0>"}};
  post.timeoutSeconds = 30;
  loader->loadXMLUIWithRequest(post);
  ASSERT_EQ(host->received.size(), 1u);
  EXPECT_EQ(host->received[0].second, RUIActionSignalPush);
  EXPECT_EQ(host->received[0].first->allPages().front()->title(), "Terms");
  EXPECT_EQ(host->received[0].first->sourceURL, server.url("/terms"));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "token=42");
  // The server lower-cases names, so the lookup does too. A header that never arrived would read
  // as an empty string and fail the comparison.
  EXPECT_EQ(seen[0].headers["content-type"], "application/x-plist");
  EXPECT_EQ(seen[0].headers["x-client-info"], "<Phone> <1.0>");

  // A status outside 2xx and a body that is no page both fail.
  server.answer("/broken", {200, "", "not a page"});
  // No answer is scripted for "/gone", so the server's default 404 applies.
  loader->loadXMLUIWithRequest(request(server.url("/gone")));
  loader->loadXMLUIWithRequest(request(server.url("/broken")));
  ASSERT_EQ(host->errors.size(), 2u);
  EXPECT_EQ(host->errors[0].code(), kRUIErrorUnreadable);
  EXPECT_NE(host->errors[0].localizedDescription().find("404"), std::string::npos);
  // Here the transfer itself succeeded with a 200, so the failure is reported as a bad page and
  // not as unreadable.
  EXPECT_EQ(host->errors[1].code(), kRUIErrorBadPage);
}

TEST(RemoteUITest, RedirectsAreFollowedOnlyToHttp) {
  AppDriver d;
  auto path = d.deviceRoot() / "local.xml";
  // A valid page, so that following the redirect to it would show up as a second received model
  // and not as a parse error.
  std::ofstream(path) << kTermsPage;
  LoopbackServer server;
  server.answer("/moved", {302, "Location: " + server.url("/terms") + "\r\n", ""});
  server.answer("/terms", {200, "", kTermsPage});
  server.answer("/to-file", {302, "Location: file://" + path.string() + "\r\n", ""});
  auto host = std::make_shared<PageHost>();
  auto loader = std::make_shared<RUILoader>();
  loader->setDelegate(host);
  loader->synchronous = true;

  loader->loadXMLUIWithRequest(request(server.url("/moved")));
  EXPECT_EQ(host->received.size(), 1u);
  loader->loadXMLUIWithRequest(request(server.url("/to-file")));
  EXPECT_EQ(host->received.size(), 1u) << "a server cannot point the loader at a local file";
  ASSERT_EQ(host->errors.size(), 1u);
  EXPECT_EQ(host->errors[0].code(), kRUIErrorUnreadable);
}

// ---- hosted views

struct Proxy : UIRemoteServiceProxy {
  // One list for all methods, so a test can check the order across them.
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
  // Keeps the code alone, which is enough to tell which error arrived.
  void remoteViewControllerTerminatedWithError(UIRemoteViewController&, const Error& e) override {
    calls.push_back("terminated " + std::to_string(e.code()));
  }
};

TEST(RemoteViewTest, ContainerHostsTheExtensionsViewAndPassesCallsBothWays) {
  AppDriver d;
  // The registry is shared by the whole process, so it is emptied before and after to keep tests
  // independent of each other.
  UIAppExtension::resetRegistry();
  auto proxy = std::make_shared<Proxy>();
  // The factory holds the proxy by shared pointer, so the test can read the calls made through the
  // hosted controller.
  UIAppExtension::registerExtension(std::make_shared<UIAppExtension>(
      "org.example.store", [proxy] { return std::make_shared<UIRemoteViewController>(proxy); }));
  ASSERT_EQ(UIAppExtension::extensionWithIdentifier("org.example.none"), nullptr);
  auto ext = UIAppExtension::extensionWithIdentifier("org.example.store");
  ASSERT_NE(ext, nullptr);

  // Declared before the container, whose callback writes to it by reference.
  std::shared_ptr<UIRemoteViewController> got;
  auto container = std::make_shared<UIRemoteViewContainerViewController>(
      ext, [&](std::shared_ptr<UIRemoteViewController> r, std::optional<Error> e) {
        EXPECT_FALSE(e);
        got = r;
      });
  d.showRootViewController(container);
  d.runUntilIdle();
  ASSERT_NE(got, nullptr);
  // Hosting means both halves: the remote controller becomes a child controller, and its view
  // fills the container's.
  EXPECT_EQ(got->parentViewController(), container.get());
  EXPECT_EQ(got->view()->superview(), container->view().get());
  EXPECT_EQ(got->view()->frame(), container->view()->bounds());
  EXPECT_EQ(container->childViewControllerForStatusBarStyle(), got.get());

  auto host = std::make_shared<Host>();
  got->setDelegate(host);
  // Calls through serviceProxy() go towards the extension and end in the proxy's list; the request
  // and terminate calls after them go the other way and end in the host's.
  got->serviceProxy().setTabIdentifier("featured");
  got->serviceProxy().openURL("store://item/7", "org.example.mail", Value());
  got->requestTabSelection();
  got->requestPresentation("item-7");
  got->terminate(Error("org.example", 3));
  // Repeated on purpose: the host must hear of the termination once.
  got->terminate(Error("org.example", 3));
  EXPECT_EQ(proxy->calls, (std::vector<std::string>{"tab featured", "open store://item/7 from org.example.mail"}));
  EXPECT_EQ(host->calls, (std::vector<std::string>{"tab", "present item-7", "terminated 3"}));
  UIAppExtension::resetRegistry();
}

TEST(RemoteViewTest, AFailedOrAbandonedRequestDeliversAnErrorOrNothing) {
  AppDriver d;
  // A factory that gives back null stands for an extension that could not provide its controller.
  auto dead = std::make_shared<UIAppExtension>("org.example.dead", [] { return nullptr; });
  std::optional<Error> error;
  auto container = std::make_shared<UIRemoteViewContainerViewController>(
      dead, [&](std::shared_ptr<UIRemoteViewController> r, std::optional<Error> e) {
        EXPECT_EQ(r, nullptr);
        error = e;
      });
  // Loading the view is enough to start the request; the container need not be on screen.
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
  // Drops the last reference while the request is pending. The request must not keep the container
  // alive, nor call back for one that is gone.
  gone.reset();
  d.runUntilIdle();
  EXPECT_FALSE(called);
}

// An extension in a process of its own hands its side over when the process answers:
// the container waits for it, and a process that could not start leaves it empty with an
// error, once.
TEST(RemoteViewTest, AnAsynchronousExtensionIsHostedWhenItAnswers) {
  AppDriver d;
  // Keeps each delivery function unanswered, so the test decides when and how often the process
  // replies.
  std::vector<UIAppExtension::Delivery> pending;
  auto ext = std::make_shared<UIAppExtension>(
      "org.example.process", UIAppExtension::AsynchronousFactory([&](UIAppExtension::Delivery deliver) { pending.push_back(deliver); }));
  std::vector<std::pair<std::shared_ptr<UIRemoteViewController>, std::optional<Error>>> got;
  // Both containers report here, so the order of the entries shows which was answered first.
  auto record = [&](std::shared_ptr<UIRemoteViewController> r, std::optional<Error> e) { got.emplace_back(r, e); };
  auto answered = std::make_shared<UIRemoteViewContainerViewController>(ext, record);
  answered->loadViewIfNeeded();
  auto refused = std::make_shared<UIRemoteViewContainerViewController>(ext, record);
  refused->loadViewIfNeeded();
  d.runUntilIdle();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_TRUE(got.empty()) << "nothing before the process answered";

  auto remote = std::make_shared<UIRemoteViewController>(std::make_shared<UIRemoteServiceProxy>());
  pending[0](remote);
  // A second answer through the same delivery is ignored: three answers in all lead to two
  // results.
  pending[0](remote);
  // Null stands for a process that could not start, and the container turns it into an error.
  pending[1](nullptr);
  d.runUntilIdle();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, remote);
  EXPECT_FALSE(got[0].second);
  EXPECT_EQ(remote->parentViewController(), answered.get());
  EXPECT_EQ(got[1].first, nullptr);
  EXPECT_TRUE(got[1].second);
  EXPECT_TRUE(refused->childViewControllers().empty());
}

}  // namespace
}  // namespace platform::ui
