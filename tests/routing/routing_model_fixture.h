#pragma once
// The discharge routing sub-model on a 2 x 3 grid, built from a short control file: the
// fixture of its tests under 1, 2 and 3 processes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"
#include "routing/abflussmodellklasse.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo::test {

// The description of the sub-model's third to seventh lines: no observed file, no gauge.
inline std::string Head(const std::string& observed = "none", const std::string& gauges = "0\n", int offset = 0) {
  return "1 10000 40 4\nQstat.txt 2001\n" + observed + "\n" + gauges + std::to_string(offset) + "\n";
}
inline const std::string kChannel = " (kh=1, kv=2, bm=2, bf=10, d=0.5, Mm=25, Mf=15, I=0.01, L=500, Ac=0.02)";

// A 2 x 3 grid of 100 m cells: sub-basin 1 on two cells, sub-basin 2 on three.
class RoutingModelFixture : public LogFixture {
 protected:
  RoutingModelFixture() {
    zones_ = GridOf({{1, 1, 2}, {2, 2, kNodata}});
    settings_.geometry = {.ncols = 3, .nrows = 2, .cellsize = 100, .nodata_value = kNodata};
    settings_.strip = {1, 2};
    settings_.grids = &table_;
    settings_.output_directory = dir_.path().string() + "/";
    settings_.start_date = {2000, 1, 1, 2};
    Place(kZoneGridIndex, "zones.asc", "[zone_grid]");
    Place(2, "zones.asc", "zonegrid_soilmodel");
  }

  void Place(int index, const char* file, const char* identifier) {
    table_[index].file_name = file;
    table_[index].identifier = identifier;
    table_[index].values = zones_.view();
  }

  // The section after its module switch and time step.
  static std::string Section(int module_switch, const std::string& rest = kRest) {
    return "[routing_model]\n" + std::to_string(module_switch) + "  switch\n60  time step\n" + rest;
  }
  static constexpr const char* kRest =
      "1 10000 40 4  qmin qmax intervals sub-intervals\n"
      "Qstat.txt 2001  statistics\n"
      "obs.txt  observed discharge\n"
      "1  gauges\n"
      "2 3  sub-basin 2 in column 3\n"
      "5  R-square offset\n"
      "TG 2 (A=0.05, scale=1)\n"
      " OL 1 (kh=1, kv=2, bm=2, bf=10, d=0.5, Mm=25, Mf=15, I=0.01, L=500, Ac=0.02)\n"
      "end\n";

  // The routed discharge in millimetres per sub-basin.
  static constexpr const char* kOutputInterval = "\n[output_interval]\n24\n1\n0  unit\n";

  // The code the constructor raises, or 0; a built model stays in model_.
  int Build(const std::string& section, int n_tracers = 0, bool output_interval = true,
            const std::string& output_section = kOutputInterval) {
    WriteFile(dir_.file("c.ctl.$$$"), output_interval ? section + output_section : section);
    settings_.compiled_control_file = dir_.file("c.ctl.$$$");
    model_.reset();
    return CodeOf(
        [&] { model_ = std::make_unique<abflussmodellklasse>(log_, registry_, settings_, 0, n_tracers, tracers_); });
  }

  // Builds the network of `description` on the sub-basins of `zones` and starts it up from
  // 1 mm of runoff on every sub-basin; the number of start-up routings logged on process
  // 0 (0 when none is logged), -1 on the others.
  int StartUpCount(const std::vector<std::vector<double>>& zones, const std::string& description) {
    zones_ = GridOf(zones);
    Place(kZoneGridIndex, "zones.asc", "[zone_grid]");
    Place(2, "zones.asc", "zonegrid_soilmodel");
    // No observed file, no gauge.
    WriteFile(dir_.file("c.ctl.$$$"),
              Section(1, "1 10000 40 4\nQstat.txt 2001\nnone\n0\n0\n" + description + "end\n") + kOutputInterval);
    settings_.compiled_control_file = dir_.file("c.ctl.$$$");
    model_ = std::make_unique<abflussmodellklasse>(log_, registry_, settings_, 0, 0, tracers_);
    std::vector<std::vector<double>> runoff = {std::vector<double>(6, 1.0)};
    model_->SetRunoffInput(runoff);
    model_->InitRouting();
    if (WorldRank() != 0) return -1;
    const std::string console = console_.str();
    std::smatch found;
    if (!std::regex_search(console, found, std::regex(R"(routing the initialization discharges \((\d+) times\))"))) {
      return 0;
    }
    return std::stoi(found[1].str());
  }
  // The travel time at the smallest discharge of channel m of routing object `object`
  // (counted from 0), in whole hours.
  int Hours(int object, int m) const {
    return static_cast<int>(
        std::trunc(model_->routing_objects()[static_cast<std::size_t>(object)]->channel(m).table.t[1]));
  }

  // The channel tables go into the working directory: the test's folder.
  WorkingDirectory working_directory_{dir_.path()};
  ModelSettings settings_;
  grid_table table_;
  Grid zones_;
  StatisticsRegistry registry_;
  std::vector<TracerSettingsRecord> tracers_;
  std::unique_ptr<abflussmodellklasse> model_;
};

}  // namespace tolvo::test
