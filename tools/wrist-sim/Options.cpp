#include "tools/wrist-sim/Options.h"

#include <algorithm>
#include <cstdlib>

#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

using platform::Error;
using platform::Uuid;

namespace {
Error bad(const std::string& text) { return Error::withDescription("wristsim.options", 1, text); }

// The capabilities a watch may announce, by the names --capabilities takes.
const std::vector<std::pair<std::string, std::string>>& capabilityNames() {
  static const std::vector<std::pair<std::string, std::string>> kNames = {
      {"wheelchair", "E5E86144-6C47-4545-8F52-A5D468C1DA85"},
      {"cellular", "4AA3FF3B-3224-42E6-995E-481F49AE9260"},
      {"music-autostart", "66DE554B-3959-40C7-88B1-81E8481E3B84"},
      {"nfc", "97181DA3-0809-43D6-9559-3FDBC5629F62"},
      {"elevation", "D1DBCF21-D875-4EA8-B63E-8182578C0B0C"},
      {"sos", "1171F09A-B15F-4C2C-A315-1A7A125CA54F"},
      // Device finding: the lock that ties the watch to its owner's account, and the
      // service's own page for the watch.
      {"finding-lock", "02168E84-5DD8-4B19-9204-A79F04B33A32"},
      {"finding", "9A4D2C71-5E18-4B0F-8F3A-C26D9E147B05"},
  };
  return kNames;
}

// "nfc,elevation,<UUID>" as the start command that announces them, each once, in order.
platform::Result<std::string> capabilitiesCommand(const std::string& list) {
  std::vector<std::string> uuids;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string word = list.substr(at, end - at);
    at = end + 1;
    std::string uuid;
    for (const auto& [name, id] : capabilityNames())
      if (word == name) uuid = id;
    if (uuid.empty()) {
      auto parsed = Uuid::parse(word);
      if (!parsed || parsed->isNull()) {
        std::string known;
        for (const auto& [name, id] : capabilityNames()) known += (known.empty() ? "" : ", ") + name;
        return bad("--capabilities: \"" + word + "\" is no capability (" + known + " or a UUID)");
      }
      uuid = parsed->string();
    }
    if (std::find(uuids.begin(), uuids.end(), uuid) == uuids.end()) uuids.push_back(uuid);
  }
  std::string command = "set-property capabilities uuids:";
  for (std::size_t i = 0; i < uuids.size(); ++i) command += (i ? "," : "") + uuids[i];
  return command;
}
}  // namespace

const char* usageText() {
  return "usage: wrist-sim [--state-dir DIR] [--peer-socket PATH] [--control PATH]\n"
         "                 [--bluetooth-uuid UUID] [--name NAME] [--os-version X.Y[.Z]] [--os-build BUILD]\n"
         "                 [--host-name NAME] [--advertise-name NAME] [--service-uuid UUID] [--no-radio]\n"
         "                 [--handle SERVICE=KIND]... [-x|--execute COMMAND]... [--render-pattern FILE]\n"
         "                 [--capabilities wheelchair,cellular,music-autostart,nfc,elevation,sos,finding-lock,finding|UUID,...]\n"
         "       wrist-sim ctl [--state-dir DIR | --control PATH | --host-name NAME] [--until PATTERN [--for SECONDS]]\n"
         "                 COMMAND...\n"
         "commands: drop [SERVICE] | delay SECONDS [SERVICE] | refuse [SERVICE [STATUS]] | accept [SERVICE]\n"
         "          disconnect | connect | advertise on|off | status | quit\n"
         "          answer normal|garbage|wrong-type|silent [SERVICE]\n"
         "          set-property KEY VALUE | push-properties | request-properties | properties [own|phone] | unpair-requests\n"
         "          will-unpair [obliterate] [brick] [preserve-esim] [code N] [name NAME] [reason TEXT]\n"
         "          migration-complete [STATUS] | pairing-mode MODE\n";
}

