// The read stage locks the tiles of a filmed block onto the texture and recovers its cells.
#include "apps/Vazuda/decoder/ReadStage.h"

#include <gtest/gtest.h>

#include <vector>

#include "apps/Vazuda/decoder/PlaneKernels.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

namespace wrist_sim::pattern::read_stage {
namespace {

namespace decoder = vazuda::decoder;

struct Located {
  std::vector<uint8_t> signal;
  decoder::ReadingView view;
  decoder::BlockRecord record;
  Cells cells;
};

// The first block of a payload, filmed, projected and located in the frame's middle.
Located Locate(const RenderOptions& options) {
  Payload payload{};
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 29 + 7);
  const std::vector<Cells> blocks = EncodePayload(payload);
  PatternRenderer renderer(blocks, options);
  auto frame = renderer.Render(0);
  const int w = options.width / 2, h = options.height / 2;
  Located l{std::vector<uint8_t>(static_cast<size_t>(w) * h), {}, {}, blocks[0]};
  frame->lockBaseAddress();
  decoder::convertUV2SignalSpace_Hx16W_N64(frame->planeBaseAddress(1), frame->planeBytesPerRow(1), l.signal.data(), w,
                                           h, w / 16, decoder::PackWeights(19631, 29009), -62);
  frame->unlockBaseAddress();
  decoder::DetectStage stage;
  decoder::ReadStatistics stats;
  EXPECT_EQ(decoder::DetectBlock(stage, stats, l.signal.data() + (h / 2 - 64) * w + (w / 2 - 64), w, 1, l.record), 0);
  l.view = {l.signal.data(), w, h, w / 2, h / 2, w, 1};
  return l;
}

TEST(ReadStage, RecoversTheCellsOfAFilmedBlock) {
  const struct {
    const char* name;
    RenderOptions options;
    int tiles;
  } cases[] = {
      {"straight", {}, 81},
      {"turned 30", {.rotation = 30}, 60},
      {"larger", {.scale = 1.2}, 49},
      {"noisy", {.noise = 6}, 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Located l = Locate(c.options);
    ASSERT_EQ(l.record.word[decoder::kWordState], decoder::kBlockLocated);
    decoder::ReadStage read;
    ASSERT_TRUE(read.Begin(l.view, l.record));
    read.Scan();
    EXPECT_GE(read.DemodulatedTiles(), c.tiles);
    EXPECT_EQ(read.FixCount(), read.DemodulatedTiles());
    // The values as handed to the decoder: still scrambled, so they follow the screen's
    // cells one for one.
    decoder::BlockDecodeContext context;
    ASSERT_TRUE(context.Setup());
    decoder::CMCKeyChain keys;
    ASSERT_TRUE(keys.Add(decoder::BuiltinKey()));
    decoder::PayloadInfo info;
    decoder::ReadStage reader;
    ASSERT_TRUE(reader.ReadBlock(l.view, l.record, context, keys, info));
    EXPECT_EQ(info.attempts, 1);
    int agree = 0;
    for (int i = 0; i < decoder::kBlockCells; ++i) agree += (reader.Soft()[i] > 0) == (l.cells[i] > 0);
    EXPECT_GT(agree, 1000);
    EXPECT_EQ(context.Mode(), 10);
  }
}

TEST(ReadStage, TilesBeyondTheGridOrTheWindowAreNotRead) {
  const Located l = Locate({});
  decoder::ReadStage read;
  ASSERT_TRUE(read.Begin(l.view, l.record));
  for (auto [row, column] : {std::pair{5, 0}, {0, -5}, {-5, 4}, {4, 5}}) {
    EXPECT_EQ(read.ReadTile(row, column, decoder::ReadStage::kScan), 0) << row << " " << column;
  }
  EXPECT_EQ(read.DemodulatedTiles(), 0);
  EXPECT_EQ(read.ReadTile(4, -4, decoder::ReadStage::kScan), 1);
  // A window too small for a patch around its centre.
  decoder::ReadingView tiny = l.view;
  tiny.width = tiny.centreX + 10;
  ASSERT_TRUE(read.Begin(tiny, l.record));
  EXPECT_EQ(read.ReadTile(0, 0, decoder::ReadStage::kScan), 0);
}

// The texture alone, or a flat screen, holds no message: the first carries locked tiles
// and ends after the re-reads; the second locks nothing and is never handed on.
TEST(ReadStage, BlocksWithoutAMessageEndUndecoded) {
  decoder::BlockDecodeContext context;
  ASSERT_TRUE(context.Setup());
  decoder::CMCKeyChain keys;
  ASSERT_TRUE(keys.Add(decoder::BuiltinKey()));

  const Located bare = Locate({.amplitude = 0});
  ASSERT_EQ(bare.record.word[decoder::kWordState], decoder::kBlockLocated);
  decoder::ReadStage read;
  decoder::PayloadInfo info;
  EXPECT_FALSE(read.ReadBlock(bare.view, bare.record, context, keys, info));
  EXPECT_EQ(info.attempts, 3);  // the centre tiles, the whole block, then with the re-reads
  EXPECT_GT(read.DemodulatedTiles(), 81);  // the re-reads add their tiles

  Located flat = bare;
  std::fill(flat.signal.begin(), flat.signal.end(), 128);
  flat.view.pixels = flat.signal.data();
  info = {};
  EXPECT_FALSE(read.ReadBlock(flat.view, flat.record, context, keys, info));
  EXPECT_EQ(info.attempts, 0);
  EXPECT_EQ(read.DemodulatedTiles(), 0);
}

}  // namespace
}  // namespace wrist_sim::pattern::read_stage
