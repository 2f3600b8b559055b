/*
 * Brings up the camera device, its firmware and the work processor, then serves clients that
 * connect over IPC or are announced by kernel events. InitializeServices builds the parts in order
 * of dependence and DestroyServices takes them down. Each accepted connection becomes a client
 * whose requests pass through handleRequest to setProperty. The client list drives the rest: the
 * first client takes a keep-alive transaction, the first process client starts the photometer, and
 * the last departure triggers the statistics upload before the transaction is released.
 */
#include "daemons/camera-isp/varstind/J58ISPServicesAssistant.h"

#include <unistd.h>

#include <cstring>
#include <thread>

#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "platform/log/Log.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

const platform::log::Logger& log() { return platform::log::Logger::get("com.orvek.isp", "varstind"); }

int MyJ58ISPDeviceControllerNotification(J58ISPDeviceController*, void*, J58ISPDevice*) { return 0; }
int MyJ58ISPDeviceMessageNotification(J58ISPDevice*, std::uint32_t, void*, void*) { return 0; }

// The caller must have checked that four bytes exist at this offset; memcpy is used because the
// payload need not be aligned for a 32-bit read.
std::uint32_t read32(const platform::Data& data, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, data.data() + at, 4);
  return value;
}

}  // namespace

J58ISPServicesAssistant::J58ISPServicesAssistant(Environment environment) : env_(std::move(environment)) {
  // Calling an empty std::function throws, so a clock is filled in when the environment brings
  // none.
  if (!env_.now) env_.now = [] { return platform::Date::now().secondsSinceReferenceDate; };
  log().log("Creating J58ISP services assistant");
}

J58ISPServicesAssistant::~J58ISPServicesAssistant() {
  log().log("Destroying J58ISP services assistant");
  DestroyServices();
  // Clearing the list directly bypasses removeClient, so teardown does not attempt a statistics
  // upload on a device that is already closed.
  clients_.clear();
}

std::uint32_t J58ISPServicesAssistant::InitializeServices() {
  deviceController_ = CreateJ58ISPDeviceController(MyJ58ISPDeviceControllerNotification, nullptr);
  if (!deviceController_) {
    log().error("Error creating J58ISPDeviceController object: %08X", isp::kIOReturnNoDevice);
    DestroyServices();
    return isp::kIOReturnNoDevice;
  }
  std::uint32_t rc = 0;
  for (std::size_t i = 0; i < deviceController_->deviceCount(); ++i) {
    J58ISPDevice* candidate = deviceController_->device(i);
    rc = candidate->J58ISPDeviceOpen(MyJ58ISPDeviceMessageNotification, this);
    if (rc == 0) {
      device_ = candidate;
      break;
    }
  }
  if (!device_) {
    log().error("Error opening J58ISPDevice: %08X", rc);
    // With no devices at all the loop never runs and rc is still 0: that counts as success without
    // a device, and the controller is kept. If every open failed, rc holds the code of the last
    // attempt.
    if (rc == 0) return 0;
    DestroyServices();
    return rc;
  }
  // The depth camera's data files go with every firmware load.
  device_->setDataFileLoader([](J58ISPDevice& device) { LoadPDEFiles(device); });
  // This blocks the calling thread, with no time limit, until the camera is powered off; the
  // firmware check and load come only after that.
  while (device_->ISP_IsPowered()) {
    std::this_thread::sleep_for(env_.pollInterval);
    log().log("Camera powered on...waiting");
  }
  if (!device_->ISP_IsFirmwareLoaded()) {
    auto loading = platform::launch::createTransaction("com.orvek.varstind.firmware_loading");
    rc = device_->ISP_LoadFirmware();
    // Released before rc is looked at, so the transaction covers just the load and ends on failure
    // too.
    loading.reset();
    if (rc != 0) {
      log().error("Error loading firmware: %08X", rc);
      DestroyServices();
      return rc;
    }
  }
  // The work processor takes the firmware's work items on its own thread; its port's
  // number (the word at byte 16 of the registration) is this process's id.
  J58ISPFirmwareWorkProcessorCreationParamsStruct creation{&workProcessor_, device_,
                                                           static_cast<std::uint32_t>(::getpid())};
  rc = CreateJ58ISPFirmwareWorkProcessor(creation);
  if (rc != 0) {
    log().error("Failed to create work processor: %08X\n", rc);
    DestroyServices();
    return rc;
  }
  rc = workProcessor_->startReceive();
  if (rc != 0) {
    log().error("Failed to start work processor: %08X\n", rc);
    DestroyServices();
    return rc;
  }
  // On other platforms persistentData_ stays null, which makes updateOWDStatistics return early
  // with an error.
  if (device_->platformInfo().keepsProjectorStatistics) {
    persistentData_ = std::make_unique<J58ISPPersistentData>(env_.persistPath);
    rc = persistentData_->Load();
    if (rc != 0) {
      log().error("Failed to read persistent data from filesystem: %08X\n", rc);
      DestroyServices();
      return rc;
    }
  }
  return 0;
}

