// The remote camera's wire records: their bytes, their reading rules, declared defaults,
// names, equality, hash and merge.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "daemons/companion-camera/records/ZCRecords.h"

namespace companioncamera {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t K = 2654435761u;

TEST(ZCRecordsTest, RecordsEncodeToThePublishedBytes) {
  struct Case {
    const char* name;
    std::shared_ptr<ZCRecord> record;
    Bytes bytes;
  };
  auto state = std::make_shared<ZCCameraStateChangedRequest>();
  state->setCapturing(true);  // set out of field order: the bytes go by field number
  state->setFlashMode(1);
  auto open = std::make_shared<ZCCameraOpenStateChangeRequest>();
  open->setOpenState(ZCOpenStateOpen);
  auto zoomOnly = std::make_shared<ZCCameraStateChangedRequest>();
  zoomOnly->setZoomAmount(1.0f);
  open->setInternalState(zoomOnly);
  auto endBurst = std::make_shared<ZCEndBurstCaptureResponse>();
  endBurst->setSuccess(false);
  endBurst->setNumberOfPhotos(12);
  auto mode = std::make_shared<ZCSetCaptureModeResponse>();
  mode->setCaptureMode(1);
  mode->setSuccess(true);
  auto openRequest = std::make_shared<ZCOpenCameraRequest>();
  openRequest->addSupportedCaptureModes(ZCCaptureModePhoto);
  openRequest->addSupportedCaptureModes(ZCCaptureModeVideo);
  auto focus = std::make_shared<ZCSetFocusPointRequest>();
  focus->addPoint(0.5f);
  focus->addPoint(0.25f);
  auto zoom = std::make_shared<ZCSetZoomRequest>();
  zoom->setZoomAmount(2.0f);
  auto orientation = std::make_shared<ZCCameraStateChangedRequest>();
  orientation->setOrientation(-1);
  const Case cases[] = {
      {"empty state", std::make_shared<ZCCameraStateChangedRequest>(), {}},
      {"flash and capturing", state, {0x28, 0x01, 0x78, 0x01}},
      {"open with nested zoom", open, {0x08, 0x00, 0x12, 0x05, 0x1D, 0x00, 0x00, 0x80, 0x3F}},
      {"end burst", endBurst, {0x08, 0x00, 0x10, 0x0C}},
      {"capture mode answer", mode, {0x08, 0x01, 0x10, 0x01}},
      {"open request, unpacked", openRequest, {0x08, 0x00, 0x08, 0x01}},
      {"focus, packed", focus, {0x0A, 0x08, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E}},
      {"zoom", zoom, {0x0D, 0x00, 0x00, 0x00, 0x40}},
      {"orientation -1", orientation, {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"no fields", std::make_shared<ZCStopCaptureRequest>(), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.record->data(), c.bytes) << c.name;
    auto back = ZCRecordFromData(*c.record, c.bytes);
    ASSERT_NE(back, nullptr) << c.name;
    EXPECT_TRUE(back->isEqual(*c.record)) << c.name;
  }
  EXPECT_EQ(ZCRecordFromData<ZCCameraStateChangedRequest>(orientation->data())->orientation(), -1);
}

TEST(ZCRecordsTest, ReadingTakesBothListFormsSkipsUnknownFieldsAndFailsOnCutValues) {
  auto packed = ZCRecordFromData<ZCOpenCameraRequest>(Bytes{0x0A, 0x02, 0x00, 0x01});
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(packed->supportedCaptureModesCount(), 2u);
  auto mixed = ZCRecordFromData<ZCOpenCameraRequest>(Bytes{0x08, 0x01, 0x0A, 0x01, 0x03});
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->supportedCaptureModesAtIndex(0), ZCCaptureModeVideo);
  EXPECT_EQ(mixed->supportedCaptureModesAtIndex(1), ZCCaptureModeSquare);
  EXPECT_THROW((void)mixed->supportedCaptureModesAtIndex(2), std::out_of_range);
  auto unpackedFocus = ZCRecordFromData<ZCSetFocusPointRequest>(Bytes{0x0D, 0, 0, 0, 0x3F, 0x0D, 0, 0, 0x80, 0x3E});
  ASSERT_NE(unpackedFocus, nullptr);
  EXPECT_EQ(unpackedFocus->pointsCount(), 2u);
  EXPECT_FLOAT_EQ(unpackedFocus->pointAtIndex(1), 0.25f);
  // Field 2 and fields above 18 are skipped.
  auto skipped = ZCRecordFromData<ZCCameraStateChangedRequest>(Bytes{0x10, 0x05, 0x98, 0x01, 0x07, 0x28, 0x02});
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->flashMode(), 2);
  // Cut off inside a value.
  EXPECT_EQ(ZCRecordFromData<ZCSetFocusPointRequest>(Bytes{0x0A, 0x03, 0x00, 0x00, 0x00}), nullptr);
  EXPECT_EQ(ZCRecordFromData<ZCCameraStateChangedRequest>(Bytes{0x1D, 0x00, 0x00}), nullptr);
  EXPECT_EQ(ZCRecordFromData<ZCCameraStateChangedRequest>(Bytes{0x81, 0x01, 0x00}), nullptr);
  EXPECT_EQ(ZCRecordFromData<ZCPressShutterRequest>(Bytes{0x08}), nullptr);
}

