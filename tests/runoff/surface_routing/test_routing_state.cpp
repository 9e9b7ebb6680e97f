// The surface-routing section of the storage content file: what is written is read back
// exactly, and a section that does not fit the set-up stops with its code.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "runoff/surface_routing/routing_state.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

// One sub-basin of two zones, water and one tracer, with values that need all 17 digits.
FlowTimeQueueState SmallState() {
  FlowTimeQueueState s;
  s.zone_counts = {0, 2};
  for (FlowTimeZoneQueues* zones : {&s.direct_runoff, &s.interflow}) {
    zones->assign(2, std::vector<std::vector<ZoneRecord>>(2, std::vector<ZoneRecord>(3)));
  }
  s.direct_outflow.assign(2, std::vector<double>(2, 0.0));
  s.interflow_outflow.assign(2, std::vector<double>(2, 0.0));
  for (std::size_t t = 0; t < 2; ++t) {
    for (std::size_t z = 1; z <= 2; ++z) {
      // Values such as 1/3, 2/7 and 1e-17 * z have no short decimal form, so they survive only if
      // the file keeps full precision. For example, t = 1 and z = 2 give {4/3, 0.2, 2, 0.5, 2/7}.
      s.direct_runoff[t][1][z] = {1.0 / 3 + t, 0.1 * z, static_cast<double>(z), 0.5, 2.0 / 7};
      s.interflow[t][1][z] = {2.0 / 3, 1e-17 * z, static_cast<double>(z), 0.5 + t, 1.0 / 9};
    }
    s.direct_outflow[t][1] = 0.1 + t;
    s.interflow_outflow[t][1] = 1.0 / 11;
  }
  return s;
}

// Keeps the shape and zone counts of s but zeroes every record and outflow, so a read that fills
// nothing differs from the written state.
FlowTimeQueueState EmptyLike(const FlowTimeQueueState& s) {
  FlowTimeQueueState e = s;
  for (FlowTimeZoneQueues* zones : {&e.direct_runoff, &e.interflow}) {
    for (auto& per_tracer : *zones) {
      for (auto& records : per_tracer) records.assign(records.size(), ZoneRecord{});
    }
  }
  for (auto* runoff : {&e.direct_outflow, &e.interflow_outflow}) {
    for (auto& v : *runoff) v.assign(v.size(), 0.0);
  }
  return e;
}

// Compares with exact inequality and no tolerance, walking the shape of a (b must be at least as
// large) and skipping zone slot 0, which SmallState leaves unused.
bool SameRecords(const FlowTimeZoneQueues& a, const FlowTimeZoneQueues& b) {
  for (std::size_t t = 0; t < a.size(); ++t) {
    for (std::size_t s = 0; s < a[t].size(); ++s) {
      for (std::size_t z = 1; z < a[t][s].size(); ++z) {
        const ZoneRecord& x = a[t][s][z];
        const ZoneRecord& y = b[t][s][z];
        if (x.n != y.n || x.sx != y.sx || x.zonenwert != y.zonenwert || x.rel != y.rel ||
            x.RelCellSum != y.RelCellSum) {
          return false;
        }
      }
    }
  }
  return true;
}

class RoutingState : public test::LogFixture {
 protected:
  std::string path_ = dir_.file("state_0");
};

TEST_F(RoutingState, WhatIsWrittenIsReadBackExactlyAfterOtherSections) {
  const FlowTimeQueueState written = SmallState();
  // Another model's section comes first, so the test expects the surface-routing section to be
  // found and read back from behind it.
  std::ofstream(path_) << "[OtherModel]\n1 (something)\n";
  WriteSurfaceRoutingState(log_, path_, true, written, 1, 1);
  FlowTimeQueueState read = EmptyLike(written);
  ReadSurfaceRoutingState(log_, path_, read, 1, 1);
  EXPECT_TRUE(SameRecords(read.direct_runoff, written.direct_runoff));
  EXPECT_TRUE(SameRecords(read.interflow, written.interflow));
  EXPECT_EQ(read.direct_outflow, written.direct_outflow);
  EXPECT_EQ(read.interflow_outflow, written.interflow_outflow);
}

TEST_F(RoutingState, AMissingFileOrSectionIsAColdStartAndAMismatchStopsWithItsCode) {
  const FlowTimeQueueState written = SmallState();
  FlowTimeQueueState read = EmptyLike(written);
  // With no file yet, the read returns code 0 rather than stopping.
  EXPECT_EQ(test::CodeOf([&] { ReadSurfaceRoutingState(log_, path_, read, 1, 1); }), 0);
  std::ofstream(path_) << "[OtherModel]\n";
  EXPECT_EQ(test::CodeOf([&] { ReadSurfaceRoutingState(log_, path_, read, 1, 1); }), 0);
  EXPECT_TRUE(SameRecords(read.direct_runoff, EmptyLike(written).direct_runoff));

  // Written with the counts 1 and 1; the read below passes 0 as its last count, which does not
  // match the file.
  WriteSurfaceRoutingState(log_, path_, false, written, 1, 1);
  // The set-up has no tracer: the file's count of 1 does not fit.
  EXPECT_EQ(test::CodeOf([&] { ReadSurfaceRoutingState(log_, path_, read, 1, 0); }), kSurfaceStateMismatch);
  EXPECT_TRUE(
      Logged("error in storage file content reading number of tracers:\n"
             "value in actual control is:   0\nbut value in storage file is: 1"))
      << console_.str();
}

}  // namespace
}  // namespace tolvo
