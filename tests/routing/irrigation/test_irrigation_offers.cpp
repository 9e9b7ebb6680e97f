// The irrigation's demand served by the outlet reservoirs and handed down the rivers. A
// chain of three sub-basins 1 -> 2 -> 3 in a basin of 10 km2: own area shares 0.2, 0.3 and
// 0.5, drainage shares 0.2, 0.5 and 1, scale factors 1; sub-basin 1 has no routing object.
// Expected values by hand.
#include <gtest/gtest.h>

#include <vector>

#include "routing/irrigation/irrigation_offers.h"

namespace tolvo {
namespace {

class IrrigationOffersTest : public ::testing::Test {
 protected:
  IrrigationOffersTest() {
    abfrel_.relative_area = {10, 0.2, 0.5, 1.0};
    abfrel_.scale = {1, 1, 1, 1};
    target_.tributaries = {0, 1, 2, 0, 0, 0, 0};
    target_.target = {0, 2, 3, 0};
    target_.object_number = {0, 0, 1, 2};
    demand_ = {ZoneRecord{}, ZoneRecord{.sx = 4, .rel = 0.2, .RelCellSum = 2},
               ZoneRecord{.sx = 3, .rel = 0.3, .RelCellSum = 1}, ZoneRecord{.sx = 0, .rel = 0.5, .RelCellSum = 1}};
    offers_.LinkDemand(demand_);
  }

  AreaShares abfrel_;
  RoutingTarget target_;
  std::vector<ZoneRecord> demand_;
  IrrigationOffers offers_{1, 3};
};

// Sub-basin 1: 4 mm over a weight of 2, no reservoir: 2 mm stay demanded. Sub-basin 2: 3 mm
// are 3 x 0.3 / 0.5 = 1.8 routing mm at its outlet, whose reservoir holds 1.2: it serves
// 1.2 (its offer) and 3 - 1.2 / 0.6 = 1 mm stay demanded. Sub-basin 3 demands nothing and
// its reservoir serves nothing of its 5 routing mm. The rivers' offers start again at 0.
TEST_F(IrrigationOffersTest, TheOutletReservoirServesWhatItHoldsOfTheMeanDemand) {
  offers_.reservoirs()[0][2] = 1.2;
  offers_.reservoirs()[0][3] = 5;
  for (int t = 0; t <= 1; ++t) offers_.rivers()[t][2] = 7;
  offers_.ServeFromReservoirs(abfrel_);
  const double expected_demand[] = {2, 1, 0};
  const double expected_offer[] = {0, 1.2, 0};
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(demand_[static_cast<std::size_t>(i)].sx, expected_demand[i - 1]);
    EXPECT_DOUBLE_EQ(offers_.reservoirs()[0][static_cast<std::size_t>(i)], expected_offer[i - 1]);
    for (int t = 0; t <= 1; ++t) EXPECT_EQ(offers_.rivers()[t][static_cast<std::size_t>(i)], 0);
  }
}

// Sub-basin 1 (no routing object) lacks 0.5 routing mm at its outlet: 0.5 x 0.2 / 0.2 =
// 0.5 mm, which raises the offers of 2 by 0.2 x 0.5 / 0.3 and of 3 by 0.2 x 0.5 / 0.5 =
// 0.2. Sub-basin 2 hands its demand of 1 mm on to 3: 0.3 x 1 / 0.5 = 0.6.
TEST_F(IrrigationOffersTest, TheDemandLeftRaisesTheRiversOffersDownstream) {
  demand_[1].sx = 2;
  demand_[2].sx = 1;
  const std::vector<double> routed = {0, -0.5, 4, 9};
  offers_.HandDownstream(target_, routed, abfrel_);
  EXPECT_EQ(offers_.rivers()[0][1], 0);
  EXPECT_NEAR(offers_.rivers()[0][2], 0.1 / 0.3, 1e-15);
  EXPECT_NEAR(offers_.rivers()[0][3], 0.2 + 0.6, 1e-15);
  // A sub-basin without area share hands nothing on.
  demand_[1].rel = 0;
  IrrigationOffers fresh(1, 3);
  fresh.LinkDemand(demand_);
  fresh.HandDownstream(target_, routed, abfrel_);
  EXPECT_EQ(fresh.rivers()[0][2], 0);
  EXPECT_NEAR(fresh.rivers()[0][3], 0.6, 1e-15);
}

}  // namespace
}  // namespace tolvo
