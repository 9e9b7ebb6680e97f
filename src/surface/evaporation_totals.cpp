// The real fluxes of the evapotranspiration model: the evaporation of the snow cover
// drawn from the snow store before the snow step, the opening of the real fluxes' step,
// and at the end of the step the total real evapotranspiration of each cell
//   real_transpiration0 = snow_evaporation + interception_evaporation0 + real_evaporation
//                         + sum of real_transpiration<k>
// with the statistics and outputs of the real fluxes. The real transpiration and soil
// evaporation are written by the soil model during its sub-steps, the interception
// evaporation by the interception model.

#include <omp.h>

#include <algorithm>
#include <iomanip>
#include <vector>

#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/zone_index.h"
#include "setup/spin_up.h"
#include "surface/snow/snow_cell.h"
#include "surface/snow_evaporation.h"
#include "surface/verdunstungsmodellklasse.h"

namespace tolvo {

// A log line is due every hour when the interval is 1, and for a larger interval only when the
// hour plus GetHourShift() is a multiple of it. For example, with shift 2 and interval 6 it is due
// at hours 4, 10, 16 and 22. An interval of 0 or below never logs.
bool verdunstungsmodellklasse::LogLineDue(long long hour) const {
  const int interval = GetLogInterval();
  return interval == 1 || (interval > 1 && (static_cast<long long>(GetHourShift()) + hour) % interval == 0);
}

// A cell is a follower when a masters grid exists and holds nodata at the cell. Followers are
// skipped by the snow loop, which leaves their grids to CopyResponseUnitMasters.
bool verdunstungsmodellklasse::ResponseUnitFollower(int r, int c) const {
  return !hru_masters_.empty() && hru_masters_(r, c) == geometry().nodata_value;
}

// The glacier fraction is clamped to 0..1, so a stored 1.2 counts as fully glaciated. It is 0 when
// there is no glacier grid.
double verdunstungsmodellklasse::GlacierShare(int r, int c) const {
  return glacier_.empty() ? 0.0 : std::clamp(glacier_(r, c), 0.0, 1.0);
}

void verdunstungsmodellklasse::SnowEvaporation(const ModelDate& d) {
  if (ModuleSwitch == 0 || snow_storage_.empty()) return;
  current_date() = d;
  if (LogLineDue(d.hour)) {
    log() << std::setw(20) << "snow_evaporation"
          << " " << d.day << "." << d.month << "." << d.year << " " << d.hour << ". h "
          << "(time of meteo data)"
          << "[end-entry]";
  }
  // The glacier grids are looked up only once per run. Both must exist, otherwise
  // evaporation_on_glacier_ stays empty, glacier_snow is false and the glacier part is skipped in
  // both this method and EndOfStepTotals.
  if (!glacier_snow_checked_) {
    glacier_snow_checked_ = true;
    if (FindGrid("SnowEvaporation_onGlacier", true) > 0 && FindGrid("TotalSnowStorage_onGlacier", true) > 0) {
      evaporation_on_glacier_ = (*grids())[RequireGrid("SnowEvaporation_onGlacier")].values;
      solid_on_glacier_ = (*grids())[RequireGrid("SolidSnowStorage_onGlacier")].values;
    }
  }
  snow_evaporation_.statistic->BeginStep();
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  // Under an energy-balance snow method the snow model computes the sublimation itself.
  const bool energy = TraitsOfSnowMethod(snow_method_).energy_balance;
  const bool glacier_snow = !evaporation_on_glacier_.empty();
  GridView snow = snow_evaporation_.values.view();
  GridView pot_evaporation = potential_evaporation_.values.view();
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!OwnCell(r, c) || ResponseUnitFollower(r, c)) continue;
      const double S0 = snow_storage_(r, c);
      // Under the energy balance, snow-covered cells only get their potential demands set to zero.
      // snow_evaporation_ is not touched here.
      if (energy) {
        if (S0 > 0) {
          for (int k = 1; k <= n_layers_; ++k) {
            Layer& layer = layers_[static_cast<std::size_t>(k)];
            if (layer.landuse(r, c) != g.nodata_value) layer.pot_transpiration.values(r, c) = 0;
          }
          pot_evaporation(r, c) = 0;
        }
        continue;
      }
      // The value is reset before the draw, so a cell without snow, or a fully glaciated one
      // (share 1), reports zero.
      snow(r, c) = 0;
      if (glacier_snow) evaporation_on_glacier_(r, c) = 0;
      const double share = GlacierShare(r, c);
      // The non-glacier draw passes the demand grids themselves and takes from the whole store S0,
      // not a share of it. The glacier draw below works on copies of the demands.
      if (share < 1 && S0 > 0) {
        double S = S0;
        double E = 0;
        for (int k = 1; k <= n_layers_; ++k) {
          Layer& layer = layers_[static_cast<std::size_t>(k)];
          if (layer.landuse(r, c) != g.nodata_value) E += DrawFromSnow(S, layer.pot_transpiration.values(r, c));
        }
        E += DrawFromSnow(S, pot_evaporation(r, c));
        snow(r, c) = E;
        snow_storage_(r, c) = S;
      }
      if (share > 0 && glacier_snow) {
        // The snow on the glacier meets what is left of the demands, which it does not lower.
        double Sg = solid_on_glacier_(r, c);
        double Eg = 0;
        for (int k = 1; k <= n_layers_; ++k) {
          Layer& layer = layers_[static_cast<std::size_t>(k)];
          if (layer.landuse(r, c) == g.nodata_value) continue;
          double demand = layer.pot_transpiration.values(r, c);
          Eg += DrawFromSnow(Sg, demand);
        }
        double demand = pot_evaporation(r, c);
        Eg += DrawFromSnow(Sg, demand);
        evaporation_on_glacier_(r, c) += Eg;
        solid_on_glacier_(r, c) = Sg;
      }
    }
  }
  if (!hru_masters_.empty()) {
    // A unit's master may lie on another process's rows.
    std::vector<GridView> copied;
    // Each layer's demand and interception grids are copied, along with the snow part's grids.
    // Empty grids are left out, because evaporation_on_glacier_ and solid_on_glacier_ exist only
    // with glacier snow.
    for (Layer& layer : layers_) {
      copied.insert(copied.end(), {layer.pot_transpiration.values.view(), layer.interception.values.view()});
    }
    for (const GridView grid : {pot_evaporation, snow, evaporation_on_glacier_, snow_storage_, solid_on_glacier_}) {
      if (!grid.empty()) copied.push_back(grid);
    }
    CopyResponseUnitMasters(copied);
  }
  // The statistic runs after the copy and includes followers, so each follower is counted with its
  // master's snow evaporation.
  const ConstGridView zone = (*grids()).zone_grid().values;
  const ZoneTableView& zones = settings().zones;
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!OwnCell(r, c)) continue;
      const int index = zone_index_of(zones.code_index, zone(r, c));
      snow_evaporation_.statistic->AddValue(r, c, index, snow(r, c), 1);
    }
  }
  snow_evaporation_.statistic->EndStep(d.year, d.month, d.day, d.hour, 1);
  WriteGridOutputs(snow_evaporation_.index, true, false);
}

