/*
 * Fills the gallery collections with default faces. Registration pairs each collection identifier
 * with a builder, wraps both in a curator and hands that to the coordinator, which calls it when a
 * store of the collection is first checked out. The curator then replaces the store's whole
 * content if its setup is unfinished, it is empty or its build version is outdated, and otherwise
 * leaves it alone. The builders describe faces as a style, some options and a table of
 * complication candidates per slot, which the helpers turn into faces.
 */
#include "daemons/watch-faces/curators/ZTKDCompanionGalleryFacesCurator.h"

#include <algorithm>
#include <set>

#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

using namespace platform::watchface;
auto& curatorLog() { return ZTKLoggingObjectForDomain(3); }

// The library's eight standard face colours, and the Stopdial palette.
const std::vector<std::int64_t> kStandardColors = {32, 19, 20, 17, 21, 1, 9, 6};
// Eight entries, one for each pass of colorRun.
const std::vector<std::int64_t> kStopdialPalette = {1, 4, 2, 3, 6, 8, 5, 0};

// What the library's stand-in offers of the options whose count the faces follow.
constexpr std::int64_t kKorvaneAnalogStyles = 4;
constexpr std::int64_t kKorvaneDigitalStyles = 3;
constexpr std::int64_t kDayreelThemes = 3;
constexpr std::int64_t kPrismaticStyles = 4;

// Options are written as {mode, option}, while selectOption takes the option first. Options not
// listed keep the style's default. The style must be one that has a default face, since the result
// is dereferenced at once.
ZTKFace faceOf(std::int64_t style, const std::vector<std::pair<std::int64_t, std::int64_t>>& options = {},
               const ZTKDComplicationsTable& table = {}) {
  ZTKFace face = *ZTKFace::defaultFaceOfStyle(style);
  for (const auto& [mode, option] : options) face.selectOption(option, mode);
  ZTKDCompanionGalleryFacesCurator::setComplications(table, face);
  return face;
}

// A face per colour: the standard (or given) colours in order, never one twice.
std::vector<ZTKFace> colorRun(std::int64_t style, const ZTKDComplicationsTable& table, const std::vector<std::int64_t>& colors,
                              std::optional<std::int64_t> firstColor = std::nullopt) {
  std::vector<ZTKFace> faces;
  std::vector<std::int64_t> remaining = colors;
  // At most eight faces, and fewer when the colours run out. A firstColor uses up pass 0 without
  // taking from the list, so only seven listed colours follow: with 200 and the standard colours
  // the run is 200, 32, 19, 20, 17, 21, 1, 9, and 6 is left out.
  for (int pass = 0; pass < 8; ++pass) {
    ZTKFace face = faceOf(style, {}, table);
    if (pass == 0 && firstColor) {
      face.selectOption(*firstColor, kZTKEditModeColor);
      faces.push_back(face);
      continue;
    }
    if (remaining.empty()) continue;
    face.selectOption(remaining.front(), kZTKEditModeColor);
    remaining.erase(remaining.begin());
    faces.push_back(face);
  }
  return faces;
}

// Four faces that differ only in density, from option 3 down to 0; this is also their order in the
// store.
std::vector<ZTKFace> densities(std::int64_t style, const ZTKDComplicationsTable& table) {
  std::vector<ZTKFace> faces;
  for (std::int64_t d : {3, 2, 1, 0}) faces.push_back(faceOf(style, {{kZTKEditModeDensity, d}}, table));
  return faces;
}

// Each slot lists complication types in order of preference. These three tables serve both the
// collection of their own style and the three-face collection at the top of the builder table.
const ZTKDComplicationsTable kAgendaface = {{kZTKSlotTopLeft, {29}}, {kZTKSlotTopRight, {1}}};
const ZTKDComplicationsTable kPrismatic = {{kZTKSlotTopLeft, {19}}, {kZTKSlotTopRight, {15}}, {kZTKSlotBottomCenter, {1}}};
const ZTKDComplicationsTable kEndless = {{kZTKSlotTopRight, {1}}, {kZTKSlotBottom, {0}}};

}  // namespace

// Gives each slot the first of its candidates that no earlier slot has taken, so one call never
// places a type twice. Slots are visited in the order of ZTKComplicationSlots, not of the table,
// and that order decides who wins a shared candidate: with {15} in an earlier slot and {15, 5, 7}
// in a later one, the later slot gets 5. A slot that is not in the table, or whose candidates are
// all taken, keeps what the face had.
void ZTKDCompanionGalleryFacesCurator::setComplications(const ZTKDComplicationsTable& table, ZTKFace& face) {
  std::set<std::int64_t> used;
  for (const std::string& slot : ZTKComplicationSlots()) {
    auto entry = table.find(slot);
    if (entry == table.end()) continue;
    for (std::int64_t type : entry->second) {
      if (used.count(type)) continue;
      face.setComplication(ZTKComplication{type, "", false}, slot);
      used.insert(type);
      break;
    }
  }
}

