// The registry device model in one include.
#pragma once

#include "platform/registry/Device.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/History.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/SecurePropertyStore.h"
#include "platform/registry/Support.h"
