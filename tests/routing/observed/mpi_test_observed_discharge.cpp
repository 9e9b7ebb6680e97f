// The discharge routing's comparison with observed discharge under 1, 2 and 3 processes:
// the file read from the start date to past its end, the observations beside the
// routed-discharge table and the goodness-of-fit blocks at the end of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "framework/statistics_registry.h"
#include "routing/routing_model_fixture.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::Head;
using test::kChannel;
using test::WorldRank;

class ObservedDischargeTest : public test::RoutingModelFixture {};

// An observed file of five value columns, hours 0 to 5 of 1 January 2000; the value of
// column k in hour h is 10 h + k. The run starts at hour 2.
TEST_F(ObservedDischargeTest, ObservedDischargeFromTheStartDateToPastTheEnd) {
  std::string file = "YY MM DD HH a b c d e\n";
  for (int h = 0; h <= 5; ++h) {
    std::ostringstream record;
    record << "2000 1 1 " << h;
    for (int k = 1; k <= 5; ++k) record << ' ' << 10 * h + k;
    file += record.str() + "\n";
  }
  test::WriteFile(dir_.file("obs.txt"), file);
  const std::string section =
      Section(2, Head(dir_.file("obs.txt"), "2\n1 7\n2 3\n") + "TG 2 (A=0.05, s=1)\n OL 1" + kChannel + "\nend\n");
  ASSERT_EQ(Build(section, 0, true, "\n[output_interval]\n24\n1\n5  unit\n"), 0) << console_.str();
  std::vector<std::vector<double>> runoff = {{0, 1.0, 2.0}};
  model_->SetRunoffInput(runoff);
  model_->InitRouting();
  if (WorldRank() == 0) {
    EXPECT_TRUE(Logged("looking for starting date in " + dir_.file("obs.txt"))) << console_.str();
    // Column 7 is beyond the five columns of the file: sub-basin 1 has no gauge.
    EXPECT_EQ(std::vector<int>(model_->gauge_columns().begin(), model_->gauge_columns().end()),
              (std::vector<int>{0, 0, 3}));
    EXPECT_TRUE(model_->observed_substitution());
    const ObservedRing* ring = model_->observed_ring();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->current(3), 23);  // hour 2
    EXPECT_EQ(ring->row(0)[3], 23);
    EXPECT_EQ(ring->row(13)[3], 53);  // hour 5, the last record
    EXPECT_EQ(ring->row(20)[3], 53);
    EXPECT_EQ(model_->observed_past_end(), 7);  // rows 14 to 20 read past the end
  }
  // The registry's observed-values entry, which a reader (the external coupling) takes
  // with the entry's date: the observation of that same hour. Ring row 11 there would
  // hand it the next hour's observation as this hour's.
  const StatisticsRegistryEntry* observed = nullptr;
  for (int i = 0; i < StatisticsRegistry::kCapacity; ++i) {
    if (registry_[i].caption != nullptr && *registry_[i].caption == "observed Runoff") observed = &registry_[i];
  }
  for (int h = 2; h <= 6; ++h) {
    model_->RunStep(h, 1, 1, 2000);
    if (WorldRank() != 0 || h > 4) continue;
    SCOPED_TRACE(testing::Message() << "hour " << h);
    ASSERT_NE(observed, nullptr);
    const StatisticsDate date = observed->current_date();
    EXPECT_EQ((std::vector<long long>{date.year, date.month, date.day, date.hour}),
              (std::vector<long long>{2000, 1, 1, h}));
    EXPECT_EQ(observed->last_values[1], 0);  // no gauge
    EXPECT_EQ(observed->last_values[2], 10 * h + 3);
  }
  if (WorldRank() != 0) return;
  const std::string console = console_.str();
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("end of discharge file reached!"), 3u) << console;
  EXPECT_EQ(count("observed runoff: actual date 1.1.2000 5h not found (end of discharge file at"), 1u);
  EXPECT_EQ(count("observed runoff: actual date 1.1.2000 6h not found"), 1u);
  // Steps 1 to 3 compared sub-basin 2 with the observations of hours 2, 3 and 4.
  const FitSums& sums = model_->rsquare_sums(false)->at(0, 2);
  EXPECT_EQ(sums.observed_count, 3);
  EXPECT_EQ(sums.observed_sum, 23 + 33 + 43);
  EXPECT_EQ(model_->rsquare_sums(false)->at(0, 1).observed_count, 0);
  // The end of a finished run appends the four goodness-of-fit blocks of 21 shifts, each
  // between two rule lines; three pairs give sub-basin 2 its measures, sub-basin 1 has
  // none (-9999, never a perfect fit).
  model_->SetInitialised(1);
  model_->DeleteModule();
  const std::string table = test::ReadFile(dir_.file("Qstat.txt"));
  EXPECT_NE(table.find("routed discharge (unknown measure)"), std::string::npos) << table;
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3 + 5 + 1 + 4 * 22) << table;
  for (const char* label :
       {"LIN. R-SQUARE\t0\t-9999.0000\t", "LOG. R-SQUARE\t0\t-9999.0000\t", "COEFF.VAR.LIN\t0\t-9999.0000\t",
        "COEFF.VAR.LOG\t0\t-9999.0000\t", "lin. R-square\t-10\t", "coeff.var.log\t10\t"}) {
    EXPECT_NE(table.find(std::string("\n") + label), std::string::npos) << label << "\n" << table;
  }
}

TEST_F(ObservedDischargeTest, ARunWithoutObservedDischargeEndsWithoutGoodnessOfFit) {
  ASSERT_EQ(Build(Section(1, Head() + "TG 2 (A=0.05, s=1)\n OL 1" + kChannel + "\nend\n")), 0) << console_.str();
  std::vector<std::vector<double>> runoff = {{0, 1.0, 2.0}};
  model_->SetRunoffInput(runoff);
  model_->InitRouting();
  for (int h = 2; h <= 4; ++h) model_->RunStep(h, 1, 1, 2000);
  model_->SetInitialised(1);
  model_->DeleteModule();
  if (WorldRank() != 0) return;
  const std::string table = test::ReadFile(dir_.file("Qstat.txt"));
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3 + 3) << table;
  EXPECT_EQ(table.find("----"), std::string::npos) << table;
}

}  // namespace
}  // namespace tolvo
