#pragma once
// A groundwater table imposed on the soil columns from outside (an external groundwater
// model delivers the height of the table), and the groundwater a well could pump from a
// column.
//
// The column: layers 1..L with thickness d_k [m], saturated content θs_k, field capacity
// FC_k (θ at 3.45 m suction) and content θ_k; geodetic heights g_0 (the surface) ..g_L
// (the bottom) [m]; the table lies in layer k when g_k ≤ table < g_(k−1).
// A falling table drains each layer it leaves, or the part of a layer it passes, from
// saturation to field capacity; a rising table fills the layers it passes to saturation.
// Balance: the water moved [mm] (positive into the soil) is exactly 1000 · Σ Δθ_k · d_k of
// the column.
//
// ExternalGroundwater owns only whether a table has been imposed in this run (the column
// solver then leaves the water table to the external model). Imposing a table reads
// "GWTableExtern" [m] and "geodetic_heads" [m], reads and writes "theta",
// "groundwater_level" and "groundwater_distance" [m below the surface, negative], and
// writes "Balance" [mm] and "baseflow". The pumpable groundwater writes "Max_Pumping" [mm]
// from "groundwater_level".

#include <functional>
#include <span>

#include "framework/grid_distribution.h"
#include "framework/matrix.h"
#include "tables/soil_table.h"

namespace tolvo {

// Suction of field capacity [m]: the water a layer keeps when it drains.
inline constexpr double kDrainedSuctionM = 3.45;

struct ExternalTableColumn {
  std::span<const double> g;         // geodetic heights 0..L [m]
  std::span<double> theta;           // contents 0..L (entry 0 unused)
  std::span<const double> d;         // thicknesses 0..L [m] (entry 0 unused)
  std::span<const double> theta_s;   // saturated contents 0..L
  std::span<const double> theta_fc;  // field capacities 0..L
  int L = 0;                         // lowest layer
};

struct ExternalTableMove {
  double balance_mm = 0;  // water brought into (+) or taken out of (−) the column
  int level = 1;          // layer of the new table
  double table_m = 0;     // the new table height; below g_L it is held at g_L
};

// Moves the table of a column from height H in layer r to the delivered height D [m].
ExternalTableMove move_to_external_table(const ExternalTableColumn& col, int r, double H, double D);

// Pumpable groundwater [mm]: the water the saturated zone can give, Σ over layers
// k = r..L_s − 1 of 1000 · d_k · (θ_k − FC_k) where θ_k (at most θs_k) lies above field
// capacity, of the soil's own horizons (the last horizon never counts); 0 when r ≥ L_s.
// theta holds the column's contents, index 0 unused. Counting the pore space (θs − FC)
// instead would let irrigation pump water that the layers do not hold.
double max_pumping_mm(const SoilRecord& soil, int r, std::span<const double> theta);

// The soil model's cells as the external table visits them.
struct ExternalTableCells {
  RowRange rows;  // the process's own rows
  int ncols = 0;
  int n_layers = 0;
  double nodata = 0;
  ConstGridView zone;                               // nodata outside the sub-basins
  std::function<bool(int, int)> own;                // whether a cell is the process's own
  std::function<const SoilRecord&(int, int)> soil;  // the soil type of an own cell
};

// The grids an imposed table reads and writes.
struct ExternalTableGrids {
  GridView table;        // "GWTableExtern": delivered height [m]; held at the column bottom
  GridView balance;      // "Balance": water moved [mm], positive into the soil
  GridView baseflow;     // "baseflow": 0 under an imposed table
  GridView distance;     // "groundwater_distance": table height minus surface height [m]
  GridView level;        // "groundwater_level": layer of the table
  ConstStackView heads;  // "geodetic_heads" [m], level 0 the surface
  StackView theta;       // "theta" [-]
};

class ExternalGroundwater {
 public:
  // Moves the table of every own cell with a delivered height to that height; an own cell
  // without one (nodata) moves nothing and books 0. Cells outside the sub-basins get
  // nodata in "Balance", "baseflow" and "groundwater_distance".
  void impose(const ExternalTableCells& cells, const ExternalTableGrids& g);
  bool applied() const { return applied_; }

 private:
  bool applied_ = false;
};

// "Max_Pumping" [mm] of every own cell in the sub-basins' column ranges of the rows, from
// its water table; the other cells of the ranges get nodata.
void update_max_pumping(const ExternalTableCells& cells, std::span<const ColumnRange> column_ranges,
                        GridView max_pumping, ConstGridView level, ConstStackView theta);

}  // namespace tolvo
