// wrist-sim: the simulated paired wrist device. Prints "ready ..." on stdout once it is
// on the link (and the radio), and ends cleanly on SIGTERM, SIGINT or the "quit" command.
#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/Options.h"
#include "tools/wrist-sim/control/ControlSocket.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

int main(int argc, char** argv) {
  using namespace platform;
  static auto& log = log::Logger::get("com.orvek.wristsim", "main");
  auto options = wristsim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.ok()) {
    std::fprintf(stderr, "wrist-sim: %s\n%s", options.error().localizedDescription().c_str(), wristsim::usageText());
    return 2;
  }
  if (options->mode == wristsim::Options::Mode::Help) {
    std::fputs(wristsim::usageText(), stdout);
    return 0;
  }
  if (options->mode == wristsim::Options::Mode::RenderPattern) {
    const std::string text = options->config.advertisedName.value_or(options->config.identity.name.value_or("wrist"));
    wrist_sim::pattern::Payload payload{};
    std::memcpy(payload.data(), text.data(), std::min(text.size(), payload.size()));
    const wrist_sim::pattern::RenderOptions render;
    const std::string error = wrist_sim::pattern::WritePatternFile(
        options->patternFile.string(), payload, static_cast<uint64_t>(render.framesPerBlock) * wrist_sim::pattern::kSeeds,
        render);
    if (!error.empty()) {
      std::fprintf(stderr, "wrist-sim: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (options->mode == wristsim::Options::Mode::Control) {
    // A client that waits a long while ends with the script that started it, even one
    // killed outright, rather than ask on by itself.
    if (options->controlUntil) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    auto answer = options->controlUntil
                      ? wristsim::awaitControlAnswer(options->controlSocket, options->controlCommand,
                                                     *options->controlUntil, options->controlFor)
                      : wristsim::sendControlCommand(options->controlSocket, options->controlCommand);
    if (!answer.ok()) {
      std::fprintf(stderr, "wrist-sim: %s\n", answer.error().localizedDescription().c_str());
      return 1;
    }
    std::printf("%s\n", answer->c_str());
    return answer->rfind("ok", 0) == 0 ? 0 : 1;
  }

  auto handlers = std::make_shared<wristsim::HandlerRegistry>();
  wristsim::registerDefaultHandlers(*handlers);
  for (const auto& [service, kind] : options->handlers) handlers->add(service, wristsim::handlerKinds().at(kind)());
  auto device = wristsim::WristDevice::create(options->config, handlers);
  device->setQuitHandler([] { dispatch::stopMain(); });

  std::weak_ptr<wristsim::WristDevice> weak = device;
  auto control = wristsim::ControlServer::listen(options->controlSocket, device->queue(), [weak](const std::string& line) {
    auto d = weak.lock();
    return d ? d->command(line) : std::string("error the device is gone");
  });
  if (!control.ok()) {
    log.error("Cannot open the control socket %{public}@: %@", options->controlSocket.string(), control.error());
    // The device's queues are made: none of their blocks may run while the exit handlers
    // destroy what they read.
    dispatch::endWorkBeforeExit();
    return 1;
  }

  std::vector<std::shared_ptr<dispatch::SignalSource>> signals;
  for (int number : {SIGTERM, SIGINT}) {
    auto source = dispatch::SignalSource::create(number, dispatch::Queue::main());
    source->setEventHandler([] { dispatch::stopMain(); });
    source->start();
    signals.push_back(source);
  }

  std::string controlPath = options->controlSocket.string();
  auto started = device->start([controlPath](const wristsim::DeviceState& state) {
    std::printf("ready uuid=%s paired=%s control=%s\n", state.identity.bluetoothUUID.string().c_str(),
                state.paired ? "yes" : "no", controlPath.c_str());
    std::fflush(stdout);
  });
  if (!started.ok()) {
    log.error("Cannot start the wrist device: %@", started.error());
    dispatch::endWorkBeforeExit();
    return 1;
  }
  dispatch::runMain();
  log.log("Stopping");
  for (auto& s : signals) s->cancel();
  control->reset();
  device->stop();
  // The sides' queues may still hold the link's last messages: none may run while the
  // exit handlers destroy the tables they read.
  dispatch::endWorkBeforeExit();
  return 0;
}
