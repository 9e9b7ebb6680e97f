/*
 * Binds the evapotranspiration's meteorological grids by method. Optional grids are looked up and
 * recorded as bits in meteo.available, and missing essentials raise
 * kEvapotranspirationInputMissing after a FATAL entry. Required grids go through RequireGrid or
 * RequireOneOf3Grids. The night temperature defaults to the temperature view.
 */
#include "surface/evapotranspiration/meteo_inputs.h"

#include <string>

#include "framework/error_code.h"
#include "framework/grid_table.h"

namespace tolvo {

void find_optional_meteo_inputs(modelobject& model, int method, EvapotranspirationMeteo& meteo) {
  grid_table& table = *model.grids();
  // The meteorological grids are registered after the set-up's grids, which may include
  // stacks without grid values (the fixpoint days of dynamic phenology): the lookup goes on
  // past such entries.
  const auto optional = [&](const char* identifier, int bit, auto& view) {
    const int index = model.FindGrid(identifier, true);
    // An index of 0 means the grid is absent. The bit is then not set, and the view keeps whatever
    // it held.
    if (index == 0) return false;
    meteo.available |= bit;
    view = table[index].values;
    return true;
  };
  // Penman-Monteith (1) takes the daily humidity and vapour pressure. Haude (4) fills the same
  // views from the 14-hour grids.
  if (method == 1) {
    optional("air_pressure", kAirPressureBit, meteo.air_pressure);
    optional("air_humidity", kHumidityBit, meteo.humidity);
    optional("vapor_pressure", kVapourPressureBit, meteo.vapour_pressure);
  }
  if (method == 4) {
    optional("air_humidity_14", kHumidityBit, meteo.humidity);
    optional("vapor_pressure_14", kVapourPressureBit, meteo.vapour_pressure);
  }
  if (method == 1 || method == 3) {
    // Net radiation takes precedence; global radiation is only sought without it. net_radiation
    // tells which of the two the radiation view holds.
    if (optional("net_radiation", kRadiationBit, meteo.radiation)) {
      meteo.net_radiation = true;
    } else {
      optional("global_radiation", kRadiationBit, meteo.radiation);
    }
    optional("sunshine_duration", kSunshineBit, meteo.sunshine);
  }
  // Hamon (2) and Haude (4) are exempt from this check. For example, Wendling with sunshine
  // duration alone passes.
  if ((meteo.available & (kSunshineBit | kRadiationBit)) == 0 && method != 2 && method != 4) {
    model.log() << "FATAL: --------------------------- ERROR ----------------------------------------\n"
                << "Evapotranspiration requires at least one of the following entities\n"
                << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
                << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
                << "-------------------------------------------------------------------\n"
                << "[end-entry]";
    RaiseError(kEvapotranspirationInputMissing);
  }
  // Only methods 1 and 4 need moisture, and either humidity or vapour pressure suffices.
  if ((meteo.available & (kHumidityBit | kVapourPressureBit)) == 0 && (method == 1 || method == 4)) {
    model.log() << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
                << "Evapotranspiration requires at least one of the following entities\n"
                << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
                << "-------------------------------------------------------------------\n"
                << "[end-entry]";
    RaiseError(kEvapotranspirationInputMissing);
  }
}

void bind_required_meteo_inputs(modelobject& model, EvapotranspirationMethod method, EvapotranspirationMeteo& meteo) {
  grid_table& table = *model.grids();
  const auto require = [&](const std::string& identifier) { return table[model.RequireGrid(identifier)].values; };
  const bool penman = method == EvapotranspirationMethod::kPenmanMonteith;
  // Wind speed is required for Penman-Monteith only.
  if (penman) meteo.wind = require("wind_speed");
  if (method == EvapotranspirationMethod::kHaude) {
    meteo.temperature = require("temperature_14");
  } else {
    meteo.temperature = table[model.RequireOneOf3Grids("corr_temperature", "temperature", "temperature")].values;
  }
  // After binding, the temperature bit is always set.
  meteo.available |= kTemperatureBit;
}

void bind_night_temperature(modelobject& model, EvapotranspirationMethod method, double time_step_min,
                            EvapotranspirationMeteo& meteo) {
  // This default keeps night_temperature bound for every method. A separate grid is used only
  // above 720 minutes, which is 12 hours.
  meteo.night_temperature = meteo.temperature;
  if (method == EvapotranspirationMethod::kPenmanMonteith && time_step_min > 720) {
    meteo.night_temperature = (*model.grids())[model.RequireGrid("temperature_night")].values;
  }
}

}  // namespace tolvo