void ZTKDCompanionGalleryFacesCurator::curateCollectionStore(const std::shared_ptr<ZTKDCollectionStore>& store,
                                                             std::function<void()> completion) {
  // A rebuild discards everything in the store, and the new faces get random UUIDs, so no face
  // keeps its identity across it.
  if (!store->isInitialSetupComplete() || store->isEmpty() || store->isBuildVersionOutdated()) {
    curatorLog().log("curating %{public}@ with its default faces", store->description());
    for (const Uuid& uuid : store->orderedUUIDs()) store->removeFace(uuid);
    for (const ZTKFace& face : defaultFacesForStore(*store)) store->addFace(face, Uuid::random());
    // Both marks are set after the faces are in, so that neither vouches for a store that is only
    // partly filled.
    store->setBuildVersion(ZTKBuildVersion());
    store->markInitialSetupComplete();
  }
  // Called on the untouched path too: the coordinator keeps the store's check-outs waiting until
  // it comes.
  completion();
}

std::vector<std::shared_ptr<ZTKDCompanionGalleryFacesCurator>> ZTKDRegisterGalleryCurators(
    const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator) {
  using Store = const ZTKDCollectionStore&;
  using Faces = std::vector<ZTKFace>;
  // The builders run at curation, not here. They capture nothing and use only constants that
  // outlive this function, so the curators can keep them.
  const std::vector<std::pair<const char*, ZTKDCompanionGalleryFacesCurator::Builder>> table = {
      // This stand-in's devices are of no collection with faces of their own: the three
      // faces every device gets.
      {ZTKCollectionIdentifierFreshsetFaces,
       [](Store) { return Faces{faceOf(21, {}, kAgendaface), faceOf(23, {}, kPrismatic), faceOf(25, {}, kEndless)}; }},
      {ZTKCollectionIdentifierKorvaneAnalogFaces,
       [](Store) {
         Faces faces;
         // Style values count down from 3; more styles than that would give none below 0.
         for (std::int64_t i = 0; i < std::min<std::int64_t>(kKorvaneAnalogStyles, 4); ++i) {
           faces.push_back(faceOf(19, {{kZTKEditModeColor, 1}, {kZTKEditModeCharacter, 3 - i}},
                                  {{kZTKSlotTopLeft, {7}}, {kZTKSlotTopRight, {1}}}));
         }
         return faces;
       }},
      {ZTKCollectionIdentifierKorvaneDigitalFaces,
       [](Store) {
         Faces faces;
         for (std::int64_t i = 0; i < kKorvaneDigitalStyles; ++i) {
           // Character options 3, 4 and 5. Slot 1 takes 7, so slot 2 gets its first choice, 22.
           faces.push_back(faceOf(20, {{kZTKEditModeCharacter, 3 + i}}, {{kZTKSlot1, {7}}, {kZTKSlot2, {22, 15}}}));
         }
         return faces;
       }},
      {ZTKCollectionIdentifierPalloxFaces,
       [](Store) {
         Faces faces;
         // The list gives the order in the gallery, which is not numeric.
         for (std::int64_t style : {3, 1, 2, 0}) {
           faces.push_back(faceOf(14, {{kZTKEditModeDensity, 3}, {kZTKEditModeColor, 7}, {kZTKEditModeCharacter, style}},
                                  {{kZTKSlotTop, {11}}, {kZTKSlotBottom, {1}}}));
         }
         return faces;
       }},
      {ZTKCollectionIdentifierRanvikFaces,
       [](Store) {
         return densities(24, {{kZTKSlotTopLeft, {24}}, {kZTKSlotTopRight, {25, 23}}, {kZTKSlotBottomCenter, {10, 12}}});
       }},
      {ZTKCollectionIdentifierExertionFaces,
       [](Store) {
         const ZTKDComplicationsTable t = {
             {kZTKSlotTopLeft, {22, 19}}, {kZTKSlotTopRight, {18}}, {kZTKSlotBottomCenter, {15}}};
         // Two faces of style 16 at different densities and one of style 17 share the same
         // complications.
         return Faces{faceOf(16, {{kZTKEditModeDensity, 1}}, t), faceOf(16, {{kZTKEditModeDensity, 3}}, t), faceOf(17, {}, t)};
       }},
      {ZTKCollectionIdentifierFigaretFaces,
       [](Store) {
         const ZTKDComplicationsTable t = {
             {kZTKSlotTopLeft, {1}}, {kZTKSlotTopRight, {10, 5, 2}}, {kZTKSlotBottomCenter, {8, 12}}};
         return Faces{faceOf(10, {{kZTKEditModeStyle, 0}}, t), faceOf(10, {{kZTKEditModeStyle, 1}}, t)};
       }},
      {ZTKCollectionIdentifierDigitfaceFaces,
       [](Store) {
         Faces faces;
         // The first style only for numerals of the Arabic number system, which this stand-in's locale is not.
         for (std::int64_t style : {0, 4, 3, 6, 1, 5, 2}) {
           // No table is passed, so the complications stay those of the style's default face.
           faces.push_back(faceOf(18, {{kZTKEditModeColor, 19}, {kZTKEditModeCharacter, style}}));
         }
         return faces;
       }},
      {ZTKCollectionIdentifierToolfaceFaces,
       [](Store) {
         Faces faces = densities(0, {{kZTKSlotTopLeft, {7}}, {kZTKSlotTopRight, {19}}, {kZTKSlotBottomCenter, {17, 12}}});
         // Set directly, after setComplications has run, so the date slot takes no part in its
         // check for types used twice.
         for (auto& face : faces) face.setComplication(ZTKComplication{4, "", false}, kZTKSlotDate);
         return faces;
       }},
      {ZTKCollectionIdentifierTileworkFaces,
       [](Store) {
         // The separate first colour, 200, comes ahead of the standard ones and pushes the last of
         // them, 6, out of the run.
         return colorRun(4,
                         {{kZTKSlotTopLeft, {1}}, {kZTKSlotCenter, {10, 12}}, {kZTKSlotBottomLeft, {19}},
                          {kZTKSlotBottomCenter, {7}}, {kZTKSlotBottomRight, {15}}},
                         kStandardColors, 200);
       }},
      {ZTKCollectionIdentifierPlainfaceFaces,
       [](Store) {
         Faces faces = densities(1, {{kZTKSlotTopLeft, {7}}, {kZTKSlotTopRight, {19}}});
         for (auto& face : faces) face.setComplication(ZTKComplication{0, "", false}, kZTKSlotDate);
         return faces;
       }},
      {ZTKCollectionIdentifierDriftfaceFaces,
       [](Store) {
         Faces faces;
         for (std::int64_t theme : {1, 2, 0}) {
           // 15 is a candidate for both slots, but the top right one prefers 10, so the faces get
           // 10 and 15 whichever slot is visited first.
           ZTKFace face = faceOf(6, {{kZTKEditModeStyle, theme}}, {{kZTKSlotTopRight, {10, 15}}, {kZTKSlotBottom, {15, 5, 7}}});
           face.setComplication(ZTKComplication{4, "", false}, kZTKSlotDate);
           faces.push_back(face);
         }
         return faces;
       }},
      {ZTKCollectionIdentifierOrreryFaces, [](Store) { return Faces{faceOf(9)}; }},
      {ZTKCollectionIdentifierTintfaceFaces,
       [](Store) {
         // No first colour here, so all eight standard colours are used, one face each.
         return colorRun(3,
                         {{kZTKSlotTopLeft, {22, 23}}, {kZTKSlotTopRight, {7}}, {kZTKSlotBottomLeft, {17, 2}},
                          {kZTKSlotBottomRight, {18}}},
                         kStandardColors);
       }},
      {ZTKCollectionIdentifierSunpathFaces, [](Store) { return Faces{faceOf(8)}; }},
      {ZTKCollectionIdentifierDayreelFaces,
       [](Store) {
         Faces faces;
         for (std::int64_t i = 0; i < kDayreelThemes; ++i) {
           faces.push_back(faceOf(7, {{kZTKEditModeStyle, i}}, {{kZTKSlotTopRight, {1}}, {kZTKSlotBottom, {10, 18}}}));
         }
         return faces;
       }},
      {ZTKCollectionIdentifierStopdialFaces,
       [](Store) {
         // Takes its own palette instead of the standard colours; 0 is an ordinary option in it
         // and gives the eighth face.
         return colorRun(2, {{kZTKSlotTopLeft, {22, 15}}, {kZTKSlotBottomLeft, {19}}, {kZTKSlotBottomRight, {7}}},
                         kStopdialPalette);
       }},
      {ZTKCollectionIdentifierBigfaceFaces, [](Store) { return colorRun(12, {}, kStandardColors); }},
      {ZTKCollectionIdentifierPrismaticFaces,
       [](Store) {
         Faces faces;
         for (std::int64_t i = 0; i < kPrismaticStyles; ++i) {
           // The style option stays at 0 and the content option runs from 0 to 3, giving four
           // faces with the same complications.
           faces.push_back(faceOf(23, {{kZTKEditModeStyle, 0}, {kZTKEditModeContent, i}}, kPrismatic));
         }
         return faces;
       }},
      {ZTKCollectionIdentifierAgendafaceFaces, [](Store) { return Faces{faceOf(21, {}, kAgendaface)}; }},
      {ZTKCollectionIdentifierEndlessFaces, [](Store) { return Faces{faceOf(25, {}, kEndless)}; }},
  };
  std::vector<std::shared_ptr<ZTKDCompanionGalleryFacesCurator>> curators;
  for (const auto& [identifier, builder] : table) {
    auto curator = std::make_shared<ZTKDCompanionGalleryFacesCurator>(identifier, builder);
    // registerCurator only posts to the coordinator queue. A check-out made later from the same
    // thread is queued behind it and so finds the curator.
    coordinator->registerCurator(curator, identifier);
    curators.push_back(curator);
  }
  return curators;
}

}  // namespace hostrand
