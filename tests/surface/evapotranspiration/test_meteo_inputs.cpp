// The meteorological grids the evapotranspiration methods find at set-up (hand-made grid
// tables of named grids).
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "support/test_support.h"
#include "surface/evapotranspiration/meteo_inputs.h"

namespace tolvo {
namespace {

using test::CodeOf;

// Builds a model object named evapotranspiration on a 2 × 2 geometry, reporting to the fixture's
// log. Each Register call replaces its grid table.
class MeteoInputsTest : public test::LogFixture {
 protected:
  // A fresh grid table holding the zone grid and the named grids, in that order.
  void Register(const std::vector<std::string>& identifiers) {
    // A fresh table per call keeps an earlier case's grids out of the later searches and out of
    // NameOf.
    table_ = std::make_unique<grid_table>();
    object_.set_name("evapotranspiration");
    object_.set_geometry({.ncols = 2, .nrows = 2});
    object_.set_grid_table(table_.get());
    // Index 1 holds the zone grid; the named grids follow from index 2 in the order given.
    object_.RegisterGrid(1, "zones.asc", values_.view(), {}, 0, "[zone_grid]", 0, 1, 2);
    grids_.clear();
    int index = 2;
    for (const std::string& id : identifiers) {
      // A deque keeps earlier elements in place while emplacing, so the views already registered
      // stay valid.
      Grid& grid = grids_.emplace_back(1, 2, 2, 2);
      object_.RegisterGrid(index++, id, grid.view(), {}, 0, id, 0, 1, 2);
    }
  }
  // The identifier of the grid a view shows, found by its first value's address.
  std::string NameOf(ConstGridView view) const {
    // Walks indexes from 2 until the first entry without an identifier. A view is matched by the
    // address of its value (1, 1), and an empty string means no registered grid shares it.
    for (int i = 2; i <= kLastGridIndex && (*table_)[i].identifier; ++i) {
      const grid_entry& entry = (*table_)[i];
      if (&entry.values(1, 1) == &view(1, 1)) return *entry.identifier;
    }
    return "";
  }

  modelobject object_{log_, "control.txt"};
  std::unique_ptr<grid_table> table_;
  Grid values_{1, 2, 2, 2};
  std::deque<Grid> grids_;
};

TEST_F(MeteoInputsTest, EachMethodFindsItsOptionalInputs) {
  struct Case {
    int method;
    std::vector<std::string> present;
    int available;
    bool net_radiation;
  };
  // The expected masks are sums of bit values. A present grid the method does not read adds
  // nothing, as the Wendling and Hamon cases show.
  const Case cases[] = {
      {1, {"air_pressure", "air_humidity", "global_radiation", "sunshine_duration"}, 1 + 32 + 4 + 8, false},
      {1, {"vapor_pressure", "net_radiation", "global_radiation"}, 64 + 4, true},
      {3, {"air_pressure", "air_humidity", "sunshine_duration"}, 8, false},  // Wendling reads no humidity
      {4, {"air_humidity_14", "vapor_pressure", "global_radiation"}, 32, false},
      {2, {"air_pressure", "global_radiation"}, 0, false},  // Hamon needs none of them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Each case registers only its own grids.
    Register(c.present);
    EvapotranspirationMeteo meteo;
    find_optional_meteo_inputs(object_, c.method, meteo);
    EXPECT_EQ(meteo.available, c.available);
    EXPECT_EQ(meteo.net_radiation, c.net_radiation);
  }
}

TEST_F(MeteoInputsTest, AMethodWithoutWhatItCannotDeriveStopsWith46) {
  struct Case {
    int method;
    std::vector<std::string> present;
    const char* entry;
  };
  // Each case lacks both alternatives of one input, and the log must name the missing pair.
  const Case cases[] = {
      {1, {"air_humidity"}, "or net radiation (RN, in Wh/m^2) (either RG or RN!)"},
      {3, {}, "or net radiation (RN, in Wh/m^2) (either RG or RN!)"},
      {1, {"sunshine_duration"}, "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1)."},
      {4, {"air_humidity"}, "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Register(c.present);
    EvapotranspirationMeteo meteo;
    EXPECT_EQ(CodeOf([&] { find_optional_meteo_inputs(object_, c.method, meteo); }), kEvapotranspirationInputMissing);
    EXPECT_TRUE(Logged(c.entry));
  }
}

TEST_F(MeteoInputsTest, TemperaturesAndWindByMethodAndStep) {
  const std::vector<std::string> all = {"temperature", "corr_temperature", "temperature_14", "temperature_night",
                                        "wind_speed"};
  struct Case {
    EvapotranspirationMethod method;
    double step_min;
    std::string temperature, night, wind;
  };
  // With 720-minute steps, the night temperature falls back to the corrected temperature. Haude
  // binds temperature_14 for both, and neither Haude nor Hamon binds wind.
  const Case cases[] = {
      {EvapotranspirationMethod::kPenmanMonteith, 1440, "corr_temperature", "temperature_night", "wind_speed"},
      {EvapotranspirationMethod::kPenmanMonteith, 720, "corr_temperature", "corr_temperature", "wind_speed"},
      {EvapotranspirationMethod::kHaude, 1440, "temperature_14", "temperature_14", ""},
      {EvapotranspirationMethod::kHamon, 1440, "corr_temperature", "corr_temperature", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temperature + " " + std::to_string(c.step_min));
    Register(all);
    EvapotranspirationMeteo meteo;
    bind_required_meteo_inputs(object_, c.method, meteo);
    bind_night_temperature(object_, c.method, c.step_min, meteo);
    EXPECT_EQ(NameOf(meteo.temperature), c.temperature);
    EXPECT_EQ(NameOf(meteo.night_temperature), c.night);
    // Wind is named only when bound, since NameOf would read value (1, 1) of an empty view.
    EXPECT_EQ(meteo.wind.empty() ? std::string() : NameOf(meteo.wind), c.wind);
    // After binding, only the temperature bit is set.
    EXPECT_EQ(meteo.available, kTemperatureBit);
  }
  // Without corr_temperature, the Penman-Monteith binding must end with kMissingGrid.
  Register({"temperature"});
  EvapotranspirationMeteo meteo;
  EXPECT_EQ(CodeOf([&] { bind_required_meteo_inputs(object_, EvapotranspirationMethod::kPenmanMonteith, meteo); }),
            kMissingGrid);
}

}  // namespace
}  // namespace tolvo
