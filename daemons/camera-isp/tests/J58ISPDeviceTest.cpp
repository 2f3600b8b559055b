// The device layer's own pieces: the firmware image inflater, the calibration record's
// check and cache, the persisted state file, the tone curve's resampling and the workers'
// thread priorities.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "daemons/camera-isp/device/J58ISPCommands.h"
#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPFirmwareSupport.h"
#include "daemons/camera-isp/device/J58ISPFrameReceiver.h"
#include "daemons/camera-isp/device/J58ISPMessagePorts.h"
#include "daemons/camera-isp/device/J58ISPThreadPriority.h"
#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "daemons/camera-isp/varstind/J58ISPPersistentData.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace {

using namespace J58ISP;

// Compresses the input into one gzip member, whose last four bytes hold the uncompressed length.
// The inflater tests overwrite exactly those bytes.
platform::Data gzip(const platform::Data& input) {
  z_stream stream{};
  // A window value of 31 is 15, the largest window, plus 16, which asks zlib for a gzip wrapper
  // instead of its own.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // Large enough for the worst case, so the single deflate call with Z_FINISH can complete the
  // stream.
  platform::Data out(deflateBound(&stream, input.size()) + 32);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Trimmed to the bytes written; otherwise the end of the buffer would not be the end of the
  // trailer.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The caller's curve sampled at the table's positions, interpolated between neighbours
// that differ, scaled by 4095 / 255 and rounded.
TEST(J58ISPToneCurveTest, TheCurveIsSampledAtRisingPositionsAndScaledToTwelveBits) {
  struct Case {
    const char* what;
    std::function<std::uint8_t(std::size_t)> curve;
    // Pairs of table index and expected value. The flat curve shows the rounding: 128 * 4095 / 255
    // = 2055.53 becomes 2056. For the step, position 45.33 gives 0.33 * 4095, about 1351.
    std::vector<std::pair<std::size_t, std::uint16_t>> points;
  } cases[] = {
      // The identity shows the positions themselves: 2.49, 45.33, 124.79, 179.84, ...
      {"identity", [](std::size_t i) { return static_cast<std::uint8_t>(i); },
       {{0, 0}, {1, 40}, {16, 728}, {64, 2004}, {128, 2888}, {192, 3548}, {255, 4086}, {256, 4095}}},
      {"reversed", [](std::size_t i) { return static_cast<std::uint8_t>(255 - i); }, {{0, 4095}, {1, 4055}, {256, 0}}},
      {"flat", [](std::size_t) { return std::uint8_t{128}; }, {{0, 2056}, {100, 2056}, {256, 2056}}},
      // A step between 45 and 46: position 45.33 lies a third of the way up it.
      {"a step at 46", [](std::size_t i) { return static_cast<std::uint8_t>(i < 46 ? 0 : 255); },
       {{15, 0}, {16, 1351}, {17, 4095}}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 256> curve{};
    for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = c.curve(i);
    // One point more than the curve has entries, so index 256 lands on the curve's last value.
    std::array<std::uint16_t, 257> points{};
    ToneCurvePoints(curve, points);
    for (const auto& [index, value] : c.points) EXPECT_EQ(points[index], value) << c.what << " at " << index;
  }
  std::array<std::uint8_t, 256> identity{};
  for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint16_t, 257> points{};
  ToneCurvePoints(identity, points);
  // With the identity curve the output is the scaled position, so two equal neighbours would mean
  // that the positions stood still.
  for (std::size_t i = 1; i < points.size(); ++i) EXPECT_GT(points[i], points[i - 1]) << "the positions rise at " << i;
}

TEST(J58ISPDigestTest, AnImageMatchesOnlyItsOwnDigestAndAnOversizeBufferIsRefusedUnread) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  const std::uint8_t digest[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                                   0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(J58ISP::J58ISPVerifyFirmwareDigest(abc, sizeof(abc), digest), 0u);
  // The same buffer one byte shorter no longer matches, so the length given takes part in the
  // digest.
  EXPECT_NE(J58ISP::J58ISPVerifyFirmwareDigest(abc, 2, digest), 0u);
  // Past 0x1FFFFFF bytes nothing is read: a null buffer shows it.
  EXPECT_EQ(J58ISP::J58ISPVerifyFirmwareDigest(nullptr, 0x2000000, digest), platform::ispdriver::kIOReturnBadArgument);
}

TEST(J58ISPInflateTest, AnImageInflatesWholeAndBadTrailersAreRefused) {
  const platform::Data image(100000, 0x42);
  platform::Data packed = gzip(image);
  platform::Data out;
  ASSERT_EQ(J58ISPInflateFirmwareBuffer(packed, &out), 0);
  EXPECT_EQ(out, image);

  // Three bytes cannot hold even the trailer. The output, which still held the image from the call
  // above, must come back empty.
  EXPECT_EQ(J58ISPInflateFirmwareBuffer({1, 2, 3}, &out), -1);
  EXPECT_TRUE(out.empty());

  platform::Data huge = packed;  // a trailer announcing 32 MiB
  std::uint32_t announced = 0x2000000;
  // The gzip length field is little-endian, which this copy matches on a little-endian machine.
  std::memcpy(huge.data() + huge.size() - 4, &announced, 4);
  // A code of its own, distinct from the -1 for input that is too short.
  EXPECT_EQ(J58ISPInflateFirmwareBuffer(huge, &out), -3);

  platform::Data longer = packed;  // more than the stream holds: the output is not filled
  // One byte more than the image's 100000.
  announced = 100001;
  std::memcpy(longer.data() + longer.size() - 4, &announced, 4);
  EXPECT_NE(J58ISPInflateFirmwareBuffer(longer, &out), 0);
  EXPECT_TRUE(out.empty());
}

// The smallest record that passes the check: all zero except for one finite double at offset 24.
// Its version byte is 0, which save accepts and replaces with 5.
platform::Data calibration() {
  platform::Data record(kRecordSize, 0);
  const double pitch = 0.0014;
  std::memcpy(record.data() + 24, &pitch, 8);
  return record;
}

TEST(PCECalibrationTest, OnlyWholeFiniteRecordsOfAKnownVersionAreSaved) {
  // Gives the test a device root of its own. It has to exist before cachePath is used, since the
  // cache is looked up below it.
  platform::testing::TemporaryDeviceRoot root("pcecalib");
  auto good = calibration();
  ASSERT_TRUE(PCECalibration::save(good.data(), good.size()));
  auto cached = PCECalibration::loadCache();
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)[0], 5) << "a saved record is version 5";
  struct stat info {};
  ASSERT_EQ(::stat(PCECalibration::cachePath().c_str(), &info), 0);
  // 0077 covers every permission bit of the group and of others.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "owner-only";

  struct Case {
    const char* what;
    std::function<void(platform::Data&)> damage;
  };
  // Each entry spoils one property of an otherwise good record, so a refusal can only come from
  // that property.
  const Case cases[] = {
      {"short", [](platform::Data& r) { r.resize(kRecordSize - 1); }},
      {"long", [](platform::Data& r) { r.push_back(0); }},
      {"version 3", [](platform::Data& r) { r[0] = 3; }},
      {"NaN focal length", [](platform::Data& r) {
         const double nan = std::numeric_limits<double>::quiet_NaN();
         std::memcpy(r.data() + 4288 + 8, &nan, 8);
       }},
      {"infinite rotation", [](platform::Data& r) {
         const double inf = std::numeric_limits<double>::infinity();
         std::memcpy(r.data() + 13008, &inf, 8);
       }},
  };
  for (const auto& c : cases) {
    auto bad = calibration();
    c.damage(bad);
    // check returns something that tests true when it finds a problem, the opposite sense of save.
    EXPECT_TRUE(PCECalibration::check(bad.data(), bad.size())) << c.what;
    EXPECT_FALSE(PCECalibration::save(bad.data(), bad.size())) << c.what;
    // The cache still equals the good record saved at the start, so a refused save leaves the old
    // one in place.
    EXPECT_EQ(PCECalibration::loadCache(), cached) << c.what << " replaced the cache";
  }
}

