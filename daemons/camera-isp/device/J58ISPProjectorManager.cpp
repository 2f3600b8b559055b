/*
 * Turns a projector type into firmware commands: mode entries are loaded into a table first, then
 * a sequence command names them by index. Construction asks for the projector's version, points
 * settings_ at one of three tables, loads its 25 rows and derives an exposure pair for types 0 to
 * 32. Choosing a type sends its exposure before its sequence; a changed frame rate derives the
 * pairs again and then applies the current type once more. A user's dictionary is held
 * process-wide under gUserLock, and its modes are loaded above the built-in rows before its
 * sequence goes out.
 */
#include "daemons/camera-isp/device/J58ISPProjectorManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

using ProjectorTable = std::int32_t[25][5];

// Each row is one mode entry: four slot values, then the pulse that goes with them;
// populateProjectorModes decides which of the entry's five slots they reach. Rows of zeros are
// loaded as well, as entries with neither value nor pulse.
const ProjectorTable kC50 = {{0, 0, 0, 0, 2930},       {51739, 0, 0, 0, 3600},    {1562, 2277, 0, 0, 2940}, {0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0},          {0, 0, 0, 0, 0},           {852, 1242, 0, 0, 2940},  {0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0},          {0, 0, 0, 0, 0},           {1562, 0, 0, 0, 2940},    {0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0},          {0, 0, 0, 0, 0},           {1278, 0, 0, 0, 2940},    {0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0},          {0, 0, 0, 0, 0},           {1562, 2277, 0, 0, 2930}, {1562, 2277, 0, 0, 2930},
                    {1562, 2277, 0, 0, 2930}, {51739, 0, 0, 0, 3600},    {51739, 0, 0, 0, 3600},   {0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0}};
const ProjectorTable kC51 = {{0, 0, 0, 0, 2930},         {51739, 0, 0, 0, 51739},   {1518, 1804, 0, 0, 2940}, {1518, 1804, 45, 0, 2940},
                    {1518, 1804, 0, 45, 2940},  {1518, 1804, 45, 45, 2940}, {828, 984, 0, 0, 2940},  {828, 984, 45, 0, 2940},
                    {828, 984, 0, 45, 2940},    {828, 984, 45, 45, 2940},  {1518, 0, 0, 0, 2940},    {1518, 0, 45, 0, 2940},
                    {1518, 0, 0, 45, 2940},     {1518, 0, 45, 45, 2940},   {1242, 0, 0, 0, 2940},    {1242, 0, 45, 0, 2940},
                    {1242, 0, 0, 45, 2940},     {1242, 0, 45, 45, 2940},   {1528, 1824, 58, 58, 2930}, {1528, 1824, 0, 0, 2930},
                    {1528, 1824, 0, 0, 2930},   {51739, 0, 0, 0, 51739},   {51739, 0, 0, 0, 51739},  {0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0}};
const ProjectorTable kC53 = {{0, 0, 0, 0, 2930},         {51739, 0, 0, 0, 51739},   {1529, 1824, 0, 0, 2940}, {1529, 1824, 58, 0, 2940},
                    {1529, 1824, 0, 58, 2940},  {1529, 1824, 58, 58, 2940}, {828, 986, 0, 0, 2940},  {828, 986, 58, 0, 2940},
                    {828, 986, 0, 58, 2940},    {828, 986, 58, 58, 2940},  {1529, 0, 0, 0, 2940},    {1529, 0, 58, 0, 2940},
                    {1529, 0, 0, 58, 2940},     {1529, 0, 58, 58, 2940},   {1242, 0, 0, 0, 2940},    {1242, 0, 58, 0, 2940},
                    {1242, 0, 0, 58, 2940},     {1242, 0, 58, 58, 2940},   {1528, 1824, 58, 58, 2930}, {394, 0, 0, 0, 2930},
                    {1528, 1824, 58, 58, 2930}, {51739, 0, 0, 0, 51739},   {51739, 0, 0, 0, 51739},  {1518, 1804, 55, 55, 2930},
                    {51739, 0, 0, 0, 51739}};

// The mode is an index into the firmware's table, not a projector type. Both numbers travel as
// 16-bit words, so neither may exceed 65535.
struct Step {
  int mode;
  int repeat;
};

