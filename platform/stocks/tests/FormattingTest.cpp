/*
 * Checks the price texts the stocks code shows and the symbols it accepts from URLs. Numbers go in
 * as decimal strings and come out as strings, so several cases sit on exact ties or on malformed
 * input, where a detour through binary floating point or a lenient parser would show.
 */
#include <gtest/gtest.h>

#include "platform/stocks/Formatting.h"
#include "platform/stocks/Stock.h"
#include "platform/stocks/StocksListTableViewCell.h"

namespace platform::stocks {
namespace {

// Expected values computed with Python's decimal on the same texts:
//   (Decimal(change) / (Decimal(price) - Decimal(change)) * 100).quantize(Decimal("0.01"))
// (half to even), where a binary float gets some of them wrong.
TEST(FormattingTest, PercentChangeAgreesWithDecimalArithmetic) {
  // In the row with price 100.125 and change 0.125 the previous price is 100 and the exact result
  // 0.125, a tie that goes to the even 0.12.
  struct Case {
    const char* price;
    const char* change;
    const char* percent;
  } cases[] = {
      {"101.25", "1.25", "1.25"},   {"98.77", "-1.23", "-1.23"},  {"20.05", "0.05", "0.25"},
      {"100.125", "0.125", "0.12"}, {"1.015", "0.015", "1.50"},  {"50", "0", "0.00"},
      {"0.3", "0.1", "50.00"},      {"1003.5", "3.5", "0.35"},   {"10.0045", "0.0045", "0.04"},
      {"200.01", "100.005", "100.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentChangeText(c.price, c.change).value_or("none"), c.percent) << c.price << " " << c.change;
  }
  EXPECT_FALSE(percentChangeText("5", "5"));  // previous price 0
  EXPECT_FALSE(percentChangeText("abc", "1"));
  // Exponent notation is refused, though a general number parser would take it.
  EXPECT_FALSE(percentChangeText("1e3", "1"));
}

TEST(FormattingTest, DecimalTextsAreFormattedWithoutBinaryRounding) {
  EXPECT_EQ(formattedStringForString("2.675", 2, false), "2.68");  // half to even on the exact digits
  EXPECT_EQ(formattedStringForString("2.665", 2, false), "2.66");
  EXPECT_EQ(formattedStringForString("1234567.5", 2, false), "1,234,567.50");
  // With 8 as the last argument the fraction is dropped, and the tie at .5 takes the odd 7 up to
  // 8.
  EXPECT_EQ(formattedStringForString("1234567.5", 2, false, 8), "1,234,568");
  EXPECT_EQ(formattedStringForString("garbage", 2, false), BlankValueString());
  EXPECT_EQ(signedFormattedString("0.4", 2, false), "+0.40");
  EXPECT_EQ(signedFormattedString("-1.236", 2, false), "-1.24");
  // Both abbreviations come out with three significant digits: 1.234 billion becomes 1.23B.
  EXPECT_EQ(localizedMagnitudeAbbreviatedString("1234000000"), "1.23B");
  EXPECT_EQ(localizedMagnitudeAbbreviatedString("45600000"), "45.6M");
}

TEST(FormattingTest, BoxTextFollowsTheRowDataType) {
  Stock stock("KVLT");
  stock.price = "101.25";
  stock.change = "1.25";
  stock.marketcap = "1234000000";
  // The previous price is 100, so percentage and price change share their digits and only the
  // percent sign tells the two row types apart.
  EXPECT_EQ(boxText(stock, kRowDataPercentChange), "+1.25%");
  EXPECT_EQ(boxText(stock, kRowDataPriceChange), "+1.25");
  EXPECT_EQ(boxText(stock, kRowDataMarketCap), "1.23B");
  Stock empty("NONE");
  EXPECT_EQ(boxText(empty, kRowDataPercentChange), BlankValueString());
}

TEST(FormattingTest, SymbolsFromURLsAreShortWords) {
  EXPECT_EQ(Stock::symbolForURL("stocks://?s=kvlt").value_or(""), "KVLT");
  EXPECT_EQ(Stock::symbolForURL("stocks://quote/BRVN").value_or(""), "BRVN");
  EXPECT_FALSE(Stock::symbolForURL("stocks://?s=" + std::string(10 * 1024, 'A')));
  EXPECT_FALSE(Stock::symbolForURL("stocks://?s=../../etc"));
  EXPECT_FALSE(Stock::symbolForURL("https://?s=KVLT"));
  EXPECT_FALSE(Stock::symbolForURL("stocks://?s="));
}

}  // namespace
}  // namespace platform::stocks
