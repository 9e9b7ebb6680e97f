#include "surface/glacier/glacier_update.h"

#include <cmath>

#include "framework/linear_storage.h"

namespace tolvo {

void GlacierOutflowStep(std::span<const ZoneRecord> ice, std::span<const ZoneRecord> firn,
                        std::span<const ZoneRecord> snow, std::span<const GlacierSubbasinRecord> subbasins,
                        const GlacierStorages& storages, std::span<ZoneRecord> total, std::span<double> water) {
  const auto mean = [](const ZoneRecord& z) { return z.RelCellSum != 0 ? z.sx / z.RelCellSum : 0; };
  // The recession constants count steps: each storage advances by one step.
  const double a_ice = linear_storage_coefficient(1, storages.kice);
  const double a_firn = linear_storage_coefficient(1, storages.kfirn);
  const double a_snow = linear_storage_coefficient(1, storages.ksnow);
  for (std::size_t j = 1; j < total.size() && j < subbasins.size(); ++j) {
    const ZoneRecord& I = ice[j];
    ZoneRecord& Q = total[j];
    Q.n = I.n;
    Q.RelCellSum = I.RelCellSum;
    Q.sx = 0;
    const GlacierSubbasinRecord& record = subbasins[j];
    if (!record.hasGlacier) continue;
    const double area = record.glacierArea + record.nonGlacierArea;
    const double fg = area > 0 ? record.glacierArea / area : 0;
    if (fg > 0) {
      storages.ice[j] = linear_storage_outflow(storages.ice[j], mean(I) / fg, a_ice);
      storages.firn[j] = linear_storage_outflow(storages.firn[j], mean(firn[j]) / fg, a_firn);
      storages.snow[j] = linear_storage_outflow(storages.snow[j], mean(snow[j]) / fg, a_snow);
    } else {
      // The glacier left the sub-basin: its storages hold their water over the whole
      // sub-basin (KeepStoredMeltOverNewArea) and drain without inflow.
      storages.ice[j] = linear_storage_outflow(storages.ice[j], 0, a_ice);
      storages.firn[j] = linear_storage_outflow(storages.firn[j], 0, a_firn);
      storages.snow[j] = linear_storage_outflow(storages.snow[j], 0, a_snow);
    }
    Q.sx = (fg > 0 ? fg : 1) * (storages.snow[j] + storages.ice[j] + storages.firn[j]) * I.n;
    if (j < water.size() && Q.RelCellSum != 0) water[j] = Q.sx / Q.RelCellSum;
  }
}

bool EndsGlacierEvaluationDay(const ModelDate& date, int month, int day, double dt_min, double min_to_int_end) {
  return date.month == month && date.day == day &&
         (dt_min + min_to_int_end) / 60 + static_cast<double>(date.hour) > 24.001;
}

namespace {

// Moves the snow above the limit from the ordinary store (mm over the unglacierised part
// 1 - f) into the glacier store (mm over the glacierised part f), solid and liquid in their
// proportions. The glacier's mass balance, kept over the glacierised part like its store,
// gains the same water.
double MoveSnowIntoGlacier(const GlacierYearEndGrids& g, const GlacierYearEndSettings& s, int r, int c, double f) {
  double& T = g.total(r, c);
  const double E = T - s.maxSnowPackToCreateGlacier;
  const double share = (1 - f) / f;
  const double T_old = T;
  g.total_g(r, c) += share * E;
  g.solid_g(r, c) += share * (g.solid(r, c) * E / T_old);
  g.liquid_g(r, c) += share * (g.liquid(r, c) * E / T_old);
  T -= E;
  g.solid(r, c) -= g.solid(r, c) * E / T_old;
  g.liquid(r, c) -= g.liquid(r, c) * E / T_old;
  g.mass_balance(r, c) += share * E;
  return E;
}

// The glacier's snow of the year becomes the newest firn level.
void RenewFirn(const GlacierYearEndGrids& g, int r, int c, bool new_glacier) {
  const int levels = g.firn.empty() ? 0 : g.firn.level_count();
  double total = 0;
  if (new_glacier) {
    for (int k = 2; k <= levels; ++k) g.firn(r, c, k) = 0;
  } else {
    for (int k = levels; k >= 2; --k) {
      g.firn(r, c, k) = g.firn(r, c, k - 1);
      total += g.firn(r, c, k);
    }
  }
  const double snow = g.total_g(r, c);
  if (levels >= 1) g.firn(r, c, 1) = snow;
  total += snow;
  if (levels >= 0 && !g.firn.empty()) g.firn(r, c, 0) = total;
  g.firn_total(r, c) = total;
  g.total_g(r, c) = g.solid_g(r, c) = g.liquid_g(r, c) = 0;
}

}  // namespace

GlacierYearEnd EndGlacierYearInCell(const GlacierYearEndGrids& g, const GlacierYearEndSettings& s, int r, int c) {
  GlacierYearEnd result;
  const double f = g.fraction(r, c);
  const double limit = s.maxSnowPackToCreateGlacier;
  if (f != s.nodata && f > 0) {
    if (f < 1 && g.total(r, c) > limit) result.moved = MoveSnowIntoGlacier(g, s, r, c, f);
    if (f >= 1) g.total(r, c) = g.liquid(r, c) = g.solid(r, c) = 0;
    g.codes_old(r, c) = g.codes(r, c);
    RenewFirn(g, r, c, false);
    return result;
  }
  if (!(g.total(r, c) > limit)) return result;
  result.new_glacier = true;
  if (g.codes(r, c) < 0) {
    g.codes(r, c) = -1;
  } else {
    g.codes_old(r, c) = g.codes(r, c);
  }
  const double f_new = s.relSizeNewGlacier;
  const double vanished = VanishedGlacierBalance(g.mass_balance(r, c), s.nodata);
  g.fraction(r, c) = g.fraction_old(r, c) = f_new;
  g.total_g(r, c) = g.total(r, c);
  g.liquid_g(r, c) = g.liquid(r, c);
  g.solid_g(r, c) = g.solid(r, c);
  result.moved = MoveSnowIntoGlacier(g, s, r, c, f_new);
  RenewFirn(g, r, c, true);
  // The new glacier takes over the balance a vanished glacier left in the cell, spread over
  // its share; as its old balance too, it adds no volume.
  g.mass_balance(r, c) = g.old_mass_balance(r, c) = g.firn_total(r, c) + vanished / f_new;
  return result;
}

void KeepCellSnowOverNewArea(const GlacierYearEndGrids& g, int r, int c, double f_old, double f_new) {
  if (f_old == f_new) return;
  const double d_old = 1 - f_old;
  const double d_new = 1 - f_new;
  const GridView ordinary[] = {g.total, g.solid, g.liquid};
  const GridView on_glacier[] = {g.total_g, g.solid_g, g.liquid_g};
  if (d_new > 0) {
    for (const GridView& store : ordinary) store(r, c) *= d_old / d_new;
    return;
  }
  // The cell is glacier all over: its snow lies on the glacier now (f_new = 1).
  g.mass_balance(r, c) += d_old * g.total(r, c);
  for (int k = 0; k < 3; ++k) {
    on_glacier[k](r, c) += d_old * ordinary[k](r, c);
    ordinary[k](r, c) = 0;
  }
}

void KeepStoredMeltOverNewArea(const GlacierStorages& storages, std::size_t j, double fg_old, double fg_new) {
  // Without glacier area the storages hold their outflow over the whole sub-basin.
  const auto area = [](double fg) { return fg > 0 ? fg : 1.0; };
  if (area(fg_old) == area(fg_new)) return;
  for (const std::span<double>& Q : {storages.ice, storages.firn, storages.snow}) {
    if (j < Q.size()) Q[j] *= area(fg_old) / area(fg_new);
  }
}

}  // namespace tolvo