// The built-in types 0 to 45: sequences of (mode entry, repeat count).
const std::vector<std::vector<Step>>& sequences() {
  static const std::vector<std::vector<Step>> table = [] {
    // Types 0 and 45 are never filled below; choosing either sends a sequence command whose steps
    // are all zero.
    std::vector<std::vector<Step>> t(46);
    auto of = [](std::initializer_list<int> modes) {
      std::vector<Step> steps;
      for (int m : modes) steps.push_back({m, 1});
      return steps;
    };
    t[1] = of({1});
    t[2] = of({2});
    t[3] = of({2, 1});
    t[4] = of({2});
    t[5] = of({10});
    t[6] = of({2, 1});
    t[7] = of({10, 1});
    t[8] = of({2, 1, 10, 1});
    t[9] = of({18});
    // The one type with a repeat count other than 1: entries 0 and 19 once each, then entry 20
    // with 9999.
    t[10] = {{0, 1}, {19, 1}, {20, 9999}};
    t[11] = of({6});
    t[12] = of({14});
    t[13] = of({6, 1});
    t[14] = of({14, 1});
    t[15] = of({6, 1, 14, 1});
    t[16] = of({21});
    t[17] = of({22});
    const int singles[] = {3, 4, 5, 11, 12, 13, 7, 8, 9, 15, 16, 17};
    for (int i = 0; i < 12; ++i) {
      // Each single entry makes two types, one alone and one followed by entry 1: i = 0 gives type
      // 18 as {3} and type 33 as {3, 1}, i = 11 gives type 29 as {17} and type 44 as {17, 1}.
      t[static_cast<std::size_t>(18 + i)] = of({singles[i]});
      t[static_cast<std::size_t>(33 + i)] = of({singles[i], 1});
    }
    t[30] = of({10, 1, 11, 1, 12, 1, 13, 1, 2, 1, 3, 1, 4, 1, 5, 1, 14, 1, 15, 1, 16, 1, 17, 1});
    t[31] = of({23, 24, 0, 24});
    t[32] = of({23, 24});
    return t;
  }();
  return table;
}

// Guards the dictionary below, which all managers share: one set through one channel's manager is
// what type 46 plays on another. The mutex is not recursive, so it must be free when
// setProjectorType(46) is called.
std::mutex gUserLock;
std::optional<platform::Dictionary> gUserDefinedProjectorType;

// These entries use the middle slot (index 2) alone; the others leave that slot at zero.
bool isFlood(int entry) { return entry == 1 || entry == 21 || entry == 22 || entry == 24; }

}  // namespace

ProjectorManager::ProjectorManager(J58ISPDevice* device, std::uint32_t channel) : channel_(channel), device_(device) {
  std::uint32_t first = 0, second = 0;
  getProjectorVersion(device_, channel_, &first, &second);
  // When the version cannot be read, second is still 0 and kC53 is taken, as for any word other
  // than 80 and 81. settings_ must be set before the next call, which reads the rows through it.
  settings_ = second == 80 ? kC50 : second == 81 ? kC51 : kC53;
  populateProjectorModes();
  device_->sendSimpleCommand(0x0201, channel_, {}, 16);  // automatic exposure off
}

IOReturn ProjectorManager::getProjectorVersion(J58ISPDevice* device, std::uint32_t channel, std::uint32_t* first,
                                               std::uint32_t* second) {
  // The buffer carries the request out and the reply back. The outputs are little-endian words of
  // the reply, written only on success, so a caller must preset them.
  std::uint8_t command[80] = {};
  J58ISPCommandHeader(command, 0x061D, channel);
  const IOReturn rc = device->ISP_SendCommand(command, sizeof(command), 0, 0xFFFFFFFFu);
  if (rc == 0) {
    *first = static_cast<std::uint32_t>(command[14] | command[15] << 8);
    *second = static_cast<std::uint32_t>(command[76] | command[77] << 8);
  }
  return rc;
}

