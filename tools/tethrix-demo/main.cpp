// tethrix-demo: a phone application with a wrist application, talking to it through zelmod.
//
//   tethrix-demo install            puts the app on the phone (its bundle under the device root)
//   tethrix-demo state              the session's state
//   tethrix-demo send TEXT...       a message to the wrist app; prints "reply: TEXT"
//   tethrix-demo send-cancel TEXT...  a message, then at once a cancel of every message still
//                                   on its way (a cancelled message is not answered); prints
//                                   "cancel asked"
//   tethrix-demo context TEXT...    the application context
//   tethrix-demo user-info K=V...   a user info; prints "user-info sent" once delivered
//   tethrix-demo file PATH          a copy of the file, from the container; "file sent" once delivered
//   tethrix-demo receive SECONDS    prints what the wrist app sent: "context: TEXT",
//                                   "user-info: K=V,...", "file: NAME BYTES", for SECONDS
//   tethrix-demo serve SECONDS      answers the wrist app's requests with "phone: TEXT" for
//                                   SECONDS (opened with no arguments, as zelmod opens it: 10)
//   tethrix-demo inject SUB TEXT    asks zelmod's private service to take TEXT as an application
//                                   context for SUB; an application is refused there
//   tethrix-demo complication-info K=V...  as user-info, as the complication's current
//                                   content (pushed to the wrist at once while the budget
//                                   allows); prints "complication-info sent"
//   tethrix-demo complication SECONDS  registers its complication for pushes; prints
//                                   "token: HEX" and "payload: K=V,..." for SECONDS
//
// Opened by zelmod (no arguments) it also takes its complication's pushes, and writes
// what it served and took to served.log in its container.
//
// With TETHRIX_DEMO_NO_SWITCH set the session says it cannot follow a switch of the active
// wrist device, so zelmod keeps a record of the pairing it is bound to.
//
// Its identity toward zelmod is the one the build's manifest gives the executable; the
// container it names is that of APP_BUNDLE_IDENTIFIER when set (as a launch sets it), else
// of its own bundle identifier. Exit status 0 on success, 1 on failure, 2 on bad usage.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"
#include "platform/connectivity/NGComplication.h"
#include "platform/connectivity/TXSession.h"
#include "platform/dispatch/Queue.h"

namespace {

namespace fs = std::filesystem;
namespace tx = platform::connectivity;
using Clock = std::chrono::steady_clock;

struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool state = false;
  std::optional<std::string> reply;
  std::optional<std::string> failure;
  bool contentArrived = false;
  bool resultArrived = false;

  template <class P>
  bool waitFor(P done, double seconds) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), done);
  }
  void set(const std::function<void(Waiter&)>& f) {
    {
      std::lock_guard lock(mutex);
      f(*this);
    }
    changed.notify_all();
  }
};

std::string text(const platform::Data& data) { return platform::stringFromData(data); }

std::string joined(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
  return out;
}

void printContent(tx::TXSession& session, std::optional<std::string>& lastContext) {
  if (auto context = session.receivedApplicationContext()) {
    const std::string t = text(*context);
    if (t != lastContext) {
      std::cout << "context: " << t << std::endl;
      lastContext = t;
    }
  }
  for (const auto& info : session.takeReceivedUserInfos()) {
    std::string line;
    for (const auto& [key, value] : info.userInfo) line += (line.empty() ? "" : ",") + key + "=" + value.stringValue();
    std::cout << "user-info: " << line << std::endl;
  }
  for (const auto& file : session.takeReceivedFiles()) {
    std::error_code ec;
    const auto size = fs::file_size(file.path, ec);
    std::cout << "file: " << fs::path(file.path).filename().string() << " " << (ec ? 0 : size) << std::endl;
  }
}

