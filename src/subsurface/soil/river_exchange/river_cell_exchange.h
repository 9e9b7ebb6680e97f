#pragma once
// The exchange of linked river cells between processes. Cells that may take water from
// one river are computed by one process, the computing process of the river's link, so
// that the river's remaining flow is shared out in one memory and in one order. Before a
// soil sub-step each holder sends the state of its linked cells (one value of every grid,
// every level of every stack of the exchange list) to the computing process, which keeps
// them in a spare row of every such grid and stack. During the sub-step the spare row
// stands in the row table at row (first own row − 1), so the column solver computes the
// spare cells as one more row; afterwards the row table is restored and the results go
// back to their holders.
//
// Spare cell j (0-based) is the j-th cell met when walking the river links in order,
// taking only the links this process computes, each with all its cells in order; it lies
// in column j + 1 of the spare row. The spare rows and message buffers are made once and
// reused every sub-step.
//
// Owns the spare rows, the message buffers and the column and heat grids widened to the
// spare row. Reads and writes every grid and stack of the exchange list (the grid table's
// grids named in exchanged_grids and the soil model's own copies handed in) at the linked
// cells, and their row tables while the spare rows stand in.

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/collective.h"
#include "framework/diagnostics_log.h"
#include "framework/matrix.h"
#include "setup/river_links.h"
#include "subsurface/soil/soil_column_solver.h"
#include "subsurface/soil/soil_heat_column.h"

namespace tolvo {

// The grids and stacks whose values travel with a cell, in message order: every grid,
// then every stack.
struct ExchangedGrids {
  std::vector<GridView> grids;
  std::vector<StackView> stacks;
};

// What the soil model lends the exchange list: its look-up of the grid table and the
// grids it keeps itself (each none where it has none).
struct ExchangeListSources {
  std::function<GridView(std::string_view)> grid;    // the table's grid of an identifier
  std::function<StackView(std::string_view)> stack;  // the table's stack of an identifier
  GridView water_input;                              // the soil model's water input
  GridView elevation;                                // the elevation model
  int landuse_layers = 1;
  GridView snow_outflow_kept;  // the soil's copy of the snow model's outflow
  bool layered_snow = false;   // without the copy the pack reads "snowcover_outflow"
  GridView snow_water_received, drawn_baseflow, undrawn_hand_back, groundwater_irrigation;
};

// The exchange list of the soil model.
ExchangedGrids exchanged_grids(const ExchangeListSources& sources);

// Where the linked cells lie and who computes them.
struct RiverCellLayout {
  const std::vector<RiverLink>* river_links = nullptr;  // none: no links
  const LinkCellLists* lists = nullptr;                 // none: no cells
  int spare_row = 0;                                    // first own row − 1
  int ncols = 0;
  double nodata = 0;
  int rank = 0;
  int process_count = 1;
};

class RiverCellExchange {
 public:
  // Collective: the spare rows of the grids and stacks of `list` (each row table once),
  // the message buffers and the count of doubles a cell carries, known to every process.
  // Linked cells cannot carry tracers yet: with links and `carries_tracers` every process
  // stops with 1150.
  void set_up(const RiverCellLayout& layout, const ExchangedGrids& list, bool carries_tracers, DiagnosticsLog& log);
  bool is_set_up() const { return lists_ != nullptr; }
  bool links() const { return links_; }
  int cell_value_count() const { return cell_value_count_; }
  // Columns of the spare row while it holds linked cells (else 0).
  int spare_columns() const { return cell_count_ > 0 ? spare_columns_ : 0; }

  // Point to point: the linked cells to their computing process, the spare rows swapped
  // into the row tables.
  void before_step();
  // Point to point: the results back to their holders, the row tables restored.
  void after_step();
  // Fills the buffers with values no cell holds, so that a cell the exchange misses shows.
  void mark_buffers();

  // The column grids of a sub-step: with spare cells, widened once to the spare row (1 for
  // a grid of the solver that the exchange does not carry).
  const SoilColumnGrids& step_column_grids(const SoilColumnGrids& grids, DiagnosticsLog& log);
  // The heat grids widened to the spare row (1 for one the exchange does not carry).
  void widen_heat_grids(SoilHeatGrids& grids, DiagnosticsLog& log) const;

 private:
  // The spare row of one exchanged grid: `values` holds columns 0..spare columns; `saved`
  // the grid's own row while the spare row stands in for it.
  struct SpareGridRow {
    GridView grid;
    std::vector<double> values;
    double* saved = nullptr;
  };
  // The spare row of one exchanged stack, laid out as a stack row: levels of a cell together,
  // columns 0..spare columns; `saved` the stack's own row while the spare row stands in.
  struct SpareStackRow {
    StackView stack;
    std::vector<double> values;
    StackRow saved{};
    int stride = 0;  // levels + 1
  };
  int add_grid(GridView grid);
  int add_stack(StackView stack);
  long pack(int row, int col, std::span<double> buffer, long position) const;
  long unpack(int row, int col, std::span<const double> buffer, long position);
  template <typename Visit>
  void for_each_spare_cell(Visit&& visit) const;
  void swap_in();
  void swap_out();
  // Widens a view to the spare row (and its columns); false for a view of a grid that the
  // exchange does not carry.
  template <typename View>
  bool widen(View& v) const;

  RiverCellLayout layout_;
  bool links_ = false;        // the run has river links: linked cells are computed in spare rows
  int cell_count_ = 0;        // spare cells of this process
  int cell_value_count_ = 0;  // doubles per exchanged cell (process 0's count)
  int spare_columns_ = 0;     // columns of the spare row (at least the grid's)
  bool swapped_ = false;      // the spare rows stand in the row tables
  std::vector<SpareGridRow> grids_;
  std::vector<SpareStackRow> stacks_;
  const std::vector<RiverLink>* river_links_ = nullptr;
  const LinkCellLists* lists_ = nullptr;
  // Per holder rank: the cells it sends here; per computing rank: the cells sent there.
  std::vector<std::vector<double>> receive_buffers_;
  std::vector<std::vector<double>> send_buffers_;
  std::vector<long> positions_;  // per holder rank
  // The messages of the two exchanges, over the buffers: before a step the send buffers
  // go out and the receive buffers come in, after it the other way round.
  std::vector<SentValues> to_computing_, to_holders_;
  std::vector<ReceivedValues> from_holders_, from_computing_;
  SoilColumnGrids spare_column_grids_;  // the column grids with the spare row in range
  bool spare_column_grids_bound_ = false;
};

}  // namespace tolvo