IOReturn ProjectorManager::setEntry(int index, const std::int32_t values[5], const std::int32_t pulses[5]) {
  std::uint8_t command[108] = {};
  J58ISPCommandHeader(command, 0x061B, channel_);
  const std::uint32_t one = 1;
  const auto mode = static_cast<std::uint16_t>(index);
  std::memcpy(command + 12, &one, 4);
  std::memcpy(command + 16, &mode, 2);
  command[18] = 1;
  // Value k lies at byte 24 + 4k and pulse k at byte 64 + 4k, so the middle slot is at bytes 32
  // and 72.
  for (int k = 0; k < 5; ++k) {
    std::memcpy(command + 24 + 4 * k, &values[k], 4);
    std::memcpy(command + 64 + 4 * k, &pulses[k], 4);
  }
  return device_->ISP_SendCommand(command, sizeof(command), 0, 0xFFFFFFFFu);
}

void ProjectorManager::populateProjectorModes() {
  for (int e = 0; e < 25; ++e) {
    const std::int32_t* s = settings_[e];
    std::int32_t values[5] = {}, pulses[5] = {};
    if (isFlood(e)) {
      values[2] = s[0];
      pulses[2] = s[4];
    } else if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0) {
      // A row with four zero values still gives its pulse to the outer slots: row 0 of kC51 loads
      // pulses {2930, 2930, 0, 2930, 2930} with every value 0.
      for (int k : {0, 1, 3, 4}) pulses[k] = s[4];
    } else {
      const int slots[4] = {0, 1, 3, 4};
      for (int i = 0; i < 4; ++i) {
        values[slots[i]] = s[i];
        // A slot without a value gets no pulse either. Row 3 of kC51, {1518, 1804, 45, 0, 2940},
        // becomes values {1518, 1804, 0, 45, 0} and pulses {2940, 2940, 0, 2940, 0}.
        pulses[slots[i]] = s[i] > 0 ? s[4] : 0;
      }
    }
    (void)setEntry(e, values, pulses);
  }
  initializeAEParams();
}

void ProjectorManager::initializeAEParams() {
  const auto F = static_cast<std::int32_t>(frameRate_);
  // Rates are frames per second times 256. At the default 7680 (30 fps) a type that wants 60 is
  // held to 7680, while one that wants 15 gets 3840.
  auto cap = [&](int fps) { return std::min(F, fps * 256); };
  auto P = [&](int n) { return settings_[n][4]; };
  auto set = [&](std::initializer_list<std::pair<int, int>> typesAndEntries, int fps) {
    for (const auto& [type, entry] : typesAndEntries) {
      // An integration of 0 makes updateOnChange send nothing. That holds for type 0 through entry
      // -1, and for a type whose row in this version's table is all zeros.
      integration_[type] = entry < 0 ? 0 : P(entry);
      rate_[type] = cap(fps);
    }
  };
  set({{0, -1}, {1, 1}, {7, 10}, {14, 14}, {30, 13}}, 60);
  set({{2, 2}, {3, 2}, {6, 2}, {8, 2}}, 30);
  set({{4, 2}}, 15);
  set({{5, 10}, {12, 14}, {13, 6}, {15, 6}}, 30);
  set({{9, 18}, {10, 20}, {16, 21}, {17, 22}}, 5);
  set({{11, 6}, {18, 3}, {19, 4}, {20, 5}, {24, 7}, {25, 8}, {26, 9}}, 15);
  set({{21, 11}, {22, 12}, {23, 13}, {27, 15}, {28, 16}, {29, 17}}, 30);
  // Types 31 and 32 are not capped by the channel's frame rate. Row 23 of kC50 is zero, so with
  // that table they leave the exposure alone.
  integration_[31] = P(23), rate_[31] = 60 * 256;
  integration_[32] = P(23), rate_[32] = 40 * 256;
}

IOReturn ProjectorManager::updateOnChange(std::int32_t integration, std::int32_t frameRate) {
  if (integration == 0 || frameRate == lastAppliedRate_) return 0;
  IOReturn rc = device_->sendSimpleCommand(0x020A, channel_, {static_cast<std::uint32_t>(frameRate) & 0xFFFF}, 16);
  rc = device_->sendSimpleCommand(0x0208, channel_, {static_cast<std::uint32_t>(frameRate) & 0xFFFF}, 16);
  std::uint8_t command[32] = {};
  J58ISPCommandHeader(command, 0x023C, channel_);
  const std::uint32_t words[6] = {static_cast<std::uint32_t>(integration), 256, 256, 256, 0, static_cast<std::uint32_t>(frameRate)};
  std::memcpy(command + 12, &words[0], 4);
  // Two bytes of each 32-bit word are copied, which on a little-endian machine is its low half;
  // the three 256s land at bytes 16, 18 and 20.
  for (int i = 1; i < 4; ++i) std::memcpy(command + 16 + 2 * (i - 1), &words[i], 2);
  std::memcpy(command + 24, &words[4], 4);
  std::memcpy(command + 28, &words[5], 4);
  rc = device_->ISP_SendCommand(command, sizeof(command), 0, 0xFFFFFFFFu);
  lastAppliedRate_ = frameRate;
  return rc;
}