TEST(PCECalibrationTest, ACacheOfTheWrongSizeOrVersionIsNotTaken) {
  platform::testing::TemporaryDeviceRoot root("pcecalib");
  // The files are written here without going through save, so the directory has to be made first.
  std::filesystem::create_directories(PCECalibration::cachePath().parent_path());
  auto record = calibration();
  // The right version with 8 bytes missing: only the size can cause the refusal.
  record[0] = 5;
  record.resize(kRecordSize - 8);
  ASSERT_TRUE(platform::files::writeAtomically(PCECalibration::cachePath(), record, platform::files::DataProtection::None).ok());
  EXPECT_FALSE(PCECalibration::loadCache());
  // Now the size is right and the version is 0. save would take such a record and stamp it, but in
  // the cache file only a stamped one counts.
  record = calibration();
  ASSERT_TRUE(platform::files::writeAtomically(PCECalibration::cachePath(), record, platform::files::DataProtection::None).ok());
  EXPECT_FALSE(PCECalibration::loadCache()) << "version 0 is no cache";
}

TEST(J58ISPPersistentDataTest, LoadMakesAFreshStoreForMissingOldOrDamagedFiles) {
  platform::testing::TemporaryDeviceRoot root("persist");
  const auto path = platform::files::devicePath(kPersistPhonePath);
  {
    J58ISPPersistentData data(path);
    // A missing file is no error: Load succeeds and the store already holds TimeOfOWDUpdate with
    // 0.
    ASSERT_EQ(data.Load(), 0u);
    platform::Value time;
    ASSERT_EQ(data.GetData("TimeOfOWDUpdate", &time), 0u);
    EXPECT_EQ(time.asDouble(), 0.0);
    EXPECT_FALSE(platform::files::fileExists(path)) << "nothing is written before Store";
    EXPECT_EQ(data.GetData("Missing", &time), 0xE00002BCu);
    data.SetData("TimeOfOWDUpdate", platform::Value(1234.5));
    data.SetData("Other", platform::Value("kept"));
    ASSERT_EQ(data.Store(), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
  }
  {
    // A second object on the same path, so the values can only have come through the file.
    J58ISPPersistentData data(path);
    ASSERT_EQ(data.Load(), 0u);
    platform::Value value;
    ASSERT_EQ(data.GetData("TimeOfOWDUpdate", &value), 0u);
    EXPECT_EQ(value.asDouble(), 1234.5);
    // A key that a fresh store does not have survives the round trip as well.
    ASSERT_EQ(data.GetData("Other", &value), 0u);
  }
  // Another version, and text that is no property list at all.
  platform::Dictionary version2;
  version2.set("Version", platform::Value(2));
  // A value other than 0, so the check in the loop can tell a fresh store from one that took this
  // file over.
  version2.set("TimeOfOWDUpdate", platform::Value(99.0));
  const platform::Data damaged{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't', '<'};
  // The damaged text comes last, so the comparison after the loop holds whatever became of the
  // version 2 file.
  for (const auto& contents : {*platform::plist::encode(platform::Value(version2), platform::plist::Format::Xml), damaged}) {
    ASSERT_TRUE(platform::files::writeAtomically(path, contents, platform::files::DataProtection::None).ok());
    J58ISPPersistentData data(path);
    ASSERT_EQ(data.Load(), 0u);
    platform::Value time;
    ASSERT_EQ(data.GetData("TimeOfOWDUpdate", &time), 0u);
    EXPECT_EQ(time.asDouble(), 0.0);
  }
  auto aside = platform::files::readFile(path.string() + ".damaged");
  ASSERT_TRUE(aside.ok()) << "the damaged file is kept aside";
  EXPECT_EQ(*aside, damaged);
}

}  // namespace

