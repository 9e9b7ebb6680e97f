#pragma once
// The meteorological grids the evapotranspiration reads, found once at set-up by the
// method: air pressure, humidity or vapour pressure, global or net radiation and sunshine
// duration where the run has them (the method derives what is missing), wind speed and
// temperature as required grids, and the night temperature of Penman-Monteith over steps
// above 12 hours. Owns nothing but the views and the set of inputs present; the
// temperature, night-temperature and radiation grids are written by the model during the
// step (see verdunstungsmodellklasse.h).

#include "framework/matrix.h"
#include "framework/modelobject.h"

namespace tolvo {

// The inputs a cell of the evapotranspiration model may have, as bits of one set.
inline constexpr int kAirPressureBit = 1;
inline constexpr int kRadiationBit = 4;
inline constexpr int kSunshineBit = 8;
inline constexpr int kHumidityBit = 32;
inline constexpr int kVapourPressureBit = 64;
inline constexpr int kTemperatureBit = 128;

enum class EvapotranspirationMethod { kPenmanMonteith = 1, kHamon = 2, kWendling = 3, kHaude = 4 };

struct EvapotranspirationMeteo {
  ConstGridView air_pressure;     // hPa
  ConstGridView humidity;         // relative, 0..1 ("air_humidity", "air_humidity_14" for Haude)
  ConstGridView vapour_pressure;  // hPa ("vapor_pressure", "vapor_pressure_14" for Haude)
  ConstGridView sunshine;         // relative sunshine duration, 0..1
  ConstGridView wind;             // m/s, Penman-Monteith only
  GridView radiation;             // Wh/m²: global radiation, or net radiation when net_radiation
  GridView temperature;           // °C ("temperature_14" for Haude)
  GridView night_temperature;     // °C; the temperature grid itself unless read separately
  int available = 0;              // the bits of the inputs present
  bool net_radiation = false;     // the radiation grid holds net radiation
};

// The optional inputs of method number `method` (1 Penman-Monteith, 2 Hamon, 3 Wendling,
// 4 Haude), by FindGrid; a method that needs radiation or sunshine (1 and 3) without
// either, or humidity or vapour pressure (1 and 4) without either, fails with its FATAL
// entry and kEvapotranspirationInputMissing.
void find_optional_meteo_inputs(modelobject& model, int method, EvapotranspirationMeteo& meteo);

// The required inputs of `method` (fails with 33 when one is missing): wind speed for
// Penman-Monteith, and the temperature: "temperature_14" for Haude, else the first present
// of "corr_temperature" and "temperature".
void bind_required_meteo_inputs(modelobject& model, EvapotranspirationMethod method, EvapotranspirationMeteo& meteo);

// The night temperature: "temperature_night" (required) for Penman-Monteith over steps
// above 720 minutes, else the temperature grid. Bound after the land-use grids, so that
// of several missing grids the same one is reported first as ever.
void bind_night_temperature(modelobject& model, EvapotranspirationMethod method, double time_step_min,
                            EvapotranspirationMeteo& meteo);

}  // namespace tolvo
