// Every peer protocol, bound on both ends as the running programs bind it: the phone's
// daemon and wrist-sim's side. Each row also sends every message each end receives with a
// payload that does not decode, which must be recorded and reach no handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/app-connectivity/daemon/TethrixDaemon.h"
#include "daemons/companion-camera/daemon/ZCCompanionCamera.h"
#include "daemons/app-install/Companion/Daemon/BXLCompanionSyncConnection.h"
#include "daemons/app-install/Shared/BXLRVXSocketManager.h"
#include "daemons/calendar-sync/engine/ZCQSyncController.h"
#include "daemons/icons/daemon/ZRGDaemon.h"
#include "daemons/icons/wire/ZRGProtocol.h"
#include "daemons/pairing-helpers/morrind/peer/PUPeer.h"
#include "daemons/photos-sync/daemon/ZPTOCompanionSyncDaemon.h"
#include "daemons/pairing-helpers/locarnd/ZSKRemoteFindLocally.h"
#include "daemons/payment-passes/agent/Tolmera.h"
#include "daemons/payment-passes/agent/ZQBRemoteAdminConnectionServiceAgent.h"
#include "daemons/registry/links/ZRRemoteObjectClassA.h"
#include "daemons/registry/links/ZRRemoteObjectClassC.h"
#include "daemons/registry/links/ZRRemoteObjectClassD.h"
#include "daemons/registry/links/ZRRemoteObjectCloud.h"
#include "daemons/relays/media-relay/daemon/ZMRLinkAgentServer.h"
#include "daemons/relays/messages-relay/Common/PRPeerProtocol.h"
#include "daemons/relays/update-relay/daemon/SUBUpdateRelay.h"
#include "daemons/screenshots/daemon/SCRSSyncDaemon.h"
#include "daemons/watch-faces/sync/ZTKDSyncController.h"
#include "platform/companion-sync/SYService.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/prefsync/service/ZPSSyncServer.h"
#include "platform/setupchannel/SetupChannel.h"
#include "platform/watchsettings/ZSSManager.h"
#include "tools/wrist-sim/calendar/CalendarPeer.h"
#include "tools/wrist-sim/camera/CameraSide.h"
#include "tools/wrist-sim/app-install/AppInstallSide.h"
#include "tools/wrist-sim/faces/FacesHandler.h"
#include "tools/wrist-sim/findlocally/FindLocallySide.h"
#include "tools/wrist-sim/icons/IconsSide.h"
#include "tools/wrist-sim/media/MediaSide.h"
#include "tools/wrist-sim/messages/MessagesSide.h"
#include "tools/wrist-sim/passes/PassesSide.h"
#include "tools/wrist-sim/photos/PhotosHandler.h"
#include "tools/wrist-sim/pictures/PicturesSide.h"
#include "tools/wrist-sim/prefs/PrefsHandler.h"
#include "tools/wrist-sim/passes/RelevancySide.h"
#include "tools/wrist-sim/passes/SecureElementSide.h"
#include "tools/wrist-sim/registry/MigrationHandlers.h"
#include "tools/wrist-sim/registry/RegistryHandler.h"
#include "tools/wrist-sim/settings/SettingsSide.h"
#include "tools/wrist-sim/setup/SetupSide.h"
#include "tools/wrist-sim/tethrix/TethrixSide.h"
#include "tools/wrist-sim/unlock/PairedUnlockSide.h"
#include "tools/wrist-sim/update/UpdateSide.h"