platform::Result<Options> parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  std::size_t i = 0;
  if (!arguments.empty() && arguments[0] == "ctl") {
    options.mode = Options::Mode::Control;
    i = 1;
  }
  auto value = [&](const std::string& option) -> platform::Result<std::string> {
    if (i + 1 >= arguments.size()) return bad(option + " needs a value");
    return arguments[++i];
  };
  std::vector<std::string> words;
  for (; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    auto take = [&](auto apply) -> platform::Status {
      auto v = value(a);
      if (!v.ok()) return v.error();
      return apply(*v);
    };
    auto uuid = [&](std::optional<Uuid>& into) {
      return take([&](const std::string& text) -> platform::Status {
        auto parsed = Uuid::parse(text);
        if (!parsed || parsed->isNull()) return bad(a + " needs a UUID, not \"" + text + "\"");
        into = *parsed;
        return platform::ok();
      });
    };
    auto text = [&](auto& into) {
      return take([&](const std::string& v) -> platform::Status {
        into = v;
        return platform::ok();
      });
    };
    platform::Status status = platform::ok();
    if (a == "--help" || a == "-h") {
      options.mode = Options::Mode::Help;
      return options;
    } else if (a == "--state-dir") {
      status = text(options.config.stateDirectory);
    } else if (a == "--control") {
      status = text(options.controlSocket);
    } else if (a == "--host-name") {
      status = text(options.config.hostName);
    } else if (options.mode == Options::Mode::Control && words.empty() && a == "--until") {
      status = take([&](const std::string& v) -> platform::Status {
        if (v.empty()) return bad("--until needs the pattern the answer must match");
        options.controlUntil = v;
        return platform::ok();
      });
    } else if (options.mode == Options::Mode::Control && words.empty() && a == "--for") {
      status = take([&](const std::string& v) -> platform::Status {
        char* end = nullptr;
        const double seconds = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0' || !(seconds > 0)) return bad("--for needs a number of seconds, not \"" + v + "\"");
        options.controlFor = seconds;
        return platform::ok();
      });
    } else if (options.mode == Options::Mode::Control) {
      words.push_back(a);
      continue;
    } else if (a == "--peer-socket") {
      status = text(options.config.peerSocket);
    } else if (a == "--bluetooth-uuid") {
      status = uuid(options.config.identity.bluetoothUUID);
    } else if (a == "--service-uuid") {
      status = uuid(options.config.serviceUUID);
    } else if (a == "--name") {
      status = text(options.config.identity.name);
    } else if (a == "--os-version") {
      status = take([&](const std::string& v) -> platform::Status {
        if (!parseOSVersion(v)) return bad("--os-version needs X.Y or X.Y.Z, not \"" + v + "\"");
        options.config.identity.osVersion = v;
        return platform::ok();
      });
    } else if (a == "--needs-update") {
      options.config.identity.needsUpdate = true;
    } else if (a == "--os-build") {
      status = text(options.config.identity.osBuild);
    } else if (a == "--advertise-name") {
      status = text(options.config.advertisedName);
    } else if (a == "--render-pattern") {
      status = text(options.patternFile);
      options.mode = Options::Mode::RenderPattern;
    } else if (a == "--no-radio") {
      options.config.radio = false;
    } else if (a == "--handle") {
      status = take([&](const std::string& v) -> platform::Status {
        auto equals = v.find('=');
        if (equals == std::string::npos || equals == 0) return bad("--handle needs SERVICE=KIND, not \"" + v + "\"");
        std::string kind = v.substr(equals + 1);
        if (!handlerKinds().count(kind)) return bad("no handler kind \"" + kind + "\"");
        options.handlers.emplace_back(v.substr(0, equals), kind);
        return platform::ok();
      });
    } else if (a == "--capabilities") {
      status = take([&](const std::string& v) -> platform::Status {
        auto command = capabilitiesCommand(v);
        if (!command.ok()) return command.error();
        options.config.startCommands.push_back(*command);
        return platform::ok();
      });
    } else if (a == "-x" || a == "--execute") {
      status = take([&](const std::string& v) -> platform::Status {
        auto parsed = parseControlCommand(v);
        if (!parsed.ok()) return bad("-x \"" + v + "\": " + parsed.error().localizedDescription());
        options.config.startCommands.push_back(v);
        return platform::ok();
      });
    } else {
      return bad("unknown option " + a);
    }
    if (!status.ok()) return status.error();
  }
  if (options.mode == Options::Mode::Control) {
    if (words.empty()) return bad("ctl needs a command");
    for (const auto& w : words) options.controlCommand += (options.controlCommand.empty() ? "" : " ") + w;
  }
  if (options.config.stateDirectory.empty()) options.config.stateDirectory = defaultStateDirectory(options.config.hostName);
  if (options.controlSocket.empty()) options.controlSocket = options.config.stateDirectory / kControlSocketName;
  return options;
}

}  // namespace wristsim
