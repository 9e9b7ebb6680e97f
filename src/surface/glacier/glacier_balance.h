#pragma once
// The yearly area change of the dynamic glaciers on process 0: the glacier list is built
// from the glacier codes, each glacier's volume changes by its mass balance of the year,
// its area follows from the volume-area relation, and cells of its elevation bands gain or
// lose glacier fraction (the lowest band the most) until the area matches; a glacier that
// needs more room takes in the neighbours of its full, firn-free cells. New glacier cells
// (code -1) join a neighbouring glacier of their sub-basin or start a new one. Afterwards
// the mass balance carried by the area that changed goes to the remaining glacier cells.
//
// The model works on the cells the change can reach, which process 0 holds in a compact
// store (glacier_change_cells.h). A cell is valid when its sub-basin value is not nodata;
// scans run over the stored cells row by row, each row from left to right, as a scan over
// the whole grid meets them.

#include "framework/diagnostics_log.h"
#include "surface/glacier/glacier_census.h"
#include "surface/glacier/glacier_change_cells.h"
#include "surface/glacier/glacier_list.h"
#include "surface/snow/snow_settings.h"

namespace tolvo {

// Settings the glacier balance uses (of "[ice_firn]").
struct GlacierBalanceSettings {
  GlacierMethod method = GlacierMethod::kDynamicTemperatureIndex;
  double VAscaling = 28.5, VAexponent = 1.36;
  int numElevBands = 1, extraWeightFactorBand0 = 0;
  double relSizeNewGlacier = 0.25;
  int firn_levels = 1;

  static GlacierBalanceSettings From(const IceFirnSettings& s) {
    return {.method = s.method,
            .VAscaling = s.VAscaling,
            .VAexponent = s.VAexponent,
            .numElevBands = s.numElevBands,
            .extraWeightFactorBand0 = s.extraWeightFactorBand0,
            .relSizeNewGlacier = s.relSizeNewGlacier,
            .firn_levels = s.firn_levels};
  }
};

// A glacier without cells yet: code, sub-basin and the settings' relation and bands.
GlacierRecord NewGlacierRecord(const GlacierBalanceSettings& settings, int code, int subbasin, double cell_size);

// The FATAL entry of a glacier whose cells lie in two sub-basins; raises 84.
[[noreturn]] void RaiseGlacierInTwoSubbasins(DiagnosticsLog& log, const GlacierInTwoSubbasins& where);

// The glacier list of the set-up from the census of its cells: raises as above when the
// census met a glacier in two sub-basins; otherwise each glacier's volume from its area,
// that volume as its reference, and its elevation bands. The bands' changeable cells are
// collected where the glacier year ends, before any of them is used.
void BuildGlacierList(GlacierList& list, const GlacierCensus& census, DiagnosticsLog& log);

class GlacierBalanceModel {
 public:
  // `cells` holds the values the model reads and writes for the time of the change.
  GlacierBalanceModel(GlacierList& list, GlacierChangeCells& cells, const GlacierBalanceSettings& settings,
                      DiagnosticsLog& log);

  // One record per glacier code above 0, its volume from its area, its bands and their
  // changeable cells. Fails with 84 after its FATAL entry when a glacier lies in two
  // sub-basins.
  void BuildGlacierList();
  // Counts the cells of the glaciers selected by `code` (-1: all) and makes new glacier
  // cells part of a glacier; `widen_range` lets every cell widen the elevation range.
  void UpdateGlacierCells(int code, bool widen_range);
  void CollectChangeableCells(int code);
  void AddGrowthCells(int code);
  // The area change of every glacier on the evaluation date.
  void GlacierBalance();
  // Hands the mass balance of the area that changed to the remaining cells of each glacier.
  // A cell without glacier share afterwards holds no balance of its own, except where its
  // glacier vanished: then it keeps its part of that glacier's balance (mm over the cell),
  // which stays with it as long as no glacier covers it.
  void RedistributeMassBalance(int code);

  static constexpr int kMaxIterations = 31;
  static constexpr double kIceDensityFactor = 0.85;
  // How far, in steps between side neighbours, a year's change reaches from a cell that
  // carries a glacier code: a glacier takes in one ring of neighbours per iteration of its
  // balance at most, and the cells of its last ring read their neighbours' codes.
  static constexpr int kReach = kMaxIterations + 1;

 private:
  using Value = GlacierCellValue;
  bool Active() const { return is_dynamic(s_.method); }
  bool Valid(std::size_t i) const { return subbasin_[i] != nodata_; }
  bool Inside(int r, int c) const { return r >= 1 && r <= nrows_ && c >= 1 && c <= ncols_; }
  double CellArea() const { return cell_size_ * cell_size_; }
  double Firn(std::size_t i) const { return cells_.has_firn_total() ? firn_total_[i] : 0; }
  // A neighbour's value: NaN where the store does not keep the cell.
  double At(Value q, int r, int c) const { return cells_.At(q, r, c); }
  GlacierRecord NewRecord(int code, int subbasin) const;
  // A new cell of fraction f adds its area to a glacier that has volume.
  static void GrowVolume(GlacierRecord& glacier, double f, double cell_area_m2);
  bool EdgeCell(int r, int c, double code) const;
  void SetFirn(std::size_t i, double total);
  // Records may be appended by these, so they take glacier codes, not records.
  void Extend(int code, double w);
  void Recount(int code);
  void BalanceGlacier(std::size_t i);

  GlacierList& list_;
  GlacierChangeCells& cells_;
  GlacierBalanceSettings s_;
  DiagnosticsLog& log_;
  int nrows_, ncols_;
  double nodata_, cell_size_;
  std::span<double> fraction_, codes_, fraction_old_, codes_old_, mass_balance_, old_mass_balance_, firn_total_;
  std::span<const double> elevation_, subbasin_;
};

}  // namespace tolvo