TEST(ZCRecordsTest, AbsentFieldsGiveTheirDeclaredDefaults) {
  const Bytes empty;
  EXPECT_TRUE(ZCRecordFromData<ZCPressShutterResponse>(empty)->success());
  EXPECT_FALSE(ZCRecordFromData<ZCPressShutterResponse>(empty)->hasSuccess());
  EXPECT_TRUE(ZCRecordFromData<ZCBeginBurstCaptureResponse>(empty)->success());
  EXPECT_TRUE(ZCRecordFromData<ZCEndBurstCaptureResponse>(empty)->success());
  EXPECT_FALSE(ZCRecordFromData<ZCStartCaptureResponse>(empty)->success());
  EXPECT_FALSE(ZCRecordFromData<ZCStopCaptureResponse>(empty)->success());
  EXPECT_FALSE(ZCRecordFromData<ZCSetCaptureModeResponse>(empty)->success());
  auto open = ZCRecordFromData<ZCOpenCameraResponse>(empty);
  EXPECT_EQ(open->openState(), ZCOpenStateClosed);
  EXPECT_FALSE(open->hasOpenState());
  EXPECT_TRUE(open->dictionaryRepresentation().empty());
  open->setOpenState(ZCOpenStateOpen);
  EXPECT_EQ(open->dictionaryRepresentation().get("openState").stringValue(), "Open");
  EXPECT_EQ(ZCRecordFromData<ZCCameraOpenStateChangeRequest>(empty)->openState(), ZCOpenStateClosed);
  EXPECT_EQ(open->StringAsOpenState("Ajar"), ZCOpenStateOpen);
}

TEST(ZCRecordsTest, DictionaryFormsNameValuesAndKeepTheFocusKey) {
  ZCCameraStateChangedRequest state;
  state.setCaptureMode(2);
  EXPECT_EQ(state.dictionaryRepresentation().get("captureMode").stringValue(), "(unknown: 2)");
  EXPECT_EQ(ZCRecordFromData<ZCCameraStateChangedRequest>(state.data())->captureMode(), 2);
  ZCSetFocusPointRequest focus;
  EXPECT_TRUE(focus.data().empty());
  ASSERT_NE(focus.dictionaryRepresentation().find("point"), nullptr);
  EXPECT_TRUE(ZCOpenCameraRequest().dictionaryRepresentation().empty());
}

TEST(ZCRecordsTest, EqualityHashAndMergeFollowPresence) {
  ZCCameraStateChangedRequest off, absent;
  off.setFlashMode(0);
  EXPECT_FALSE(off.isEqual(absent));
  ZCCameraStateChangedRequest nanA, nanB;
  nanA.setZoomAmount(std::nanf(""));
  nanB.setZoomAmount(std::nanf(""));
  EXPECT_FALSE(nanA.isEqual(nanB));
  EXPECT_TRUE(ZCStopCaptureRequest().isEqual(ZCStopCaptureRequest()));
  EXPECT_EQ(ZCBeginBurstCaptureRequest().hash(), 0u);

  struct HashCase {
    std::optional<bool> isVideo;
    std::optional<double> duration;
    std::uint64_t hash;
  };
  for (const auto& c : {HashCase{true, std::nullopt, K}, HashCase{std::nullopt, 2.0, 2 * K},
                        HashCase{std::nullopt, 2.25, 2 * K + (1ull << 62)}, HashCase{std::nullopt, 2.75, 3 * K}}) {
    ZCUpdateThumbnailRequest thumbnail;
    if (c.isVideo) thumbnail.setIsVideo(*c.isVideo);
    if (c.duration) thumbnail.setCaptureDuration(*c.duration);
    EXPECT_EQ(thumbnail.hash(), c.hash) << c.duration.value_or(-1);
  }

  ZCCameraOpenStateChangeRequest into, from;
  from.setInternalState(std::make_shared<ZCCameraStateChangedRequest>());
  into.mergeFrom(from);
  EXPECT_EQ(into.internalState(), from.internalState()) << "adopted, not copied";
  ZCCameraStateChangedRequest list, emptyList;
  list.addSupportedCaptureModes(ZCCaptureModeVideo);
  emptyList.copyTo(list);
  EXPECT_EQ(list.supportedCaptureModesCount(), 1u);
}

}  // namespace
}  // namespace companioncamera
