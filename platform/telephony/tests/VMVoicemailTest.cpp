#include <gtest/gtest.h>

#include <cmath>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMVoicemailStore.h"

using namespace platform::telephony;

TEST(VMVoicemailTest, AToneSurvivesAnAMRRoundTrip) {
  const auto tone = VMTone(440, 1.0);
  auto file = VMEncodeAMR(tone);
  ASSERT_TRUE(file.ok()) << file.error().description();
  EXPECT_EQ(std::string(file->begin(), file->begin() + 6), "#!AMR\n");
  EXPECT_NEAR(*VMAMRDuration(*file), 1.0, 0.05);
  auto samples = VMDecodeAMR(*file);
  ASSERT_TRUE(samples.ok()) << samples.error().description();
  EXPECT_NEAR(static_cast<double>(samples->size()), 8000, 400);
  // Still a tone: loud, where the encoder's silence would not be.
  double energy = 0;
  for (std::size_t i = 2000; i < 6000; ++i) energy += std::abs(static_cast<double>((*samples)[i]));
  EXPECT_GT(energy / 4000, 2000);
}

TEST(VMVoicemailTest, WhatIsNoAMRIsRefused) {
  auto file = *VMEncodeAMR(VMTone(440, 0.2));
  platform::Data cut(file.begin(), file.end() - 5);
  platform::Data badType = file;
  badType[6] = static_cast<std::uint8_t>(10 << 3);
  for (const platform::Data& bad : {platform::Data(), platform::Data(64, 0x55), cut, badType,
                                    platform::Data(file.begin(), file.begin() + 6)}) {
    EXPECT_FALSE(VMDecodeAMR(bad).ok());
    EXPECT_FALSE(VMAMRDuration(bad).ok());
  }
  EXPECT_EQ(*VMBase64Decode(VMBase64Encode(file)), file);
  for (const char* text : {"abc", "ab=c", "a*bc", "====" })
    EXPECT_FALSE(VMBase64Decode(text).ok()) << text;
}

TEST(VMVoicemailTest, AMessageIsStoredOnceWithItsAudio) {
  platform::testing::TemporaryDeviceRoot root("voicemail");
  auto store = VMVoicemailStore::open(root.path() / "Voicemail");
  ASSERT_TRUE(store.ok()) << store.error().description();
  VMVoicemail m;
  m.remoteUID = "vm-1";
  m.sender = "+15550100142";
  m.transcript = "call me back";
  const auto audio = *VMEncodeAMR(VMTone(440, 0.5));
  EXPECT_TRUE(*(*store)->addMessage(m, audio));
  EXPECT_FALSE(*(*store)->addMessage(m, audio));
  m.remoteUID = "../escape";
  EXPECT_FALSE((*store)->addMessage(m, audio).ok());
  m.remoteUID = "vm-2";
  EXPECT_FALSE((*store)->addMessage(m, platform::Data(10, 1)).ok());
  // Framed as AMR-NB, but bits that do not decode.
  platform::Data framed{'#', '!', 'A', 'M', 'R', '\n', 0x3c};
  framed.resize(framed.size() + 31, 0);
  ASSERT_TRUE(VMAMRDuration(framed).ok());
  if (!VMDecodeAMR(framed).ok()) {
    EXPECT_FALSE((*store)->addMessage(m, framed).ok());
  }
  auto messages = (*store)->messages();
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_NEAR((*messages)[0].duration, 0.5, 0.05);
  EXPECT_EQ(*platform::files::readFile((*messages)[0].audioPath), audio);
  EXPECT_FALSE(platform::files::fileExists(root.path() / "Voicemail" / "vm-2.amr"));
}