IOReturn ProjectorManager::setProjectorType(int type) {
  if (type < 0 || type > kUserDefinedProjectorType) return isp::kIOReturnBadArgument;
  if (type == kUserDefinedProjectorType) {
    std::lock_guard lock(gUserLock);
    // The lock stays held for the whole application, because applyUserDefinedType works on a
    // reference into the shared dictionary.
    if (gUserDefinedProjectorType) return applyUserDefinedType();
    type = 0;
  }
  // A built-in sequence plays no user modes, so the user block is marked empty and the next
  // dictionary can start at entry 25 again.
  userStart_ = userNext_ = 64;
  std::uint8_t command[300] = {};
  J58ISPCommandHeader(command, 0x0624, channel_);
  const auto& steps = sequences()[static_cast<std::size_t>(type)];
  for (std::size_t i = 0; i < steps.size() && i < 64; ++i) {
    const auto mode = static_cast<std::uint16_t>(steps[i].mode), repeat = static_cast<std::uint16_t>(steps[i].repeat);
    // Modes fill bytes 12 to 139 and repeat counts bytes 140 to 267, 64 words each; unused steps
    // stay zero.
    std::memcpy(command + 12 + 2 * i, &mode, 2);
    std::memcpy(command + 140 + 2 * i, &repeat, 2);
  }
  // The exposure arrays end at type 32. Types 33 to 45 have no pair of their own and keep the
  // exposure already in force.
  if (type <= 32) updateOnChange(integration_[type], rate_[type]);
  const IOReturn rc = device_->ISP_SendCommand(command, sizeof(command), 0, 0xFFFFFFFFu);
  type_ = type;
  return rc;
}

int ProjectorManager::setProjectorType(const platform::Dictionary& userDefined) {
  {
    // The inner scope releases the lock before the call below, which takes it again; holding it
    // across that call would deadlock.
    std::lock_guard lock(gUserLock);
    gUserDefinedProjectorType = userDefined;
  }
  return setProjectorType(kUserDefinedProjectorType) == isp::kIOReturnSuccess ? 1 : 0;
}

void ProjectorManager::setFrameRate(std::uint32_t fps) {
  // Accepts plain or already scaled rates: 0 means 30 fps, 24 becomes 6144, and 7680 is taken as
  // it is.
  std::uint32_t scaled = fps == 0 ? 30 * 256 : fps < 256 ? fps * 256 : fps;
  // Drops the fraction: 7672 (about 29.97 fps) becomes 7424, exactly 29 fps.
  scaled &= 0xFF00;
  if (scaled == frameRate_) return;
  frameRate_ = scaled;
  // The pairs must be derived before the type is applied again, since setProjectorType reads them.
  initializeAEParams();
  setProjectorType(type_);
}