namespace {

namespace peer = platform::messaging::peer;

const platform::Data kMalformed{0x0a, 0x05};  // a length-delimited field that claims bytes it lacks

struct EndReport {
  std::vector<std::string> unbound;
  // Per message this end receives: whether the malformed request was recorded, unhandled.
  std::vector<std::string> malformedHandled;
};

// Feeds each received message a malformed request; names those not recorded or handled.
template <peer::Protocol Def>
EndReport examine(peer::Endpoint<Def>& end) {
  EndReport report;
  report.unbound = end.unbound();
  std::size_t recorded = end.undecodable().size();
  peer::forEachMessage<Def>([&](const auto& message) {
    if (!peer::receives(end.side(), message.sender)) return;
    const std::size_t handledBefore = end.handled();
    peer::Envelope envelope;
    envelope.type = message.type;
    envelope.payload = kMalformed;
    envelope.identifier = std::string("malformed-") + message.name;
    envelope.expectsResponse = message.kAnswered;
    (void)end.receive(envelope);
    const auto undecodable = end.undecodable();
    const bool wasRecorded = undecodable.size() == recorded + 1 && undecodable.back().type == message.type;
    recorded = undecodable.size();
    if (!wasRecorded || end.handled() != handledBefore) report.malformedHandled.push_back(message.name);
  });
  return report;
}

struct Row {
  std::string protocol;  // the definition's struct name
  std::function<EndReport()> phone;
  std::function<EndReport()> device;
};

const std::vector<Row>& table() {
  static const std::vector<Row> rows{
      {"ZCQMutationProtocol",
       [] {
         auto end = calendarsync::ZCQSyncController::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::CalendarMutationSide side;
         return examine(side.endpoint());
       }},
      {"ZRClassAProtocol",
       [] {
         auto end = quellind::ZRRemoteObjectClassA::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::ClassAHandler handler;
         return examine(handler.endpoint());
       }},
      {"ZRCloudProtocol",
       [] {
         auto end = quellind::ZRRemoteObjectCloud::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::CloudHandler handler;
         return examine(handler.endpoint());
       }},
      {"ZRClassDProtocol",
       [] {
         auto end = quellind::ZRRemoteObjectClassD::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::RegistryHandler handler;
         return examine(handler.classDEndpoint());
       }},
      {"ZRClassCProtocol",
       [] {
         auto end = quellind::ZRRemoteObjectClassC::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::RegistryHandler handler;
         return examine(handler.classCEndpoint());
       }},
      {"ZRGProtocol",
       [] {
         auto end = icons::ZRGDaemon::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::IconsHandler handler;
         return examine(handler.endpoint());
       }},
      {"ZSKFindLocallyProtocol",
       [] {
         auto end = locarnd::ZSKRemoteFindLocally::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::FindLocallySide side;
         return examine(side.endpoint());
       }},
      {"ZQBRelevancyProtocol",
       [] {
         auto end = tolmera::Tolmera::makeRelevancyEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::RelevancyHandler handler;
         return examine(handler.endpoint());
       }},
      {"ZQBGeneralProtocol",
       [] {
         auto end = tolmera::Tolmera::makeGeneralEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::PassesHandler handler;
         return examine(handler.endpoint());
       }},
      {"ZQBRemoteAdminProtocol",
       [] {
         auto end = tolmera::ZQBRemoteAdminConnectionServiceAgent::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::SecureElementHandler handler;
         return examine(handler.endpoint());
       }},
      {"PUPeerProtocol",
       [] {
         auto end = morrind::PUPeer::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::PairedUnlockHandler handler;
         return examine(handler.endpoint());
       }},
      {"ZMRPeerProtocol",
       [] {
         auto end = mediarelay::ZMRLinkAgentServer::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::MediaSide side;
         return examine(side.endpoint());
       }},
      {"ZSSPeerProtocol",
       [] {
         auto end = platform::watchsettings::ZSSManager::makeEndpoint(nullptr);
         return examine(*end);
       },
       [] {
         wristsim::SettingsSide side;
         return examine(side.endpoint());
       }},
      {"SCRSPeerProtocol",
       [] {
         auto end = screenshots::SCRSSyncDaemon::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::PicturesHandler handler;
         return examine(handler.endpoint());
       }},
      {"TethrixPeerProtocol",
       [] {
         auto end = zelmod::TethrixDaemon::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::TethrixHandler handler;
         return examine(handler.endpoint());
       }},
      {"TethrixClassDPeerProtocol",
       [] {
         auto end = zelmod::TethrixDaemon::makeClassDEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::TethrixHandler handler;
         return examine(handler.classDEndpoint());
       }},
      // The camera's records read a value cut short as absent; the malformed payload's
      // length runs past its end, which no camera record can be.
      {"ZCCameraPeerProtocol",
       [] {
         auto end = companioncamera::ZCCompanionCamera::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::CameraSide side;
         return examine(side.endpoint());
       }},
      {"ZPTOPeerProtocol",
       [] {
         auto end = photossync::ZPTOCompanionSyncDaemon::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::PhotosHandler handler;
         return examine(handler.endpoint());
       }},
      {"SUBPeerProtocol",
       [] {
         auto end = updaterelay::SUBUpdateRelay::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::UpdateSide side;
         return examine(side.endpoint());
       }},
      {"BXLAppSyncProtocol",
       [] {
         auto end = braxil::BXLCompanionSyncConnection::makeEndpoint({}, nullptr);
         return examine(*end);
       },
       [] {
         wristsim::AppInstallSide side;
         return examine(side.endpoint());
       }},
      {"ZTKFaceSyncProtocol",
       [] {
         auto end = hostrand::ZTKDSyncController::makeEndpoint({});
         return examine(*end);
       },
       [] {
         auto end = wristsim::makeFacesEndpoint();
         return examine(*end);
       }},
      {"ZPSPeerProtocol",
       [] {
         auto end = platform::prefsync::ZPSSyncServer::makeEndpoint({});
         return examine(*end);
       },
       [] {
         wristsim::PrefsHandler handler;
         return examine(handler.endpoint());
       }},
      // The framework runs alike on both ends: the wrist device's services are SYServices too.
      {"SYPeerProtocol",
       [] {
         auto end = platform::companionsync::SYService::makeEndpoint({}, peer::Side::Phone);
         return examine(*end);
       },
       [] {
         auto end = platform::companionsync::SYService::makeEndpoint({}, peer::Side::Device);
         return examine(*end);
       }},
      {"BXLSocketProtocol",
       [] {
         auto end = braxil::BXLRVXSocketManager::makeEndpoint({});
         return examine(*end);
       },
       [] {
         wristsim::AppInstallSide side;
         return examine(side.socketEndpoint());
       }},
      // The wrist device only sends these: its end binds nothing.
      {"ZTKFaceOutOfBandProtocol",
       [] {
         auto end = hostrand::ZTKDCompanionSyncWrapper::makeEndpoint({});
         return examine(*end);
       },
       [] {
         platform::messaging::peer::Endpoint<platform::watchface::ZTKFaceOutOfBandProtocol> end{peer::Side::Device,
                                                                                                 nullptr};
         return examine(end);
       }},
      // parlind only sends on both of its services: its ends bind nothing.
      {"PRClassAProtocol",
       [] {
         peer::Endpoint<messagesrelay::PRClassAProtocol> end(peer::Side::Phone, nullptr);
         return examine(end);
       },
       [] {
         wristsim::MessagesSide side(std::filesystem::temp_directory_path() / "peer-binding-messages");
         return examine(side.classAEndpoint());
       }},
      {"PRClassCProtocol",
       [] {
         peer::Endpoint<messagesrelay::PRClassCProtocol> end(peer::Side::Phone, nullptr);
         return examine(end);
       },
       [] {
         wristsim::MessagesSide side(std::filesystem::temp_directory_path() / "peer-binding-messages");
         return examine(side.classCEndpoint());
       }},
      {"SetupChannelProtocol",
       [] {
         auto end = platform::setupchannel::SetupChannelClient::makeEndpoint(nullptr, [](std::uint16_t) {});
         return examine(*end);
       },
       [] {
         wristsim::SetupSide side;
         return examine(side.endpoint());
       }},
  };
  return rows;
}

TEST(PeerBindingTest, BothEndsOfEveryProtocolBindWhatTheyReceiveAndDropWhatDoesNotDecode) {
  for (const auto& row : table()) {
    SCOPED_TRACE(row.protocol);
    const EndReport phone = row.phone();
    const EndReport device = row.device();
    EXPECT_EQ(phone.unbound, std::vector<std::string>{}) << "left unbound on the phone";
    EXPECT_EQ(device.unbound, std::vector<std::string>{}) << "left unbound on the device";
    EXPECT_EQ(phone.malformedHandled, std::vector<std::string>{}) << "malformed requests not dropped on the phone";
    EXPECT_EQ(device.malformedHandled, std::vector<std::string>{}) << "malformed requests not dropped on the device";
  }
}

// The definitions in the tree: a struct with a service name and peer::Message members.
std::set<std::string> definitionsInTheTree() {
  namespace fs = std::filesystem;
  const fs::path root = PEER_SOURCE_ROOT;
  const std::regex definition(R"(struct\s+(\w+)\s*\{\s*static\s+constexpr\s+const\s+char\s*\*\s*kServiceName)");
  std::set<std::string> found;
  for (const char* top : {"daemons", "platform", "tools", "shared", "apps"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
      const std::string path = entry.path().generic_string();
      if (path.find("/platform/messaging/peer/") != std::string::npos || path.find("/tests/") != std::string::npos) {
        continue;
      }
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      if (source.find("peer::Message<") == std::string::npos) continue;
      for (std::sregex_iterator it(source.begin(), source.end(), definition), end; it != end; ++it) {
        found.insert((*it)[1]);
      }
    }
  }
  return found;
}

TEST(PeerBindingTest, EveryDefinitionInTheTreeIsARowOfTheTable) {
  std::set<std::string> rows;
  for (const auto& row : table()) rows.insert(row.protocol);
  const auto defined = definitionsInTheTree();
  EXPECT_FALSE(defined.empty());
  for (const auto& name : defined) EXPECT_TRUE(rows.count(name)) << name << " has no row in the peer binding table";
}

}  // namespace