// Users go before what they use: the work processor and the photometer were both given the device,
// and the device came from the controller. The pointers are cleared as they are released because
// the destructor runs this again after a failed InitializeServices has already done so.
std::uint32_t J58ISPServicesAssistant::DestroyServices() {
  persistentData_.reset();
  if (workProcessor_) {
    if (workProcessor_->receiving()) workProcessor_->stopReceive();
    DestroyJ58ISPFirmwareWorkProcessor(workProcessor_);
    workProcessor_ = nullptr;
  }
  if (photometer_ && env_.stopPhotometer) env_.stopPhotometer();
  photometer_ = false;
  if (device_) device_->J58ISPDeviceClose();
  device_ = nullptr;
  DestroyJ58ISPDeviceController(deviceController_);
  deviceController_ = nullptr;
  return 0;
}

bool J58ISPServicesAssistant::listen() {
  listener_ = platform::ipc::Listener::create(kVarstindServiceName);
  listener_->setQueue(env_.queue);
  // The assistant must be owned by a shared_ptr, or weak_from_this() yields an empty pointer and
  // the listener has no delegate. Queue and delegate are set before the listener resumes, so they
  // are in place for the first connection.
  listener_->setDelegate(weak_from_this());
  if (auto owned = listener_->resumeOwningName(); !owned.ok()) {
    log().error("Unable to create mach service: %@", owned.error());
    return false;
  }
  return true;
}

std::shared_ptr<J58ISPServicesAssistant::Service> J58ISPServicesAssistant::makeService(
    std::function<std::int64_t(std::uint64_t, const platform::Data&)> request) {
  auto service = std::make_shared<Service>();
  service->on(VarstindService::kRequest,
              [request](platform::ipc::RequestFor<VarstindService::kRequest> call, std::uint64_t type,
                        const platform::Data& data) {
                // Only the low 32 bits of the type count, here and in handleRequest: 0x100000000
                // has a low word of 0 and is refused.
                if (static_cast<std::uint32_t>(type) == 0 || data.empty()) {
                  call.refuse("a request needs a type and a property set");
                  return;
                }
                call.reply(request(type, data));
              });
  return service;
}

bool J58ISPServicesAssistant::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                        const std::shared_ptr<platform::ipc::Connection>& connection) {
  auto owned = std::make_unique<J58ISPServicesAssistantClient>();
  owned->connection = connection;
  owned->type = 1;
  owned->pid = connection->processIdentifier();
  J58ISPServicesAssistantClient* client = owned.get();
  // The handlers hold the assistant weakly, so a connection it keeps in its client list does not
  // in turn keep the assistant alive. The raw client pointer is used only once the weak one has
  // locked.
  std::weak_ptr<J58ISPServicesAssistant> weak = weak_from_this();
  connection->setQueue(env_.queue);
  Service::exportOn(*connection, makeService([weak, client](std::uint64_t type, const platform::Data& data) {
                      auto self = weak.lock();
                      return self ? self->handleRequest(client, type, data)
                                  : static_cast<std::int64_t>(static_cast<std::int32_t>(isp::kIOReturnError));
                    }));
  connection->setInvalidationHandler([weak, client] {
    if (auto self = weak.lock()) self->removeClient(client);
  });
  // The client joins the list before the connection resumes, so a request or an invalidation finds
  // it there.
  addClient(std::move(owned));
  connection->resume();
  return true;
}

std::int64_t J58ISPServicesAssistant::handleRequest(J58ISPServicesAssistantClient* client, std::uint64_t type,
                                                    const platform::Data& data) {
  const std::uint32_t rc =
      static_cast<std::uint32_t>(type) == kRemoteTypeSetProperty ? setProperty(client, data) : isp::kIOReturnError;
  // The 32-bit code is sign-extended for the 64-bit reply: 0xE00002BC arrives as -536870212.
  return static_cast<std::int32_t>(rc);
}

// The payload starts with a 32-bit property number in host byte order, and the property's own data
// begins at byte 4.
std::uint32_t J58ISPServicesAssistant::setProperty(J58ISPServicesAssistantClient* client, const platform::Data& data) {
  if (data.size() < 4) return isp::kIOReturnBadArgument;
  switch (read32(data, 0)) {
    case kPropertyNoOperation:
      return 0;
    case kPropertyStreamState: {
      if (data.size() < 5) return isp::kIOReturnBadArgument;
      const bool started = data[4] != 0;
      // A stop with no stream open is accepted without effect, so start, stop, stop counts 1, 0, 0
      // and never goes negative.
      if (client->activeStreams == 0 && !started) return 0;
      client->activeStreams += started ? 1 : -1;
      log().log("Total number of active streams %d", totalActiveStreams());
      return 0;
    }
    case kPropertySaveCalibration: {
      const std::size_t size = data.size() - 4;
      // The calibration is checked before anything is saved, and the codes tell the two failures
      // apart: a refused payload is a bad argument, a failed save a general error.
      if (auto refused = PCECalibration::check(data.data() + 4, size)) {
        log().error("Refusing the calibration of pid %d: %{public}@", client->pid, *refused);
        return isp::kIOReturnBadArgument;
      }
      return PCECalibration::save(data.data() + 4, size) ? 0 : isp::kIOReturnError;
    }
    default:
      return isp::kIOReturnError;
  }
}