// The complication push side: registers the topic and hands each token and payload on.
struct ComplicationPushes {
  std::shared_ptr<platform::ipc::Connection> connection;
  bool start(std::function<void(const std::string& line)> print) {
    namespace ng = platform::connectivity;
    connection = platform::ipc::Connection::create(ng::kNGComplicationServiceName);
    auto callbacks = std::make_shared<platform::ipc::Service<ng::NGComplicationHLNClient>>();
    callbacks->on(ng::NGComplicationHLNClient::kRegistrationSucceeded, [print](platform::Data token) {
      static const char* kHex = "0123456789abcdef";
      std::string text;
      for (auto b : token) text += std::string{kHex[b >> 4], kHex[b & 15]};
      print("token: " + text);
    });
    callbacks->on(ng::NGComplicationHLNClient::kPayloadReceived, [print](platform::Dictionary payload) {
      std::string line;
      for (const auto& [key, value] : payload) line += (line.empty() ? "" : ",") + key + "=" + value.stringValue();
      print("payload: " + line);
    });
    callbacks->on(ng::NGComplicationHLNClient::kRegistrationFailed, [print] { print("registration failed"); });
    platform::ipc::Service<ng::NGComplicationHLNClient>::exportOn(*connection, callbacks);
    platform::ipc::Client<ng::NGComplicationHLNServer> server(connection);
    connection->resume();
    server.send(ng::NGComplicationHLNServer::kComplicationRegister);
    return true;
  }
};

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  const char* launched = std::getenv(platform::apps::kRHVBundleIdentifierEnvironment);
  const std::string bundleID = launched && *launched ? launched : TETHRIX_DEMO_BUNDLE_ID;
  if (words.empty()) words = {"serve", "10"};
  const std::string command = words[0];
  if (command == "install") {
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    auto installed = ec ? platform::Result<platform::apps::RHVApplicationRecord>(platform::Error("tethrix-demo", 1))
                        : platform::apps::RHVApplications::install(bundleID, self);
    std::cout << (installed ? "installed " + bundleID : "install failed: " + installed.error().description()) << std::endl;
    return installed ? 0 : 1;
  }

  if (command == "inject" && words.size() >= 3) {
    auto connection = platform::ipc::Connection::create(tx::kTXPrivateServiceName);
    platform::ipc::Client<tx::TXHLNPrivateManagerDaemonProtocol> privateService(connection, std::chrono::seconds(20));
    connection->resume();
    auto injected = privateService.call(tx::TXHLNPrivateManagerDaemonProtocol::kFakeIncomingPayload, words[1],
                                        std::string("appcontext"),
                                        std::optional<platform::Data>(platform::dataFromString(joined(words, 2))),
                                        std::optional<std::string>(), std::string());
    connection->invalidate();
    std::cout << (injected ? "injected" : "inject refused: " + injected.error().description()) << std::endl;
    return injected ? 0 : 1;
  }

  auto container = platform::apps::RHVApplications::dataContainerForBundleIdentifier(bundleID);
  if (!container) {
    std::cerr << "no container: " << container.error().description() << std::endl;
    return 1;
  }
  std::mutex printing;
  ComplicationPushes pushes;
  if (command == "complication" && words.size() == 2) {
    if (!pushes.start([&](const std::string& line) {
          std::lock_guard lock(printing);
          std::cout << line << std::endl;
        })) {
      std::cout << "complication refused" << std::endl;
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(words[1].c_str())));
    pushes.connection->invalidate();
    return 0;
  }
  if (command == "serve") {
    const fs::path log = *container / "served.log";
    pushes.start([log, &printing](const std::string& line) {
      std::lock_guard lock(printing);
      std::ofstream(log, std::ios::app) << line << "\n";
    });
  }
  auto queue = platform::dispatch::Queue::serial("com.example.tethrixdemo.session");
  auto session = tx::TXSession::create(*container, queue);
  Waiter waiter;
  std::optional<std::string> lastContext;
  // The handlers below use this frame's locals: whatever way main returns, the session is
  // ended and its queue drained of handlers first, so that none runs once they are gone.
  struct SessionEnd {
    std::shared_ptr<tx::TXSession> session;
    std::shared_ptr<platform::dispatch::Queue> queue;
    ~SessionEnd() {
      session->invalidate();
      queue->sync([this] { session->handlers = {}; });
    }
  } sessionEnd{session, queue};
  session->handlers.sessionState = [&](const tx::TXSessionState&) { waiter.set([](Waiter& w) { w.state = true; }); };
  session->handlers.response = [&](const tx::TXMessageResponse& response) {
    waiter.set([&](Waiter& w) {
      if (response.error) w.failure = response.error->description();
      else w.reply = text(response.data);
    });
  };
  session->handlers.sentMessage = [&](const std::string& identifier, const std::optional<platform::Error>& error) {
    if (error) std::cerr << "send of " << identifier << " failed: " << error->description() << std::endl;
    if (error) waiter.set([&](Waiter& w) { w.failure = error->description(); });
  };
  auto content = [&](const std::string&) { waiter.set([](Waiter& w) { w.contentArrived = true; }); };
  session->handlers.applicationContext = content;
  session->handlers.incomingUserInfo = content;
  session->handlers.incomingFile = content;
  auto result = [&](const std::string&) { waiter.set([](Waiter& w) { w.resultArrived = true; }); };
  session->handlers.fileResult = result;
  session->handlers.userInfoResult = result;
  session->handlers.request = [&](const tx::TXMessageRequest& request) {
    std::cout << "request: " << text(request.data) << std::endl;
    if (request.expectsResponse) {
      auto answered = session->sendResponse(request, platform::dataFromString("phone: " + text(request.data)));
      if (!answered) std::cout << "reply failed: " << answered.error().description() << std::endl;
    }
    std::ofstream(*container / "served.log", std::ios::app) << text(request.data) << "\n";
  };

  auto activated = session->activate(std::nullopt, std::getenv("TETHRIX_DEMO_NO_SWITCH") == nullptr);
  if (!activated) {
    std::cout << "session refused: " << activated.error().description() << std::endl;
    return 1;
  }
  if (!waiter.waitFor([&] { return waiter.state; }, 20)) {
    std::cout << "no session state" << std::endl;
    return 1;
  }
  auto state = session->sessionState();
  if (command == "state") {
    std::cout << "paired: " << (state->paired ? "yes" : "no") << " pairing: " << state->activePairingID.value_or("none")
              << " reachable: " << (state->reachable ? "yes" : "no") << std::endl;
    return 0;
  }
  if ((command == "send" || command == "send-cancel") && words.size() >= 2) {
    auto sent = session->sendMessage(platform::dataFromString(joined(words, 1)), true);
    if (!sent) {
      std::cout << "send failed: " << sent.error().description() << std::endl;
      return 1;
    }
    if (command == "send-cancel") {
      session->cancelAllOutstandingMessages();
      std::cout << "cancel asked" << std::endl;
      return 0;
    }
    if (!waiter.waitFor([&] { return waiter.reply || waiter.failure; }, 30)) {
      std::cout << "no reply" << std::endl;
      return 1;
    }
    if (waiter.failure) {
      std::cout << "send failed: " << *waiter.failure << std::endl;
      return 1;
    }
    std::cout << "reply: " << *waiter.reply << std::endl;
    return 0;
  }
  if (command == "context" && words.size() >= 2) {
    auto updated = session->updateApplicationContext(platform::dataFromString(joined(words, 1)));
    std::cout << (updated ? "context sent" : "context failed: " + updated.error().description()) << std::endl;
    return updated ? 0 : 1;
  }
  const bool userInfo = command == "user-info" || command == "complication-info";
  if ((userInfo && words.size() >= 2) || (command == "file" && words.size() == 2)) {
    platform::Result<std::string> started = std::string();
    if (userInfo) {
      platform::Dictionary info;
      for (std::size_t i = 1; i < words.size(); ++i) {
        const auto eq = words[i].find('=');
        if (eq == std::string::npos) return 2;
        info.set(words[i].substr(0, eq), platform::Value(words[i].substr(eq + 1)));
      }
      started = command == "complication-info" ? session->transferCurrentComplicationUserInfo(info)
                                          : session->transferUserInfo(info);
    } else {
      // A path inside the container is sent as it is; any other is copied in first.
      fs::path file = words[1];
      std::error_code ec;
      const auto root = fs::canonical(*container, ec);
      const auto resolved = fs::weakly_canonical(file, ec);
      if (resolved.string().rfind(root.string() + "/", 0) != 0 && std::getenv("TETHRIX_DEMO_NO_COPY") == nullptr) {
        fs::create_directories(*container / "Documents", ec);
        file = *container / "Documents" / file.filename();
        fs::copy_file(words[1], file, fs::copy_options::overwrite_existing, ec);
      }
      started = session->transferFile(file);
    }
    if (!started) {
      std::cout << command << " failed: " << started.error().description() << std::endl;
      return 1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      waiter.waitFor([&] { return waiter.resultArrived; }, 1);
      auto results = command == "file" ? session->takeFileResults() : session->takeUserInfoResults();
      for (const auto& r : results) {
        if (r.identifier != *started) continue;
        std::cout << command << (r.error ? " failed: " + r.error->description() : " sent") << std::endl;
        return r.error ? 1 : 0;
      }
      waiter.set([](Waiter& w) { w.resultArrived = false; });
    }
    std::cout << "no result" << std::endl;
    return 1;
  }
  if ((command == "receive" || command == "serve") && words.size() == 2) {
    const double seconds = std::atof(words[1].c_str());
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      printContent(*session, lastContext);
      waiter.waitFor([&] { return waiter.contentArrived; }, 0.5);
      waiter.set([](Waiter& w) { w.contentArrived = false; });
    }
    printContent(*session, lastContext);
    return 0;
  }
  std::cerr << "usage: tethrix-demo state | send TEXT | send-cancel TEXT | context TEXT | user-info K=V... | complication-info K=V... | file PATH | receive SECONDS"
               " | serve SECONDS | inject SUB TEXT"
            << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
