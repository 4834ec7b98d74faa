// transformRetCode: the whole table of store codes and the default for every other value.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>

#include "ResultCodes.h"
#include "SystemConfiguratorImpl.h"

namespace {

using Veskcommon::SystemConfiguratorImpl;

// Checks the translation of store codes to interface codes against a second copy of the table,
// written out here by hand. The tests compare the installed table with this copy, then call
// transformRetCode on the listed codes, on chosen unlisted ones and on sweeps over the int range,
// with expectedFor giving the answer for any code. A change to the translation therefore has to be
// made in both tables.
const std::map<int, int>& listedCodes() {
  static const std::map<int, int> table = {
      {0, 0},       {1, 5002},    {2, 5002},    {4, 5002},    {5, 5002},
      {6, 5002},    {7, 5002},    {9, 5002},    {10, 5002},   {11, 5002},
      {12, 5002},   {3, 5017},    {8, 5007},    {22, 5007},   {14, 5010},
      {15, 5009},   {17, 5006},   {24, 5003},   {1004, 5003}, {1001, 5024},
      {1002, 5025}, {1003, 5026}, {1005, 5027}, {1006, 5028}, {1007, 5029},
  };
  return table;
}

int expectedFor(int storeCode) {
  // A code without a row gets the default: 3 gives 5017 from its row, while 13 is not listed and
  // gives 5022.
  const auto found = listedCodes().find(storeCode);
  return found == listedCodes().end() ? 5022 : found->second;
}

// The installed table, which the configurator and veskcfg read, is exactly the translation
// written out above, row for row, and names each interface code once.
TEST(TransformRetCode, TheInstalledTableIsTheTranslation) {
  std::map<int, int> installed;
  for (const Veskcommon::ResultCodeRow& row : Veskcommon::kResultCodeTable) {
    // emplace refuses a key that is already there, so a repeated store code is reported here; the
    // map comparison below could not show it.
    EXPECT_TRUE(installed.emplace(row.storeCode, row.interfaceCode).second)
        << "store code " << row.storeCode << " has two rows";
  }
  EXPECT_EQ(installed, listedCodes());
  std::map<int, int> named;
  // Counting, not just collecting, exposes a code that is named twice. 5002 answers ten store
  // codes and must still be named once.
  for (int code : Veskcommon::kInterfaceCodes) ++named[code];
  std::map<int, int> expected;
  for (int code :
       {5002, 5003, 5006, 5007, 5009, 5010, 5017, 5022, 5024, 5025, 5026, 5027, 5028, 5029}) {
    expected[code] = 1;
  }
  EXPECT_EQ(named, expected);
}

TEST(TransformRetCode, EveryListedCodeGivesItsRow) {
  SystemConfiguratorImpl configurator;
  for (const auto& [store, interface] : listedCodes()) {
    EXPECT_EQ(configurator.transformRetCode(store), interface) << "store code " << store;
  }
}

TEST(TransformRetCode, NamedUnlistedCodesGive5022) {
  SystemConfiguratorImpl configurator;
  // 5003 and 5022 are interface codes: a code that has already been translated is treated like any
  // unknown store code and does not pass through unchanged.
  for (int store : {13, 16, 18, 19, 20, 21, 23, 25, 1000, 1008, -1, 5003, 5022}) {
    EXPECT_EQ(configurator.transformRetCode(store), 5022) << "store code " << store;
  }
}

TEST(TransformRetCode, DenseSweepAroundTheTable) {
  SystemConfiguratorImpl configurator;
  // The range spans every listed store code and the interface codes themselves, with the gaps
  // between them. ASSERT stops at the first mismatch, which avoids thousands of repeated failures.
  for (int store = -3000; store <= 6000; ++store) {
    ASSERT_EQ(configurator.transformRetCode(store), expectedFor(store)) << "store code " << store;
  }
}

TEST(TransformRetCode, StridedSweepOverTheWholeIntRange) {
  SystemConfiguratorImpl configurator;
  // The counter has 64 bits because the last step goes beyond the largest int, which would
  // overflow an int counter.
  const std::int64_t low = std::numeric_limits<int>::min();
  const std::int64_t high = std::numeric_limits<int>::max();
  for (std::int64_t store = low; store <= high; store += 65521) {
    const int code = static_cast<int>(store);
    ASSERT_EQ(configurator.transformRetCode(code), expectedFor(code)) << "store code " << code;
  }
  EXPECT_EQ(configurator.transformRetCode(std::numeric_limits<int>::min()), 5022);
  // With a 32-bit int the stride ends 224 short of the maximum, so the upper end needs a check of
  // its own.
  EXPECT_EQ(configurator.transformRetCode(std::numeric_limits<int>::max()), 5022);
}

TEST(TransformRetCode, IsTheSameOnEveryInstance) {
  SystemConfiguratorImpl first;
  SystemConfiguratorImpl second(first);
  for (int store : {0, 3, 1004, 1007, 99}) {
    EXPECT_EQ(first.transformRetCode(store), second.transformRetCode(store));
  }
}

}  // namespace