namespace {

// Both stay at -1 when the thread's scheduling cannot be read, and no real policy or priority has
// that value.
struct SchedulingOf {
  int policy = -1;
  int priority = -1;
};

SchedulingOf schedulingOf(pthread_t thread) {
  SchedulingOf out;
  sched_param param{};
  if (pthread_getschedparam(thread, &out.policy, &param) == 0) out.priority = param.sched_priority;
  return out;
}

}  // namespace

TEST(J58ISPThreadPriorityTest, AboveTheBaseIsRoundRobinAtTheDifferenceAndTheBaseIsTimeSharing) {
  // On a thread of its own, so the test's thread keeps its policy whatever happens.
  std::thread([] {
    // Returns 0 or an error number. Raising needs a right that the test may lack, so both outcomes
    // are accepted, but EPERM is the only error allowed.
    const int raised = J58ISPSetMachThreadPriority(pthread_self(), 47);
    if (raised == 0) {
      const auto now = schedulingOf(pthread_self());
      EXPECT_EQ(now.policy, SCHED_RR);
      // The round-robin priority is the distance above the thread's base, and the base sinks as
      // the nice value rises. At nice 5 the base is 5 lower, so the same 47 gives a priority 5
      // higher.
      EXPECT_EQ(now.priority, 47 - (kJ58ISPBasePriority - ::getpriority(PRIO_PROCESS, 0)));
    } else {
      EXPECT_EQ(raised, EPERM) << "only a missing right may keep the thread where it was";
    }
    // A niced process's base lies below the daemon's own by its nice value.
    const int base = kJ58ISPBasePriority - ::getpriority(PRIO_PROCESS, 0);
    // Going to the base needs no special right, so it must succeed whichever branch ran above.
    EXPECT_EQ(J58ISPSetMachThreadPriority(pthread_self(), base), 0);
    EXPECT_EQ(schedulingOf(pthread_self()).policy, SCHED_OTHER);
  }).join();
}

