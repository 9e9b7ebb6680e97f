#pragma once
// The discharge routing on a 3 x 3 grid with a lake on the last column of every row, so
// that with several processes every process computes one lake cell: the fixture of the
// tests of its reservoirs and lake cells under 1, 2 and 3 processes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"
#include "routing/abflussmodellklasse.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo::test {

// A 3 x 3 grid of 10 m cells: sub-basin 1 in the first column, sub-basin 2 in the others;
// lake 5 of sub-basin 2 on the last column of every row, so that with several processes
// every process computes one lake cell. Terrain 100 m, ponding up to 2 m.
class ReservoirRoutingFixture : public LogFixture {
 protected:
  ReservoirRoutingFixture() : bands_(WorldRank(), WorldSize(), 3, 3) {
    zones_ = GridOf({{1, 2, 2}, {1, 2, 2}, {1, 2, 2}});
    lakes_ = GridOf({{kNodata, kNodata, 5}, {kNodata, kNodata, 5}, {kNodata, kNodata, 5}});
    elevation_ = GridOf({{100, 100, 100}, {100, 100, 100}, {100, 100, 100}});
    max_ponding_ = GridOf({{0, 0, 2000}, {0, 0, 2000}, {0, 0, 2000}});
    for (Grid* g : {&ponding_, &transpiration_, &throughfall_, &snow_}) {
      *g = Grid(1, 3, 3, 3);
      g->fill(0);
    }
    settings_.geometry = {.ncols = 3, .nrows = 3, .cellsize = 10, .nodata_value = kNodata};
    settings_.strip = RowBand(WorldRank(), WorldSize(), 3);
    settings_.layout = &bands_.layout();
    settings_.grids = &table_;
    settings_.output_directory = dir_.path().string() + "/";
    settings_.start_date = {2000, 1, 1, 1};
    settings_.compiled_control_file = dir_.file("c.ctl.$$$");
    Place(kZoneGridIndex, "[zone_grid]", zones_);
    Place(2, "zonegrid_soilmodel", zones_);
  }

  void Place(int index, const char* identifier, Grid& grid) {
    table_[index].file_name = identifier;
    table_[index].identifier = identifier;
    table_[index].values = grid.view();
  }
  void PlaceLakeGrids() {
    int index = 3;
    for (auto [identifier, grid] : {std::pair{"[elevation_model]", &elevation_},
                                    {"lake_codes", &lakes_},
                                    {"ponding_storage", &ponding_},
                                    {"max_ponding_storage", &max_ponding_},
                                    {"real_transpiration0", &transpiration_},
                                    {"throughfall0", &throughfall_}}) {
      Place(index++, identifier, *grid);
    }
  }

  static std::string Control(const std::string& reservoir, const std::string& rules, bool lakes) {
    std::string text =
        "[routing_model]\n1\n60\n1 10000 40 4\nQ.txt 0\nnone\n0\n0\n"
        "TG 2 (A=0.0009, scale=1)\n"
        " OL 1 (kh=1, kv=2, bm=2, bf=10, d=0.5, Mm=25, Mf=15, I=0.01, L=500, Ac=0.0003)\n" +
        reservoir + "\nend\n\n" + rules + "\n[output_interval]\n24\n1\n0\n";
    if (lakes) text += "\n[lake_model]\n1  flow control\n0\n0.1\n0.001\n0  readgrids\n";
    return text;
  }

  int Build(const std::string& control) {
    WriteFile(dir_.file("c.ctl.$$$"), control);
    // The model before gives back its grid-table entry.
    if (model_) model_->DeleteModule();
    model_.reset();
    return CodeOf([&] {
      model_ = std::make_unique<abflussmodellklasse>(log_, registry_, settings_, 0,
                                                     static_cast<int>(tracers_.size()) - 1, tracers_);
    });
  }
  void Start(double runoff_mm, bool interception_first = false) {
    // Water, then every tracer (its concentration 0).
    runoff_.assign(tracers_.size(), std::vector<double>{0, 0, 0});
    runoff_[0] = {0, runoff_mm, runoff_mm};
    model_->SetRunoffInput(runoff_);
    model_->LinkLakeGrids(interception_first);
    model_->InitRouting();
  }

  WorkingDirectory working_directory_{dir_.path()};
  RowBandLayout bands_;
  ModelSettings settings_;
  grid_table table_;
  Grid zones_, lakes_, elevation_, max_ponding_, ponding_, transpiration_, throughfall_, snow_;
  StatisticsRegistry registry_;
  std::vector<TracerSettingsRecord> tracers_ = std::vector<TracerSettingsRecord>(1);
  std::vector<std::vector<double>> runoff_;
  std::unique_ptr<abflussmodellklasse> model_;
};

}  // namespace tolvo::test