// Summed afresh on each call, so the streams of a client that vanished without stopping them drop
// out with it.
std::int32_t J58ISPServicesAssistant::totalActiveStreams() const {
  std::int32_t total = 0;
  for (const auto& c : clients_) total += c->activeStreams;
  return total;
}

void J58ISPServicesAssistant::handleEvent(const std::string& name) {
  auto isKernel = [](const auto& c) { return c->type == 0; };
  // rfind at position 0 is a prefix test, so an event name may carry a suffix. A repeated launch
  // event adds no second kernel client, which lets one destroy event undo it.
  if (name.rfind(kLaunchEvent, 0) == 0) {
    if (std::none_of(clients_.begin(), clients_.end(), isKernel)) addClient(std::make_unique<J58ISPServicesAssistantClient>());
  } else if (name.rfind(kDestroyEvent, 0) == 0) {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
      if ((*it)->type == 0) {
        removeClient(it->get());
        // removeClient erases from the list being walked, so the iterator must not be used again.
        break;
      }
    }
  } else if (!name.empty()) {
    log().log("Received unexpected event: %{public}@", name);
  }
}

void J58ISPServicesAssistant::addClient(std::unique_ptr<J58ISPServicesAssistantClient> client) {
  if (!client) return;
  if (clients_.empty()) transaction_ = platform::launch::createKeepAliveTransaction("com.orvek.varstind.assistant_active");
  // Type and pid are copied out because client is empty after the move into the list.
  const bool process = client->type == 1;
  const pid_t pid = client->pid;
  clients_.push_back(std::move(client));
  if (process && !photometer_) {
    photometer_ = true;
    if (env_.startPhotometer) env_.startPhotometer(device_);
  }
  if (process) {
    log().log("New connection: pid %d", pid);
  } else {
    log().log("New connection: kernel");
  }
  log().log("Total number of connections: %zu", clients_.size());
}

void J58ISPServicesAssistant::removeClient(J58ISPServicesAssistantClient* client) {
  auto it = std::find_if(clients_.begin(), clients_.end(), [client](const auto& c) { return c.get() == client; });
  // The pointer is only compared up to here, so one whose client has already been removed is
  // ignored.
  if (it == clients_.end()) return;
  // Taking ownership before the erase keeps the client alive for the log lines below.
  std::unique_ptr<J58ISPServicesAssistantClient> gone = std::move(*it);
  clients_.erase(it);
  // Kernel clients do not count: the photometer stops with the last process client even if a
  // kernel client remains.
  if (photometer_ && std::none_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->type == 1; })) {
    photometer_ = false;
    if (env_.stopPhotometer) env_.stopPhotometer();
  }
  if (gone->type == 1) {
    log().log("Removing client: pid %d", gone->pid);
  } else {
    log().log("Removing client: kernel");
  }
  log().log("Total number of connections: %zu", clients_.size());
  if (clients_.empty()) {
    // The upload runs while the keep-alive transaction is still held, so the device read and the
    // file write finish before it is let go.
    updateOWDStatistics();
    transaction_.reset();
  }
}

std::uint32_t J58ISPServicesAssistant::updateOWDStatistics() {
  const double now = env_.now();
  if (!persistentData_ || !device_) return isp::kIOReturnError;
  platform::Value stored;
  if (std::uint32_t rc = persistentData_->GetData("TimeOfOWDUpdate", &stored); rc != 0) return rc;
  // A stored value that is not a number counts as 0.0, the same as in a fresh store.
  const double last = stored.asDouble().value_or(0.0);
  // A stored time ahead of the clock (a clock set back) must not hold uploads off for ever.
  if (last <= now && now - last <= kStatisticsInterval) return 0;
  J58ISPNacrelStatistics statistics;
  if (std::uint32_t rc = device_->ISP_GetNacrelStatistics(&statistics); rc != 0) return rc;
  if (env_.reportStatistics) env_.reportStatistics(statistics);
  // The time moves forward only after the statistics were read, so a failed read leaves the old
  // time and the next emptying of the client list tries again.
  persistentData_->SetData("TimeOfOWDUpdate", platform::Value(now));
  persistentData_->Store();
  return 0;
}

}  // namespace J58ISP
