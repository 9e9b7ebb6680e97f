// The soil model's section of the storage content file on its own: the queues and
// outflows of water and tracers travel through the file to the last bit, and a value that
// is no finite number is refused with its file and line.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "subsurface/soil/state/soil_storage_section.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

class SoilStorageSectionTest : public test::LogFixture {
 protected:
  SoilStorageSectionTest() {
    subbasins_.zone_count = 2;
    subbasins_.zones.resize(3);
    subbasins_.zones[1].zonenwert = 7;
    subbasins_.zones[2].zonenwert = 9;
    for (std::vector<double>* v : {&parameters_.kelsqd, &parameters_.kelsqi, &parameters_.flussdichte,
                                   &parameters_.kelsqlat, &parameters_.max_baseflow, &parameters_.SR_Anteil}) {
      *v = {0, 1.0 / 3, 250};
    }
  }
  // Sub-basin 7 of two flow-time zones, sub-basin 9 of one; water and one tracer.
  void MakeZones(SoilRunoffConcentration& runoff) {
    const std::vector<FlowTimeZoneCell> cells = {{1, 1, 1}, {1, 2, 1}, {2, 1, 1}};
    runoff.make_zones(log_, 0, subbasins_, cells, -9999, 1, "flow_times");
    runoff.allocate_runoff();
  }
  SoilStorageStructure Structure() const { return {subbasins_, parameters_, 1}; }
  // Every queue value and outflow of the runoff, in the section's order.
  static std::vector<double> Values(const SoilRunoffConcentration& runoff) {
    std::vector<double> v;
    for (std::size_t t = 0; t <= 1; ++t) {
      for (std::size_t s = 1; s <= 2; ++s) {
        for (const SoilFlowTimeQueues* q : {&runoff.direct_queues(), &runoff.interflow_queues()}) {
          for (std::size_t k = 1; k < (*q)[t][s].size(); ++k) {
            const ZoneRecord& z = (*q)[t][s][k];
            v.insert(v.end(), {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum});
          }
        }
        v.push_back(runoff.direct_outflow()[t][s]);
        v.push_back(runoff.interflow_outflow()[t][s]);
      }
    }
    return v;
  }

  ZoneRanking subbasins_;
  SubbasinParameters parameters_;
  test::WorkingDirectory cwd_{dir_.path()};
};

TEST_F(SoilStorageSectionTest, QueuesAndOutflowsOfWaterAndTracersComeBackExactly) {
  SoilRunoffConcentration written;
  MakeZones(written);
  double x = 0.1;
  for (std::size_t t = 0; t <= 1; ++t) {
    for (std::size_t s = 1; s <= 2; ++s) {
      for (SoilFlowTimeQueues* q : {&written.direct_queues(), &written.interflow_queues()}) {
        for (std::size_t k = 1; k < (*q)[t][s].size(); ++k) {
          ZoneRecord& z = (*q)[t][s][k];
          z.n = x / 3;
          z.sx = x * 1e-7;
          z.RelCellSum = x / 7;
          x += 0.37;
        }
      }
      written.direct_outflow()[t][s] = x / 11;
      written.interflow_outflow()[t][s] = x / 13;
    }
  }
  const std::string path = dir_.file("storage.ste_0");
  write_soil_storage_section(log_, path, false, Structure(), written, true);
  const std::string text = test::ReadFile(path);
  EXPECT_EQ(text.rfind(
                "[unsatzon_model]\n2 (number of subasins)\n7\t9\t(code)\n0.33333333333333331 250 (kelsqd in min)\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("1 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(" (QIi[1][2])\n1 (lake cells hold the state of the writing run)\n\n"));
  EXPECT_TRUE(stored_lake_columns_are_own_state(path));

  SoilRunoffConcentration read;
  MakeZones(read);
  ASSERT_EQ(test::CodeOf([&] { read_soil_storage_section(log_, path, Structure(), read); }), 0) << console_.str();
  const std::vector<double> a = Values(written);
  const std::vector<double> b = Values(read);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
  write_soil_storage_section(log_, dir_.file("again"), false, Structure(), read, false);
  EXPECT_EQ(test::ReadFile(dir_.file("again")), text.substr(0, text.rfind("1 (lake")) + "\n");
  EXPECT_FALSE(stored_lake_columns_are_own_state(dir_.file("again")));
}

// The section's 36 lines by hand: 10 of structure, then per tracer one line and per
// sub-basin one line, two per zone and two outflows (13 lines). The tracer's last
// outflow is on line 36.
TEST_F(SoilStorageSectionTest, AValueThatIsNoFiniteNumberNamesItsFileAndLine) {
  SoilRunoffConcentration runoff;
  MakeZones(runoff);
  const std::string path = dir_.file("storage.ste_0");
  write_soil_storage_section(log_, path, false, Structure(), runoff, false);
  std::string text = test::ReadFile(path);
  const std::size_t at = text.find("0 (QIi[1][2])");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 1, "nan");
  test::WriteFile(path, text);
  EXPECT_EQ(test::CodeOf([&] { read_soil_storage_section(log_, path, Structure(), runoff); }), kStorageFileMismatch);
  EXPECT_TRUE(Logged("reading QIi in " + path + ", line 36: nan is no finite number")) << console_.str();
}

}  // namespace
}  // namespace tolvo