// The firmware's frame formats of the pixel formats a general-process request carries; any
// other pixel format has none.
TEST(J58ISPFirmwareSupportTest, EachPixelFormatHasItsFrameFormatAndAnyOtherNone) {
  namespace camera = platform::camera;
  // The frame format on the right is -1 for a pixel format that has none, including the code 0.
  const std::pair<std::uint32_t, std::int32_t> cases[] = {
      {camera::kPixelFormat420fCode, 0}, {camera::kPixelFormat420v, 0}, {camera::kPixelFormatYuvs, 1},
      {camera::kPixelFormatYuvf, 1},     {camera::kPixelFormatBgg4, 2}, {camera::kPixelFormatL008, 10},
      {camera::pixelFormatCode("BGRA"), -1}, {camera::kPixelFormatL016, -1}, {0, -1},
  };
  for (const auto& [pixel, frame] : cases) EXPECT_EQ(getFrameFormat(pixel), frame) << std::hex << pixel;
}

// A named port: a remote port's request reaches the local port's callout (on its queue once
// it has one) and its answer comes back; a taken or unknown name gives no valid port; the
// local port's going tells it and each connected remote, whose requests then fail.
TEST(J58ISPMessagePortTest, RequestsReachTheLocalPortUntilItGoesAndEveryoneIsTold) {
  // Declared ahead of the ports and so destroyed after them: the callouts write to it through
  // info, even while a port is going away.
  struct Seen {
    std::vector<std::string> told;
    std::string queue;
  } seen;
  // The callouts capture nothing and reach the test's state only through info. This one notes the
  // queue it runs on, or an empty label if there is none, and answers with the data plus the
  // request's id as a last byte.
  const auto echo = [](J58ISPCFLocalMessagePort*, std::int32_t id, const platform::Data& data, void* info) {
    auto* s = static_cast<Seen*>(info);
    const platform::dispatch::Queue* q = platform::dispatch::Queue::current();
    s->queue = q ? q->label() : "";
    platform::Data answer = data;
    answer.push_back(static_cast<std::uint8_t>(id));
    return answer;
  };
  const auto localGone = [](void*, void* info) { static_cast<Seen*>(info)->told.push_back("local"); };
  const auto remoteGone = [](void*, void* info) { static_cast<Seen*>(info)->told.push_back("remote"); };
  auto local = std::make_unique<J58ISPCFLocalMessagePort>("com.orvek.isp.test-port", echo, localGone, &seen);
  ASSERT_TRUE(local->isValid());
  // Asking twice gives the same source; a second one is not made.
  EXPECT_EQ(local->GetRunLoopSource(), local->GetRunLoopSource());
  // This second port is refused and destroyed at once, and that must not take the name from the
  // first: the remote port below still finds it.
  EXPECT_FALSE(J58ISPCFLocalMessagePort("com.orvek.isp.test-port", echo, nullptr, &seen).isValid()) << "the name is taken";
  J58ISPCFRemoteMessagePort nowhere("com.orvek.isp.no-port", nullptr);
  EXPECT_FALSE(nowhere.isValid());
  platform::Data reply{9};
  EXPECT_EQ(nowhere.SendRequest(1, {}, &reply), platform::ispdriver::kIOReturnNotReady);
  // A failed request leaves the caller's reply as it was.
  EXPECT_EQ(reply, platform::Data{9});

  J58ISPCFRemoteMessagePort remote("com.orvek.isp.test-port", remoteGone, &seen);
  ASSERT_TRUE(remote.isValid());
  // The request is synchronous: the answer is in reply when the call returns. Id 7 is appended to
  // {1, 2}.
  ASSERT_EQ(remote.SendRequest(7, platform::Data{1, 2}, &reply), 0u);
  EXPECT_EQ(reply, (platform::Data{1, 2, 7}));
  EXPECT_EQ(seen.queue, "") << "no queue yet: the sender's thread";
  local->SetDispatchQueue(platform::dispatch::Queue::serial("com.orvek.isp.test-port-queue"));
  // An empty request is valid; the answer then consists of the id alone.
  ASSERT_EQ(remote.SendRequest(8, platform::Data{}, &reply), 0u);
  EXPECT_EQ(reply, platform::Data{8});
  EXPECT_EQ(seen.queue, "com.orvek.isp.test-port-queue");

  local.reset();
  // Checked right after the reset, so both callouts must have run before the port's destruction
  // finished, the local one first.
  EXPECT_EQ(seen.told, (std::vector<std::string>{"local", "remote"}));
  EXPECT_FALSE(remote.isValid());
  // A fresh marker value, to show that the failing request does not touch it.
  reply = {5};
  EXPECT_EQ(remote.SendRequest(9, {}, &reply), platform::ispdriver::kIOReturnNotReady);
  EXPECT_EQ(reply, platform::Data{5});
  // The name is free again.
  EXPECT_TRUE(J58ISPCFLocalMessagePort("com.orvek.isp.test-port", echo, nullptr, &seen).isValid());
}