IOReturn ProjectorManager::applyUserDefinedType() {
  const platform::Dictionary& d = *gUserDefinedProjectorType;
  const platform::Value* rate = d.find("GenericProjectrorTypeFrameRate");
  const platform::Value* modes = d.find("GenericProjectrorTypeModes");
  const platform::Value* sequence = d.find("GenericProjectrorTypeSequence");
  auto refuse = [](const char* text) {
    std::printf("%s\n", text);
    return isp::kIOReturnBadArgument;
  };
  if (rate == nullptr || !rate->isNumber()) return refuse("User defined projector mode: frame rate missing");
  if (modes == nullptr || !modes->asArray()) return refuse("User defined projector mode: modes array missing");
  if (sequence == nullptr || !sequence->asArray()) return refuse("User defined projector mode: sequence missing");
  const auto& modeList = *modes->asArray();
  const auto& steps = *sequence->asArray();
  if (steps.size() > 64) {
    std::printf("User defined projector mode: sequence length (%ld) over maximum (%d)\n", static_cast<long>(steps.size()), 64);
    return isp::kIOReturnBadArgument;
  }
  const int n = static_cast<int>(modeList.size());
  int start = 0;
  // New modes must not overwrite those of the block in use. With no block (userStart_ 64), 3 modes
  // take 25 to 27; 4 more would not fit below 25, so they take 28 to 31; a further 3 fit below 28
  // and start at 25 again.
  if (n + 25 <= userStart_) {
    start = 25;
    userNext_ = 25 + n;
  } else {
    start = userNext_;
    userNext_ += n;
  }
  if (start + n > 64) {
    std::printf("User defined projector mode: trying to add too many modes (%d)\n", n);
    return isp::kIOReturnBadArgument;
  }
  userStart_ = start;
  std::int32_t integration = 0;
  for (int i = 0; i < n; ++i) {
    const platform::Array* mode = modeList[static_cast<std::size_t>(i)].asArray();
    if (mode == nullptr) {
      std::printf("User defined projector mode: mode %d isn't an array\n", i);
      return isp::kIOReturnBadArgument;
    }
    // A mode is five slot values followed by one pulse, which is given to all five slots, even
    // those whose value is 0.
    if (mode->size() != 6) {
      std::printf("User defined projector mode: mode %d has %ld parameters. Expecting %d\n", i, static_cast<long>(mode->size()), 6);
      return isp::kIOReturnBadArgument;
    }
    std::int32_t values[5], pulses[5];
    if (!(*mode)[5].isNumber()) {
      std::printf("User defined projector mode: mode %d - pulse is not a number\n", i);
      return isp::kIOReturnBadArgument;
    }
    const auto pulse = static_cast<std::int32_t>((*mode)[5].int64Value());
    for (int k = 0; k < 5; ++k) {
      if (!(*mode)[static_cast<std::size_t>(k)].isNumber()) {
        std::printf("User defined projector mode: mode %d - pulse %d is not a number\n", i, k);
        return isp::kIOReturnBadArgument;
      }
      values[k] = static_cast<std::int32_t>((*mode)[static_cast<std::size_t>(k)].int64Value());
      pulses[k] = pulse;
    }
    // The first mode's pulse stands for the whole type when the exposure is set; with no modes it
    // stays 0 and no exposure is sent.
    if (i == 0) integration = pulse;
    if (const IOReturn loaded = setEntry(start + i, values, pulses); loaded != 0) {
      std::printf("User defined projector mode: Failed to add LUT entry for user-defined mode %d - actually mode %d\n", i, start + i);
      return loaded;
    }
  }
  std::uint8_t command[300] = {};
  J58ISPCommandHeader(command, 0x0624, channel_);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].isNumber()) {
      std::printf("User defined projector mode: sequence value %d is not a number\n", static_cast<int>(i));
      return isp::kIOReturnBadArgument;
    }
    const auto m = steps[i].int64Value();
    // Sequence values count within the user's own modes, so the built-in entries cannot be named
    // here. With no modes, only an empty sequence passes.
    if (m < 0 || m >= n) {
      std::printf("User defined projector mode: sequence value %d refers to unknown mode %d (over the maximum %ld)\n",
                  static_cast<int>(i), static_cast<int>(m), static_cast<long>(n));
      return isp::kIOReturnBadArgument;
    }
    // Shifts the user's index to where the block was loaded: mode 2 of a block at 28 is entry 30.
    const auto mode = static_cast<std::uint16_t>(start + m), repeat = std::uint16_t{1};
    std::memcpy(command + 12 + 2 * i, &mode, 2);
    std::memcpy(command + 140 + 2 * i, &repeat, 2);
  }
  updateOnChange(integration, static_cast<std::int32_t>(rate->int64Value() * 256));
  if (const IOReturn sent = device_->ISP_SendCommand(command, sizeof(command), 0, 0xFFFFFFFFu); sent != 0) {
    std::printf("User defined projector mode: Failed to set sequence \n");
    return sent;
  }
  return isp::kIOReturnSuccess;
}

}  // namespace J58ISP
