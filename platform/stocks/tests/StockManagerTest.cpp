/*
 * Checks how the stock list and its preferences travel between memory and the group file. Tests
 * write the file directly, as another process would, then load, sync or save through a
 * StockManager or StocksPreferences and compare both sides. The recurring rule is that neither a
 * reload nor a damaged file may cost data that was already held.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"

namespace platform::stocks {
namespace {

// The root is declared before the path so that the temporary device root is in place when
// groupFilePath() is asked.
class StockManagerTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root;
  std::filesystem::path file = StocksPreferences::groupFilePath();

  // Writes the file without going through a manager, so a manager already open learns of the
  // change only when it syncs.
  void writeList(std::initializer_list<std::pair<const char*, const char*>> stocks) {
    Array list;
    for (const auto& [symbol, name] : stocks) list.emplace_back(Dictionary{{"symbol", Value(symbol)}, {"listName", Value(name)}});
    Dictionary top{{kStocksListKey, Value(std::move(list))}};
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(files::writeAtomically(file, *plist::encode(Value(top), plist::Format::Xml), files::DataProtection::None));
  }
  // Decodes the file afresh and unwraps each step unchecked, so call it only when a readable list
  // has been written.
  std::vector<std::string> symbolsOnDisk() {
    std::vector<std::string> out;
    auto value = plist::decode(*files::readFile(file));
    for (const auto& e : *value->asDictionary()->get(kStocksListKey).asArray()) {
      out.push_back(e.asDictionary()->get("symbol").stringValue());
    }
    return out;
  }
};

TEST_F(StockManagerTest, KeepsOneObjectPerSymbolAcrossSyncs) {
  writeList({{"KVLT", "Kavalt"}, {"BRVN", "Brevon"}});
  StockManager manager(file);
  ASSERT_EQ(manager.stocksList().size(), 2u);
  auto kavalt = manager.stocksList()[0];
  EXPECT_EQ(kavalt->listName(), "Kavalt");
  writeList({{"TSLR", "Tessaly"}, {"KVLT", "Kavalt"}});
  manager.syncFromDisk();
  ASSERT_EQ(manager.stocksList().size(), 2u);
  // This compares pointers, not symbols: KVLT moved from index 0 to 1 and must still be the object
  // that others may hold.
  EXPECT_EQ(manager.stocksList()[1], kavalt);
  EXPECT_EQ(manager.stockWithSymbol("BRVN"), nullptr);
}

TEST_F(StockManagerTest, SavesWholeAndLeavesTransientStocksOut) {
  writeList({{"KVLT", "Kavalt"}});
  StockManager manager(file);
  auto added = manager.stockForSymbol("UMBR");
  added->transient = true;
  manager.addStock(added);
  manager.addStock(manager.stockForSymbol("NRRW"));
  // The list was KVLT, UMBR, NRRW and becomes NRRW, KVLT, UMBR. The save leaves out the transient
  // UMBR but keeps the new order, and the purge then takes UMBR from memory too, leaving two.
  manager.moveStock(2, 0);
  ASSERT_TRUE(manager.saveListChanges());
  EXPECT_EQ(symbolsOnDisk(), (std::vector<std::string>{"NRRW", "KVLT"}));
  manager.purgeTransientData();
  EXPECT_EQ(manager.stocksList().size(), 2u);
}

TEST_F(StockManagerTest, ADamagedFileIsSetAsideWithAnErrorNotTakenAsEmpty) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "<plist>this is not a list";
  StockManager manager(file);
  // The load must report the damage, because an empty list on its own would look like a user
  // without stocks.
  ASSERT_TRUE(manager.loadError().has_value());
  EXPECT_NE(manager.loadError()->description().find("set aside"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
  EXPECT_TRUE(manager.stocksList().empty());
  // The damaged bytes are kept; the next save writes a sound file.
  manager.addStock(manager.stockForSymbol("KVLT"));
  ASSERT_TRUE(manager.saveListChanges());
  EXPECT_EQ(symbolsOnDisk(), (std::vector<std::string>{"KVLT"}));
}

// Another process's write of one key reaches the memory copy; a file that cannot be read
// then leaves the copy as it was.
TEST_F(StockManagerTest, OneKeyReloadedFromTheFileKeepsTheRestAndSurvivesADamagedFile) {
  writeList({{"KVLT", "Kavalt"}});
  // Two objects on one file stand for two processes, each with its own memory copy.
  StocksPreferences mine(file), theirs(file);
  ASSERT_TRUE(mine.load());
  ASSERT_TRUE(theirs.load());
  // This key is never synchronized, so it exists only in this copy and would be lost if the reload
  // replaced everything.
  mine.setObject("unsaved", Value(std::string("kept")));
  theirs.setObject(kRowDataTypeKey, Value(std::int64_t{2}));
  ASSERT_TRUE(theirs.synchronize());
  ASSERT_TRUE(mine.reloadObject(kRowDataTypeKey));
  EXPECT_EQ(mine.objectForKey(kRowDataTypeKey).int64Value(-1), 2);
  EXPECT_EQ(mine.objectForKey("unsaved").stringValue(), "kept");
  theirs.removeObject(kRowDataTypeKey);
  ASSERT_TRUE(theirs.synchronize());
  ASSERT_TRUE(mine.reloadObject(kRowDataTypeKey));
  // A key removed from the file is a successful reload that clears the value, unlike the
  // unreadable file below.
  EXPECT_TRUE(mine.objectForKey(kRowDataTypeKey).isNull());

  // The value 0 differs from the fallback -1, so the checks below can tell a kept value from a
  // lost one.
  mine.setObject(kRowDataTypeKey, Value(std::int64_t{0}));
  std::ofstream(file) << "<plist>this is not a list";
  EXPECT_FALSE(mine.reloadObject(kRowDataTypeKey));
  EXPECT_EQ(mine.objectForKey(kRowDataTypeKey).int64Value(-1), 0);
  // A missing file counts as unreadable too, not as one without the key.
  std::filesystem::remove(file);
  EXPECT_FALSE(mine.reloadObject(kRowDataTypeKey));
  EXPECT_EQ(mine.objectForKey(kRowDataTypeKey).int64Value(-1), 0);
}

TEST_F(StockManagerTest, EntriesWithoutAValidSymbolAreSkipped) {
  writeList({{"KVLT", "Kavalt"}, {"", "empty"}, {"../x", "path"}, {"KVLT", "again"}});
  StockManager manager(file);
  // The empty symbol, the path-like one and the repeated KVLT all drop out, leaving one entry.
  ASSERT_EQ(manager.stocksList().size(), 1u);
  EXPECT_EQ(manager.stocksList()[0]->symbol(), "KVLT");
}

}  // namespace
}  // namespace platform::stocks