// What a thread was given reads back on the same scale: the base for time sharing, the
// raised priority for round robin; a null output is refused.
TEST(J58ISPThreadPriorityTest, AThreadsPriorityReadsBackAsItWasSet) {
  std::thread([] {
    // The same formula as the setter's test, so the expected value follows the nice value the
    // tests run under.
    const int base = kJ58ISPBasePriority - ::getpriority(PRIO_PROCESS, 0);
    int priority = -1;
    EXPECT_EQ(J58ISPGetMachThreadPriority(pthread_self(), nullptr), EINVAL);
    ASSERT_EQ(J58ISPGetMachThreadPriority(pthread_self(), &priority), 0);
    EXPECT_EQ(priority, base);
    // Without the right to raise the thread there is nothing to read back, and this part is passed
    // over.
    if (J58ISPSetMachThreadPriority(pthread_self(), base + 9) == 0) {
      ASSERT_EQ(J58ISPGetMachThreadPriority(pthread_self(), &priority), 0);
      EXPECT_EQ(priority, base + 9);
    }
  }).join();
}

// A receiver's thread computes 2 ms of each period, the period set by the stream's highest
// frame rate; the scheduler holds the thread to it (or refuses it for want of the right).
TEST(J58ISPThreadPriorityTest, TheTimeConstraintPolicyFollowsTheMaximumFrameRate) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t period;
  };
  // The edges of the steps: up to 60 frames a second, 0 included, the period is 15 ms, from 61 to
  // 120 it is 8 ms, and above that 4 ms.
  for (const Case c : {Case{0, 15}, Case{30, 15}, Case{60, 15}, Case{61, 8}, Case{120, 8}, Case{121, 4}, Case{240, 4}}) {
    EXPECT_EQ(J58ISPFrameReceiverTimeConstraintPeriod(c.rate), c.period) << c.rate;
  }
  std::thread([] {
    // Period, computation and constraint in milliseconds. The constraint of 16 is longer than the
    // period of 8, so the deadline read back below is 8 ms.
    const int rc = J58ISPSetTimeConstraintPolicy(8, 2, 16);
    if (rc != 0) {
      EXPECT_EQ(rc, EPERM) << "only a missing right may keep the thread where it was";
      return;
    }
    // Laid out as the first 48 bytes of the kernel's sched_attr, with no padding in between. The
    // order and widths of the fields must stay as they are, because the kernel fills them by
    // position.
    struct {
      std::uint32_t size, policy;
      std::uint64_t flags;
      std::int32_t nice;
      std::uint32_t priority;
      std::uint64_t runtime, deadline, period;
    } attributes{};
    // Process id 0 means the calling thread. The times come back in nanoseconds.
    ASSERT_EQ(::syscall(SYS_sched_getattr, 0, &attributes, sizeof(attributes), 0u), 0);
    EXPECT_EQ(attributes.policy, 6u) << "the deadline scheduler";
    EXPECT_EQ(attributes.runtime, 2000000u);
    EXPECT_EQ(attributes.deadline, 8000000u) << "within the period";
    EXPECT_EQ(attributes.period, 8000000u);
    // The thread can still start ordinary threads.
    bool ran = false;
    // Linux refuses to create a thread from a deadline thread unless its policy is set to reset on
    // fork, so this fails if that flag is left out. The join comes before ran is read.
    std::thread([&] { ran = true; }).join();
    EXPECT_TRUE(ran);
    int priority = -1;
    EXPECT_EQ(J58ISPGetMachThreadPriority(pthread_self(), &priority), 0);
    EXPECT_EQ(priority, -1) << "no priority of the scale to tell";
  }).join();
}

