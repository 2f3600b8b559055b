/*
 * Archives complication sample data and templates and reads them back: good data must return
 * equal, while an unknown family, a nested field or an archive of the other class must fail. The
 * bad cases are built and archived by the same classes that then refuse them, so it is the reading
 * side that is tested.
 */
#include <gtest/gtest.h>

#include "platform/watchface/ZTKComplication.h"

namespace {

namespace wf = platform::watchface;
using platform::Value;

TEST(ComplicationTest, SampleDataTravelsWholeAndOnlyKnownFamiliesAndPlainFieldsAreTaken) {
  wf::ZTKComplicationSampleData data;
  data.setTemplate(std::make_shared<wf::HVKComplicationTemplate>("SimpleText", platform::Dictionary{{"text", Value("Tide")}}), 0);
  data.setTemplate(std::make_shared<wf::HVKComplicationTemplate>("Gauge", platform::Dictionary{{"fill", Value(0.5)}}), 8);
  auto back = wf::ZTKComplicationSampleData::fromArchive(*data.archived());
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(back.value()->supportedFamilies(), (std::vector<std::int64_t>{0, 8}));
  EXPECT_EQ(*back.value()->templateForFamily(8), *data.templateForFamily(8));
  EXPECT_EQ(back.value()->description(), "small-square:SimpleText{text=Tide},corner:Gauge{fill=0.5}");

  // A family no build names never comes out of an archive (it would become a folder name).
  wf::ZTKComplicationSampleData unknown;
  unknown.setTemplate(std::make_shared<wf::HVKComplicationTemplate>("SimpleText", platform::Dictionary{}), 999);
  EXPECT_FALSE(wf::ZTKComplicationSampleData::fromArchive(*unknown.archived()).ok());
  EXPECT_FALSE(wf::HVKStringForComplicationFamily(-1));
  // 5 lies between the families 0 and 8 used above and still has no name, so a plain range check
  // would not do.
  EXPECT_FALSE(wf::HVKStringForComplicationFamily(5));

  // Fields are text or numbers only, and a template is no sample data.
  wf::HVKComplicationTemplate nested("SimpleText", platform::Dictionary{{"text", Value(platform::Array{Value(1)})}});
  EXPECT_FALSE(wf::HVKComplicationTemplate::fromArchive(*nested.archived()).ok());
  wf::HVKComplicationTemplate plain("SimpleText", platform::Dictionary{{"text", Value("x")}});
  EXPECT_FALSE(wf::ZTKComplicationSampleData::fromArchive(*plain.archived()).ok());
  // The same template was refused as sample data just before, so that failure came from its kind
  // and not from unreadable bytes.
  EXPECT_TRUE(wf::HVKComplicationTemplate::fromArchive(*plain.archived()).ok());
}

}  // namespace
