#pragma once
// What the irrigation works on besides its own state: the grids its step reads or changes
// (bound once at set-up, over the process's rows) and the discharge routing's arrays it
// serves the surface-water demand from (process 0; null without the routing).

#include <span>
#include <vector>

#include "framework/matrix.h"
#include "framework/riverflow_record.h"
#include "routing/routing_arrays.h"

namespace tolvo {

struct IrrigationGrids {
  GridView precipitation;  // [mm per step]; the irrigation water is added to it
  GridView codes;          // "irrigation_codes": the rule of every cell (0: none)
  GridView max_pumping;    // [mm per step] the groundwater a cell can pump
  GridView amounts;        // "irrigation_amounts" [mm per step], written every step
  GridView sb;             // relative soil moisture of the root zone
  GridView sb_low;         // lower and upper threshold of the soil-moisture rules
  GridView sb_high;
  GridView etr_ratio;       // real over potential evapotranspiration
  GridView root_depth;      // [m]
  ConstGridView zone_grid;  // the sub-basin codes
  ConstGridView weights;    // "RelCellArea"; empty: every cell weighs 1
  ConstGridView regions;    // "MPIRegions"; empty: every cell of the rows is the process's own
  // Per tracer 1..T: the irrigation's concentration, that of the precipitation and that of
  // the soil's groundwater.
  std::vector<GridView> tracer_concentration;
  std::vector<GridView> input_concentration;
  std::vector<GridView> soil_concentration;
  // Per tracer 1..T: the concentration of the water the cells receive from above (the
  // precipitation with the irrigation water), which the snow, canopy and soil models take.
  std::vector<GridView> handed_on_concentration;
};

struct IrrigationRoutingArrays {
  std::span<const std::vector<double>> runoff;  // per tracer and sub-basin
  std::span<RiverflowRecord> river_records;
  const TracerRows* maxirrig = nullptr;         // the rivers' offer
  const TracerRows* from_reservoirs = nullptr;  // the outlet reservoirs' offer
  const RoutingTarget* target = nullptr;
  const AreaShares* abfrel = nullptr;
};

}  // namespace tolvo
