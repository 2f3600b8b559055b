// The one place that knows every kind of handler the simulator has.
#include "tools/wrist-sim/EchoHandler.h"
#include "tools/wrist-sim/faces/FacesHandler.h"
#include "tools/wrist-sim/ServiceHandler.h"
#include "tools/wrist-sim/app-install/AppInstallSide.h"
#include "tools/wrist-sim/app-registry/AppRegistrySide.h"
#include "tools/wrist-sim/icons/IconsSide.h"
#include "tools/wrist-sim/pictures/PicturesSide.h"
#include "tools/wrist-sim/calendar/CalendarPeer.h"
#include "tools/wrist-sim/contacts/ContactsPeer.h"
#include "tools/wrist-sim/migration/MigrationSide.h"
#include "tools/wrist-sim/photos/PhotosHandler.h"
#include "tools/wrist-sim/prefs/PrefsHandler.h"
#include "tools/wrist-sim/setup/SetupSide.h"
#include "platform/setupchannel/SetupChannel.h"
#include "tools/wrist-sim/registry/MigrationHandlers.h"
#include "tools/wrist-sim/registry/RegistryHandler.h"
#include "tools/wrist-sim/sync/CompanionSyncHandler.h"
#include "tools/wrist-sim/passes/PassesSide.h"
#include "tools/wrist-sim/passes/RelevancySide.h"
#include "tools/wrist-sim/passes/SecureElementSide.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"
#include "platform/passes/ZQBProtoRecords.h"
#include "tools/wrist-sim/unlock/PairedUnlockSide.h"
#include "tools/wrist-sim/tethrix/TethrixSide.h"
#include "tools/wrist-sim/update/UpdateSide.h"
#include "tools/wrist-sim/findlocally/FindLocallySide.h"
#include "tools/wrist-sim/settings/SettingsSide.h"
#include "platform/watchsettings/ZSSProtocol.h"
#include "platform/pairingsupport/ZSKFindLocally.h"
#include "tools/wrist-sim/mail/MailSide.h"
#include "tools/wrist-sim/messages/MessagesSide.h"
#include "daemons/relays/messages-relay/Common/PRMessagesRecords.h"
#include "tools/wrist-sim/media/MediaSide.h"
#include "tools/wrist-sim/camera/CameraSide.h"

namespace wristsim {

const std::map<std::string, HandlerFactory>& handlerKinds() {
  static const std::map<std::string, HandlerFactory> kinds = {
      {"echo", [] { return std::make_shared<EchoHandler>(); }},
      {"ping", [] { return std::make_shared<EchoHandler>(); }},
      {"registry", [] { return std::make_shared<RegistryHandler>(); }},
      {"classa", [] { return std::make_shared<ClassAHandler>(); }},
      {"cloud", [] { return std::make_shared<CloudHandler>(); }},
      {"companion-sync", [] { return std::make_shared<CompanionSyncHandler>(); }},
      {"prefs", [] { return std::make_shared<PrefsHandler>(); }},
      {"photos", [] { return std::make_shared<PhotosHandler>(); }},
      {"calendar", [] { return std::make_shared<CalendarHandler>(); }},
      {"faces", [] { return std::make_shared<FacesHandler>(); }},
      {"app-registry", [] { return std::make_shared<AppRegistryHandler>(); }},
      {"icons", [] { return std::make_shared<IconsHandler>(); }},
      {"pictures", [] { return std::make_shared<PicturesHandler>(); }},
      {"contacts", [] { return std::make_shared<ContactsHandler>(); }},
      {"passes", [] { return std::make_shared<PassesHandler>(); }},
      {"secure-element", [] { return std::static_pointer_cast<ServiceHandler>(SecureElementHandler::shared()); }},
      {"paired-unlock", [] { return std::make_shared<PairedUnlockHandler>(); }},
      {"tethrix", [] { return std::make_shared<TethrixHandler>(); }},
      {"update", [] { return std::make_shared<UpdateSide>(); }},
      {"find-locally", [] { return std::make_shared<FindLocallySide>(); }},
      {"settings", [] { return std::make_shared<SettingsSide>(); }},
  };
  return kinds;
}

void registerDefaultHandlers(HandlerRegistry& registry) {
  registry.add(kPingService, std::make_shared<EchoHandler>());
  // One handler for both names: the device's properties and what the phone told it are
  // one store, whichever service carried them.
  auto registryHandler = std::make_shared<RegistryHandler>();
  registry.add(kRegistryClassDService, registryHandler);
  registry.add(kRegistryClassCService, registryHandler);
  // One side for both migration services: the key the phone pushes over class A is the one
  // the migration the cloud service asks for runs with.
  auto migration = std::make_shared<MigrationSide>();
  // The messaging side tells the migration when the new phone has the device.
  migration->attachRegistry(registryHandler);
  registry.add(kRegistryClassAService, migration);
  registry.add(kRegistryCloudService, migration);
  registry.add(kPrefsService, std::make_shared<PrefsHandler>());
  // One app daemon for the install socket and the app sync messages.
  auto apps = std::make_shared<AppInstallSide>();
  registry.add(kAppInstallService, apps);
  registry.add(kAppSyncService, apps);
  registry.add(photossync::kZPTOMessagingService, std::make_shared<PhotosHandler>());
  registry.add(kCalendarSyncService, std::make_shared<CalendarHandler>());
  registry.add(kFacesService, std::make_shared<FacesHandler>());
  registry.add(platform::setupchannel::kSetupChannelService, std::make_shared<SetupSide>());
  registry.add(kAppRegistrySyncService, std::make_shared<AppRegistryHandler>());
  registry.add(kIconsService, std::make_shared<IconsHandler>());
  registry.add(kPicturesService, std::make_shared<PicturesHandler>());
  registry.add(kContactsSyncService, std::make_shared<ContactsHandler>());
  registry.add(platform::passes::kZQBGeneralServiceName, std::make_shared<PassesHandler>());
  registry.add(platform::passes::kZQBRemoteAdminServiceName, SecureElementHandler::shared());
  registry.add(platform::passes::kZQBRelevancyServiceName, RelevancyHandler::shared());
  registry.add(kPairedUnlockService, std::make_shared<PairedUnlockHandler>());
  // One counterpart daemon for both connectivity services.
  auto tethrix = std::make_shared<TethrixHandler>();
  registry.add(kTethrixService, tethrix);
  registry.add(kTethrixClassDService, tethrix);
  registry.add(kUpdateService, std::make_shared<UpdateSide>());
  registry.add(platform::pairingsupport::kZSKFindLocallyMessagingService, std::make_shared<FindLocallySide>());
  registry.add(kMailMessagesService, std::make_shared<MailSide>());
  // One side for both messages services: the salt and the replies are one device's.
  auto messages = std::make_shared<MessagesSide>();
  registry.add(messagesrelay::kPRClassAService, messages);
  registry.add(messagesrelay::kPRClassCService, messages);
  registry.add(kMediaRemoteService, std::make_shared<MediaSide>());
  registry.add(kCameraProxyService, std::make_shared<CameraSide>());
  // The settings service renames the device and asks to be unpaired through the registry side.
  auto settings = std::make_shared<SettingsSide>();
  settings->attachRegistry(registryHandler);
  registry.add(platform::watchsettings::kZSSMessagingService, settings);
}

}  // namespace wristsim
