/*
 * Keeps glacier records in step with cell grids of glacier codes, fractions, firn and mass
 * balance, and changes a glacier's cells to match its volume. BuildGlacierList gathers the coded
 * cells into records, sets volume from area and builds elevation bands holding the cells that may
 * change. Each GlacierBalance restarts volumes from their reference, recounts the cells, adds the
 * cells' mass-balance change as volume, then lets BalanceGlacier add or remove cell fractions band
 * by band, extending the glacier when no cell can change. RedistributeMassBalance spreads the
 * balance of lost shares over the shares kept.
 */
#include "surface/glacier/glacier_balance.h"

#include <algorithm>
#include <cmath>

#include "framework/error_code.h"

namespace tolvo {

namespace {

constexpr double kNoFirn = 0.0001;  // mm; a neighbour with less firn counts as bare ice
// A remaining w within this of 0 ends the balancing of a glacier.
constexpr double kDone = 1e-5;      // cells

// Truncates toward zero: 3.7 gives 3 and -1.0 gives -1.
int Code(double value) { return static_cast<int>(value); }

}  // namespace

GlacierRecord NewGlacierRecord(const GlacierBalanceSettings& settings, int code, int subbasin, double cell_size) {
  return GlacierRecord(code, settings.numElevBands, settings.extraWeightFactorBand0, subbasin, settings.VAscaling,
                       settings.VAexponent, 0, 0, cell_size);
}

void RaiseGlacierInTwoSubbasins(DiagnosticsLog& log, const GlacierInTwoSubbasins& where) {
  log << "FATAL: \n\n=======================================\n"
      << "!!!! ERROR !!!! \n\n"
      << "glacier " << where.code << " is located in more than one subbasin:\n"
      << "First cell was found in subbasin " << where.first_subbasin << ",\n"
      << "whereas the cell in row " << where.r << " and col " << where.c << " belongs to subbasin " << where.subbasin
      << ".\nPlease make sure that each single glacier belongs to one specific subbasin only."
      << "[end-entry]";
  RaiseError(kGlacierInTwoSubbasins);
}

// Raises before adding any record when the census saw a glacier in two subbasins; each record then
// gets volume from area, that volume as reference, the reference area back from it, and its bands.
void BuildGlacierList(GlacierList& list, const GlacierCensus& census, DiagnosticsLog& log) {
  list.Clear();
  if (census.conflict) RaiseGlacierInTwoSubbasins(log, census.in_two_subbasins);
  for (const GlacierRecord& counted : census.records) {
    GlacierRecord& glacier = list.Add(counted);
    glacier.VolumeFromArea();
    glacier.reference_volume = glacier.volume;
    glacier.ReferenceAreaFromVolume();
    glacier.BuildBands();
  }
}

GlacierBalanceModel::GlacierBalanceModel(GlacierList& list, GlacierChangeCells& cells,
                                         const GlacierBalanceSettings& settings, DiagnosticsLog& log)
    : list_(list),
      cells_(cells),
      s_(settings),
      log_(log),
      nrows_(cells.geometry().nrows),
      ncols_(cells.geometry().ncols),
      nodata_(cells.geometry().nodata_value),
      cell_size_(cells.geometry().cellsize),
      fraction_(cells.values(Value::kFraction)),
      codes_(cells.values(Value::kCodes)),
      fraction_old_(cells.values(Value::kFractionOld)),
      codes_old_(cells.values(Value::kCodesOld)),
      mass_balance_(cells.values(Value::kMassBalance)),
      old_mass_balance_(cells.values(Value::kOldMassBalance)),
      firn_total_(cells.values(Value::kFirnTotal)),
      elevation_(cells.values(Value::kElevation)),
      subbasin_(cells.values(Value::kSubbasin)) {}

GlacierRecord GlacierBalanceModel::NewRecord(int code, int subbasin) const {
  return NewGlacierRecord(s_, code, subbasin, cell_size_);
}

// Leaves a glacier without positive volume alone. Otherwise adds f cells to the reference area in
// km² and moves the volume by the change of VAscaling * area^VAexponent, so balance already held
// in the volume is kept: reference area 2 km², f 0.5 and a 10000 m² cell give 2.005 km².
void GlacierBalanceModel::GrowVolume(GlacierRecord& glacier, double f, double cell_area_m2) {
  if (!(glacier.volume > 0)) return;
  const double a = glacier.reference_area + f * cell_area_m2 / 1e6;
  const double v = glacier.VAscaling * std::pow(std::max(a, 0.0), glacier.VAexponent);
  glacier.volume += v - glacier.reference_volume;
  glacier.reference_volume = v;
  glacier.reference_area = a;
}

// For a method that is not dynamic the list stays empty. Otherwise only cells with a positive code
// form glaciers; a glacier's first cell fixes its subbasin, and a later cell in another subbasin
// is fatal.
void GlacierBalanceModel::BuildGlacierList() {
  list_.records.clear();
  if (!is_dynamic(s_.method)) return;
  list_.index.clear();
  cells_.ForEachCell([&](std::size_t i, int r, int c) {
    if (!Valid(i) || !(codes_[i] > 0)) return;
    const int code = Code(codes_[i]);
    const int subbasin = Code(subbasin_[i]);
    if (!list_.Mapped(code)) list_.Add(NewRecord(code, subbasin));
    GlacierRecord& glacier = list_[code];
    if (glacier.subbasin != subbasin) {
      RaiseGlacierInTwoSubbasins(
          log_, {.code = code, .first_subbasin = glacier.subbasin, .r = r, .c = c, .subbasin = subbasin});
    }
    // A code without a fraction adds no area.
    glacier.AddCell(Firn(i) == 0, std::max(fraction_[i], 0.0), elevation_[i], CellArea());
  });
  for (GlacierRecord& glacier : list_.records) {
    glacier.VolumeFromArea();
    glacier.reference_volume = glacier.volume;
    glacier.ReferenceAreaFromVolume();
    glacier.BuildBands();
  }
  CollectChangeableCells(-1);
}

// code -1 updates every glacier; any other code limits the known cells to that glacier, while new
// cells (-1) and unknown positive codes still become glacier. Cells coded below -1 are skipped.
void GlacierBalanceModel::UpdateGlacierCells(int code, bool widen_range) {
  if (!Active()) return;
  // Neighbours a new glacier cell may join: above, right, below, left, then the diagonals
  // above-right, below-right, below-left, above-left.
  static constexpr int kRow[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
  static constexpr int kCol[8] = {0, 1, 0, -1, 1, 1, -1, -1};
  const double f_new = s_.relSizeNewGlacier;
  cells_.ForEachCell([&](std::size_t i, int r, int c) {
    if (!Valid(i) || !(codes_[i] >= -1)) return;
    int g = Code(codes_[i]);
    const double z = elevation_[i];
    if (list_.Mapped(g)) {
      if (code >= 0 && g != code) return;
      GlacierRecord& glacier = list_[g];
      // A known glacier's cell without a fraction starts at the new-glacier share and grows the
      // volume.
      if (fraction_[i] == nodata_) {
        codes_old_[i] = g;
        fraction_[i] = f_new;
        GrowVolume(glacier, f_new, CellArea());
      }
      glacier.AddCell(widen_range, fraction_[i], z, CellArea());
      return;
    }
    // Only a new glacier cell (-1) or an unknown positive code becomes glacier; code 0
    // marks no glacier.
    if (g == 0) return;
    // The first of the eight neighbours with a positive code in the same subbasin gives its code;
    // with none the cell starts a glacier numbered LargestCode() plus one. The code is written
    // back at once, so later new cells in this pass can join it.
    if (g == -1) {
      int joined = 0;
      for (int k = 0; k < 8 && joined == 0; ++k) {
        const int rn = r + kRow[k];
        const int cn = c + kCol[k];
        if (!Inside(rn, cn)) continue;
        const double neighbour = At(Value::kCodes, rn, cn);
        if (neighbour > 0 && At(Value::kSubbasin, rn, cn) == subbasin_[i]) joined = Code(neighbour);
      }
      g = joined > 0 ? joined : list_.LargestCode() + 1;
      codes_[i] = g;
    }
    codes_old_[i] = g;
    fraction_[i] = f_new;
    if (!list_.Mapped(g)) list_.Add(NewRecord(g, Code(subbasin_[i])));
    GlacierRecord& glacier = list_[g];
    GrowVolume(glacier, f_new, CellArea());
    glacier.AddCell(Firn(i) == 0, f_new, z, CellArea());
  });
}

// True when one of the four side neighbours inside the grid has another code; the grid border
// alone makes no edge.
bool GlacierBalanceModel::EdgeCell(int r, int c, double code) const {
  static constexpr int kRow[4] = {-1, 0, 1, 0};
  static constexpr int kCol[4] = {0, -1, 0, 1};
  for (int k = 0; k < 4; ++k) {
    const int rn = r + kRow[k];
    const int cn = c + kCol[k];
    if (Inside(rn, cn) && At(Value::kCodes, rn, cn) != code) return true;
  }
  return false;
}

// Clears the bands of the selected glaciers, all of them for code -1, and fills them with
// changeable cells: positive fraction and code, no firn, and on the glacier's edge or only partly
// covered.
void GlacierBalanceModel::CollectChangeableCells(int code) {
  const auto selected = [&](int g) { return list_.Mapped(g) && (code < 0 || g == code); };
  for (GlacierRecord& glacier : list_.records) {
    if (code < 0 || glacier.code == code) glacier.ClearBands();
  }
  cells_.ForEachCell([&](std::size_t i, int r, int c) {
    if (!Valid(i)) return;
    const double f = fraction_[i];
    const double g = codes_[i];
    if (!(f > 0) || !(g > 0) || Firn(i) > 0) return;
    if ((EdgeCell(r, c, g) || f < 1) && selected(Code(g))) list_[Code(g)].AddCellToBand(i, elevation_[i]);
  });
  // Glaciers under firn everywhere: their edge and partial cells whatever the firn.
  std::vector<char> empty(list_.records.size(), 0);
  bool any = false;
  for (std::size_t k = 0; k < list_.records.size(); ++k) {
    const GlacierRecord& glacier = list_.records[k];
    // A selected glacier left with no changeable cell gets the second pass, which also admits a
    // fraction of exactly 0 and skips non-integer codes.
    empty[k] = (code < 0 || glacier.code == code) && glacier.changeable_count == 0 ? 1 : 0;
    any = any || empty[k] != 0;
  }
  if (!any) return;
  cells_.ForEachCell([&](std::size_t i, int r, int c) {
    if (!Valid(i)) return;
    const double g = codes_[i];
    if (!list_.Mapped(Code(g)) || g != Code(g)) return;
    const std::size_t k = list_.index.at(Code(g));
    const double f = fraction_[i];
    if (empty[k] != 0 && (EdgeCell(r, c, g) || (f >= 0 && f < 1))) list_.records[k].AddCellToBand(i, elevation_[i]);
  });
}

// The firn total is written only where that grid exists; the cell is marked either way.
void GlacierBalanceModel::SetFirn(std::size_t i, double total) {
  if (cells_.has_firn_total()) firn_total_[i] = total;
  cells_.MarkFirnSet(i);
}

// Joins open cells beside a fully covered cell of this glacier in the same subbasin, giving them
// fraction 0 and the glacier's code so distribution can grow them. Up to four passes, stopping
// once the glacier has changeable cells: passes 1 and 3 take only negatively coded cells beside
// firn-free ice and give them no firn, passes 2 and 4 any open cell with the neighbour's firn;
// passes 1 and 2 need a fraction of exactly 0, passes 3 and 4 also accept below 0 and run only if
// pass 2 joined nothing.
void GlacierBalanceModel::AddGrowthCells(int code) {
  if (!list_.Mapped(code)) return;
  list_[code].ClearBands();
  static constexpr int kRow[4] = {-1, 0, 1, 0};  // above, right, below, left
  static constexpr int kCol[4] = {0, 1, 0, -1};
  const auto full_neighbour = [&](std::size_t i, int r, int c) {
    for (int k = 0; k < 4; ++k) {
      const int rn = r + kRow[k];
      const int cn = c + kCol[k];
      if (Inside(rn, cn) && At(Value::kSubbasin, rn, cn) == subbasin_[i] && At(Value::kFraction, rn, cn) == 1 &&
          At(Value::kCodes, rn, cn) == code) {
        return k;
      }
    }
    return -1;
  };
  long joined_in_pass2 = 0;
  for (int pass = 1; pass <= 4; ++pass) {
    if (list_[code].changeable_count != 0) break;
    if (pass >= 3 && joined_in_pass2 != 0) break;
    const bool bare_ice_only = pass == 1 || pass == 3;  // cells without a code next to firn-free ice
    cells_.ForEachCell([&](std::size_t i, int r, int c) {
      if (!Valid(i)) return;
      const double f = fraction_[i];
      const bool open = pass <= 2 ? f == 0 : f <= 0;
      if (!open || (bare_ice_only && !(codes_[i] < 0))) return;
      const int k = full_neighbour(i, r, c);
      if (k < 0) return;
      const double neighbour_firn = cells_.has_firn_total() ? At(Value::kFirnTotal, r + kRow[k], c + kCol[k]) : 0;
      if (bare_ice_only && !(neighbour_firn < kNoFirn)) return;
      fraction_[i] = 0;
      codes_[i] = code;
      SetFirn(i, bare_ice_only ? 0 : neighbour_firn);
      list_[code].AddCellToBand(i, elevation_[i]);
      if (pass == 2) ++joined_in_pass2;
    });
  }
}

// Counts the glacier's cells again; when that finds no elevation, counts once more with the
// widened range, then rebuilds the bands.
void GlacierBalanceModel::Recount(int code) {
  list_[code].ResetCount();
  UpdateGlacierCells(code, false);
  if (list_[code].min_elevation == GlacierRecord::kNoElevation) {
    list_[code].ResetCount();
    UpdateGlacierCells(code, true);
  }
  list_[code].BuildBands();
}

// Only growth looks for new cells; either way the glacier is recounted and its changeable cells
// collected again.
void GlacierBalanceModel::Extend(int code, double w) {
  list_[code].ResetCount();
  if (w > 0) {
    log_ << "DEBUG: "
         << "growing the glacier..."
         << "[end-entry]";
    AddGrowthCells(code);
  } else {
    log_ << "DEBUG: "
         << "shrinking the glacier..."
         << "[end-entry]";
  }
  Recount(code);
  CollectChangeableCells(code);
}

// Each call restarts every volume from its reference, recounts the cells (widened for glaciers
// found without an elevation), rebuilds bands and changeable cells, adds the cells' balance as ice
// volume, then balances each glacier in list order.
void GlacierBalanceModel::GlacierBalance() {
  if (!Active()) return;
  for (GlacierRecord& glacier : list_.records) {
    glacier.ResetCount();
    glacier.volume = glacier.reference_volume;
  }
  UpdateGlacierCells(-1, false);
  for (std::size_t i = 0; i < list_.records.size(); ++i) {
    const int code = list_.records[i].code;
    if (list_.records[i].min_elevation == GlacierRecord::kNoElevation) {
      list_.records[i].ResetCount();
      UpdateGlacierCells(code, true);
    }
    list_[code].BuildBands();
  }
  CollectChangeableCells(-1);
  // A glacier born at this year's end has no volume yet: it starts from that of its area,
  // before its cells' balance is added.
  for (GlacierRecord& glacier : list_.records) {
    if (glacier.volume == 0 && glacier.reference_volume == 0) glacier.AreaFromVolume();
  }
  cells_.ForEachCell([&](std::size_t i, int, int) {
    if (!Valid(i)) return;
    const double f = fraction_[i];
    const double g = codes_[i];
    if (!(f >= 0) || !(g >= 0) || !list_.Mapped(Code(g))) return;
    // The change of mass balance since the last count, as ice, times the glacier's share and the
    // cell's area in km²: f 0.5, 100 mm of ice and a 10000 m² cell add 0.5 * 0.1 * 0.01 = 0.0005.
    const double ice_mm = (mass_balance_[i] - old_mass_balance_[i]) / kIceDensityFactor;
    list_[Code(g)].AddVolume(f * ice_mm / 1000 * CellArea() / 1e6);
  });
  log_ << "DEBUG: Glacierbalance\n"
       << "[end-entry]";
  for (std::size_t i = 0; i < list_.records.size(); ++i) BalanceGlacier(i);
}

// Turns the volume change into w, the cells to add (negative to remove), and works it off in up to
// kMaxIterations rounds: with no band or changeable cell the glacier is extended and the round
// ends; otherwise the fraction per call F is spread over the elevation bands, and what could not
// be placed becomes the new w and extends the glacier.
void GlacierBalanceModel::BalanceGlacier(std::size_t i) {
  const int code = list_.records[i].code;
  const GlacierCellValues cells{.fraction = fraction_, .codes = codes_};
  double w = 0;
  double target = 0;
  {
    GlacierRecord& glacier = list_[code];
    target = glacier.AreaFromVolume();
    w = glacier.ComputeCellsToAdd();
    for (GlacierBand& band : glacier.bands) band.CountChangeable(fraction_, w);
    log_ << "DEBUG: "
         << "Glacier:\t" << static_cast<long long>(i) << "\n"
         << "Old Volume:\t" << glacier.reference_volume << "\n"
         << "New Volume:\t" << glacier.volume << "\n"
         << "Old Area:\t" << glacier.reference_area << "\n"
         << "New Area:\t" << glacier.area << "\n"
         << "[end-entry]";
  }
  bool done = false;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    if (std::abs(w) <= kDone) {
      done = true;
      break;
    }
    GlacierRecord& glacier = list_[code];
    const long N = glacier.CountChangeableCells(fraction_, w);
    if (glacier.bands.empty() || N < 1) {
      Extend(code, w);
      continue;
    }
    const double F = glacier.FractionPerCall(fraction_, true, w);
    log_ << "DEBUG: "
         << "number of cells to add: \t" << w << "\n"
         << "number of changeable cells: \t" << static_cast<long long>(N) << "\n"
         << "fraction of cells to add per iteration: \t" << F << "[end-entry]";
    w = 0;
    for (int m = 0; m < glacier.numElevBands; ++m) w += glacier.DistributeOverBands(cells, m, F);
    if (std::abs(w) > kDone) Extend(code, w);
  }
  if (!done && std::abs(w) > kDone) {
    log_ << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to remove or add "
            "glacier areas for glacier"
         << static_cast<long long>(i) << "\n-----------------------------\n"
         << "[end-entry]";
  }
  log_ << "DEBUG: "
       << "---------------------------------\n\n"
       << "[end-entry]";
  // The area the cells hold now: the area of the volume less what could not be placed
  // (a recount during an extension would miss the cells changed after it).
  GlacierRecord& glacier = list_[code];
  // Example: a target of 2.0 km² with 3 cells of 10000 m² left unplaced gives 1.97 km².
  glacier.area = target - w * CellArea() / 1e6;
  glacier.reference_area = glacier.area;
  glacier.reference_volume = glacier.volume;
}

// For the selected glaciers, all for code -1, the balance of the share lost in each cell, or of
// the whole old share where the code changed, is spread evenly over the fraction still covered: a
// -500 mm cell going from 1 to 0.4 loses -300, and with a remaining fraction sum of 3 each kept
// cell gets -100.
void GlacierBalanceModel::RedistributeMassBalance(int code) {
  if (!Active()) return;
  const auto selected = [&](double g) { return g >= 0 && list_.Mapped(Code(g)) && (code < 0 || Code(g) == code); };
  for (GlacierRecord& glacier : list_.records) {
    if (code >= 0 && glacier.code != code) continue;
    glacier.lost_mass_balance = glacier.old_fraction_sum = glacier.fraction_sum = 0;
  }
  cells_.ForEachCell([&](std::size_t i, int, int) {
    if (!Valid(i)) return;
    const double g_old = codes_old_[i];
    if (selected(g_old)) {
      GlacierRecord& glacier = list_[Code(g_old)];
      const double mb = mass_balance_[i];
      const double f_old = fraction_old_[i];
      glacier.lost_mass_balance += g_old == codes_[i] ? mb * (f_old - fraction_[i]) : mb * f_old;
      glacier.old_fraction_sum += f_old;
    }
    if (selected(codes_[i])) list_[Code(codes_[i])].fraction_sum += fraction_[i];
  });
  for (GlacierRecord& glacier : list_.records) {
    if (code >= 0 && glacier.code != code) continue;
    glacier.mass_balance_correction = glacier.fraction_sum > 0 ? glacier.lost_mass_balance / glacier.fraction_sum : 0;
  }
  cells_.ForEachCell([&](std::size_t i, int, int) {
    if (!Valid(i)) return;
    if (fraction_[i] > 0) {
      if (selected(codes_[i])) mass_balance_[i] += list_[Code(codes_[i])].mass_balance_correction;
      return;
    }
    // A cell the glacier left: its balance went to the cells the glacier keeps. Where the
    // glacier kept no share anywhere, nothing took it: the cell keeps its part of the
    // vanished glacier's balance, in mm over the whole cell, so that the glacier's loss
    // stays in the sub-basin's books.
    const double f_old = fraction_old_[i];
    if (!(f_old > 0)) return;
    const double g_old = codes_old_[i];
    const bool vanished = selected(g_old) && !(list_[Code(g_old)].fraction_sum > 0);
    // Example: a cell of a vanished glacier with old share 0.4 and -500 mm keeps -200; a cell
    // whose glacier lives on is set to 0.
    mass_balance_[i] = vanished ? mass_balance_[i] * std::min(f_old, 1.0) : 0;
  });
}

}  // namespace tolvo
