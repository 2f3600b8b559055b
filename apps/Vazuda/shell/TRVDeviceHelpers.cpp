/*
 * Answers whether another watch may join, from the first paired watch's capability and the
 * registry's limit.
 */
#include "apps/Vazuda/shell/TRVDeviceHelpers.h"

namespace vazuda {

bool TRVDeviceSupportsFlitoverPairing(const ZRDevice& device) {
  // Parsed once, on the first call; the dereference relies on the constant being a well-formed
  // UUID.
  static const platform::Uuid capability = *platform::Uuid::parse(kTRVFlitoverPairingCapability);
  return device && device->supportsCapability(capability);
}

bool TRVFlitoverPairingAllowed(std::optional<platform::Error>* error) {
  auto registry = ZRAppRegistryInterface::sharedInstance();
  const auto paired = registry->getPairedDevices();
  // The empty test comes first, so front() is never taken from an empty list.
  const bool capable = paired.empty() || TRVDeviceSupportsFlitoverPairing(paired.front());
  if (capable && registry->pairedDeviceCountIsLessThanMaxPairedDevices()) return true;
  if (error) {
    const auto code = capable ? TRVFlitoverPairingErrorMaximumReached : TRVFlitoverPairingErrorIncompatibleWatch;
    *error = platform::Error::withDescription(kTRVFlitoverPairingErrorDomain, code,
                                              capable ? "the most watches are paired" : "the paired watch takes no company");
  }
  return false;
}

}  // namespace vazuda