// Runs the failing case in a child process, because giving up the right cannot be undone for the
// test program. The child reports through its exit status, and its standard error goes through the
// pipe to the parent.
TEST(J58ISPThreadPriorityTest, AProcessThatMayNotRaiseItsThreadsSaysSoOnceAndRunsOn) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    // A limit of 0 forbids real-time priorities to an ordinary user, but root is not bound by it.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_RTPRIO, &none);
    // That is why root also changes to an unprivileged user. If that fails the child exits with
    // 77, which the parent turns into a skipped test.
    if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(77);  // this machine keeps the right
    // Both calls must report EPERM, yet the text checked at the end appears only once.
    const int first = J58ISPSetMachThreadPriority(pthread_self(), 47);
    const int second = J58ISPSetMachThreadPriority(pthread_self(), 47);
    const bool unchanged = schedulingOf(pthread_self()).policy == SCHED_OTHER;
    ::_exit(first == EPERM && second == EPERM && unchanged ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buffer[256];
  // The loop ends when no write end is left open. That is why the parent closes its own copy
  // first; with it open, read would wait forever after the child has gone.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so the child can never be stuck writing to a full
  // pipe.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "the right to raise threads cannot be dropped here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Compared as a whole, so a second message or any other output from the child fails the test.
  EXPECT_EQ(said, "J58ISPSetMachThreadPriority: priority 47 not set: Operation not permitted; the thread keeps its own\n");
}
