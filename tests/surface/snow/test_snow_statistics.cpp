// The snow model's statistics tables for two zones: a step closes every table that was
// made except the total glacier melt, whose step the glacier runoff closes; tables the
// configuration asks for none of are skipped; Release writes the rows and frees the
// tables. Expected values are computed by hand in the comments.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "framework/statistics_registry.h"
#include "support/test_support.h"
#include "surface/snow/snow_statistics.h"

namespace tolvo {
namespace {

using test::ReadFile;

class SnowStatisticsTest : public test::LogFixture {
 protected:
  // Table t over zones 1 and 2 (codes 1 and 2, area shares 0.5 each), zone means each step.
  void Make(SnowTable t, const std::string& file) {
    SnowStatistics::Table& s = statistics_[t];
    s.zones.resize(3);
    for (int z = 1; z <= 2; ++z) {
      s.zones[static_cast<std::size_t>(z)].zonenwert = z;
      s.zones[static_cast<std::size_t>(z)].rel = 0.5;
    }
    s.file = file;
    s.table = std::make_unique<zonalstatistic>(log_, ConstGridView(), 2, 2, s.zones, 2, 2001, 2, s.file,
                                               dir_.path().string() + "/", std::span<const int>());
    s.table->WriteHeader(file, "snow", registry_, StatisticsRegistry::kCapacity);
  }
  // The rows below the three header lines of a table's file.
  std::string Rows(const std::string& file) const {
    const std::string text = ReadFile(dir_.file(file));
    return text.substr(text.find("1.0000\n") + 7);
  }

  SnowStatistics statistics_;
  StatisticsRegistry registry_;
};

TEST_F(SnowStatisticsTest, AStepClosesEveryTableMadeButTheTotalGlacierMelt) {
  const struct {
    SnowTable table;
    const char* file;
  } made[] = {{SnowTable::kOutflow, "outflow.txt"},
              {SnowTable::kStorage, "storage.txt"},
              {SnowTable::kGlacierMelt, "glacier_melt.txt"},
              {SnowTable::kThawDepth, "thaw.txt"}};
  for (const auto& m : made) Make(m.table, m.file);
  EXPECT_EQ(statistics_.table(SnowTable::kAlbedo), nullptr);
  // Step h: zone 1 gets h mm, zone 2 3 x h mm on one cell each; the total is the mean
  // of both cells, 2 x h mm.
  for (const long long h : {1, 2}) {
    statistics_.BeginStep();
    for (const auto& m : made) {
      statistics_.table(m.table)->AddValue(1, 1, 1, static_cast<double>(h), 1);
      statistics_.table(m.table)->AddValue(1, 2, 2, 3.0 * static_cast<double>(h), 1);
    }
    statistics_.EndStep(2001, 2, 3, h);
  }
  statistics_.Release();

  for (const auto& m : made) {
    SCOPED_TRACE(m.file);
    EXPECT_EQ(statistics_.table(m.table), nullptr);
    EXPECT_TRUE(statistics_[m.table].zones.empty());
    const bool closed_here = m.table != SnowTable::kGlacierMelt;
    EXPECT_EQ(Rows(m.file),
              closed_here ? "2001\t 2\t 3\t 1\t1.00\t3.00\t2.00\n2001\t 2\t 3\t 2\t2.00\t6.00\t4.00\n" : "");
  }
}

}  // namespace
}  // namespace tolvo