// Opens the step of the real fluxes. Its BeginStep calls pair with the EndSteps in
// EndOfStepTotals, which closes the same statistics for each layer and for the soil evaporation.
void verdunstungsmodellklasse::BeginRealEvapotranspiration(const ModelDate& d) {
  if (ModuleSwitch == 0) return;
  current_date() = d;
  // The line is logged only outside an OpenMP parallel region, so a call from inside a team of
  // threads writes nothing.
  if (!omp_in_parallel() && LogLineDue(d.hour)) {
    log() << std::setw(20) << "real evapotranspir."
          << " " << d.day << "." << d.month << "." << d.year << " " << d.hour << ". h "
          << "(time of meteo data)"
          << "[end-entry]";
  }
  // The interception grid is looked up on every call until it is found. While it is absent,
  // EndOfStepTotals only adds the snow evaporation to layer 0's total.
  if (interception_evaporation_.empty()) {
    if (const int i = FindGrid("interception_evaporation0", true); i > 0) {
      interception_evaporation_ = (*grids())[i].values;
    }
  }
  for (Layer& layer : layers_) layer.real_transpiration.statistic->BeginStep();
  real_evaporation_.statistic->BeginStep();
}

// Closes the step. Each layer's transpiration and the soil evaporation enter their statistics
// weighted by the unglaciated share w, plus a zero weighted by the glacier share. The total is
// built in layer 0's grid.
void verdunstungsmodellklasse::EndOfStepTotals(const ModelDate& d) {
  if (ModuleSwitch == 0) return;
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  const ConstGridView zone = (*grids()).zone_grid().values;
  const ZoneTableView& zones = settings().zones;
  const bool glacier_snow = !evaporation_on_glacier_.empty();
  GridView total = layers_[0].real_transpiration.values.view();
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!OwnCell(r, c)) continue;
      const int index = zone_index_of(zones.code_index, zone(r, c));
      const double share = GlacierShare(r, c);
      const double w = 1 - share;
      double transpiration = 0;
      for (int k = 1; k <= n_layers_; ++k) {
        Layer& layer = layers_[static_cast<std::size_t>(k)];
        // A layer without land use counts 0 in its statistic, but its grid value still enters the
        // sum on the next lines.
        const double value = layer.landuse(r, c) != g.nodata_value ? layer.real_transpiration.values(r, c) : 0.0;
        layer.real_transpiration.statistic->AddValue(r, c, index, value, w);
        layer.real_transpiration.statistic->AddValue(r, c, index, 0, share);
        transpiration += layer.real_transpiration.values(r, c);
      }
      const double snow = snow_evaporation_.values(r, c);
      // With interception evaporation the total is rebuilt from its parts. Without it, layer 0
      // keeps its existing value and only the snow evaporation is added to it.
      if (!interception_evaporation_.empty()) {
        total(r, c) = snow + interception_evaporation_(r, c) + real_evaporation_.values(r, c) + transpiration;
      } else {
        total(r, c) += snow;
      }
      // Example: with share 0.25, glacier evaporation 0.4 and total 2, the statistic gets 0.25·0.4
      // + 0.75·2 = 1.6. Without glacier grids, the cell's snow evaporation stands in for the
      // glacier part.
      const double glacier_part = glacier_snow ? evaporation_on_glacier_(r, c) : snow;
      layers_[0].real_transpiration.statistic->AddValue(r, c, index, share * glacier_part + w * total(r, c), 1);
      real_evaporation_.statistic->AddValue(r, c, index, real_evaporation_.values(r, c), w);
      real_evaporation_.statistic->AddValue(r, c, index, 0, share);
    }
  }
  // All statistics of the real fluxes are queued and then ended together through step_ends_.
  for (Layer& layer : layers_) step_ends_.Add(layer.real_transpiration.statistic.get(), 1);
  step_ends_.Add(real_evaporation_.statistic.get(), 1);
  step_ends_.EndSteps(d.year, d.month, d.day, d.hour);
  for (Layer& layer : layers_) WriteGridOutputs(layer.real_transpiration.index, true, false);
  WriteGridOutputs(real_evaporation_.index, true, false);
}

}  // namespace tolvo
