// The chloride of the tracer example (basin_tracers.ctl) as a mass balance of the whole
// basin over twelve days of snow, rain and melt: what the precipitation brought equals what
// left at the outlet and with the abstraction plus what every store holds at the end (the
// snow packs, the canopy, the soil columns with their surface stores, the lake, the runoff
// concentration, the channels, the surface water and the lower aquifer). Chloride does
// not decay, and it starts nowhere (no chloride in the soil water or the aquifers), so
// nothing else enters the balance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

constexpr int kDays = 12;
constexpr double kStepMinutes = 60;
constexpr double kChlorideInRain = 2;  // mg/l, "concflux_tracer_1_input" of basin_tracers.ctl
// basin_tracers.ctl: the soils' three layers (0.2, 0.4 and 0.6 m) take the top aquifer's
// place; the lower aquifer's thickness and storage coefficient.
constexpr double kSoilProfileDepth = 1.2;
constexpr std::array<double, 3> kSoilLayers = {0.2, 0.4, 0.6};  // m
constexpr struct {
  double thickness = 20;
  double storage = 1e-3;
} kLowerAquifer;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

using test::Doubles;
using test::ReadDoubles;
using test::TableRows;

// The sum of a grid's or stack's values over the cells with data, times the cell area; a
// level-0 value of a cell where `skip_level0` is set is left out.
double CellSum(const Doubles& d, const std::vector<bool>& skip_level0 = {}) {
  double sum = 0;
  for (int r = 0; r < d.nrows; ++r) {
    for (int c = 0; c < d.ncols; ++c) {
      for (int l = 0; l < d.levels(); ++l) {
        const double v = d.at(r, c, l);
        if (v == d.nodata) continue;
        if (l == 0 && !skip_level0.empty() && skip_level0[static_cast<std::size_t>(r * d.ncols + c)]) continue;
        sum += v;
      }
    }
  }
  return sum * d.cellsize * d.cellsize;
}

// The numbers of a storage content line before its comment in parentheses.
std::vector<double> Numbers(const std::string& line) {
  std::istringstream fields(line.substr(0, line.find('(')));
  std::vector<double> v;
  for (double x = 0; fields >> x;) v.push_back(x);
  return v;
}

// A mass in mg, with how far the printing of the tables it came from may have moved it.
struct Mass {
  double mg = 0;
  double rounding_mg = 0;
};

// What left through a table of water (column `q_column`) and a table of the concentration
// of that water (column `c_column`), row by row: the water of a row is `litres` times its
// value. The water's table keeps `q_significant` digits (0: its decimals), the
// concentrations six.
Mass Leaving(const std::vector<std::vector<std::string>>& water, std::size_t q_column, int q_significant,
             const std::vector<std::vector<std::string>>& concentration, std::size_t c_column, double litres) {
  Mass m;
  EXPECT_EQ(water.size(), concentration.size());
  for (std::size_t i = 0; i < std::min(water.size(), concentration.size()); ++i) {
    const std::string& q = water[i].at(q_column);
    const std::string& c = concentration[i].at(c_column);
    const double hq = test::HalfUnit(q, q_significant);
    const double hc = test::HalfUnit(c, 6);
    m.mg += std::stod(q) * std::stod(c) * litres;
    m.rounding_mg += (hq * std::abs(std::stod(c)) + std::abs(std::stod(q)) * hc + hq * hc) * litres;
  }
  return m;
}

// The lines of one section of the storage content file.
std::vector<std::string> Section(const std::string& file, const std::string& header) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  bool on = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('[')) on = line == header;
    if (on) lines.push_back(line);
  }
  return lines;
}

// The tracer in the linear storages of the runoff concentration of surface routing, mg:
// a storage of recession constant k that releases Q per step holds a / (1 - a) Q with
// a = exp(-dt / k), at the concentration of its outflow. Its water is in mm over the
// sub-basin. The example's flow times give every sub-basin one flow-time zone, so no
// water waits in later zones. The soil model's section gives the sub-basins' codes and
// recession constants; its own storages pass their inflow on to surface routing in the
// same step and hold nothing.
double RunoffConcentrationMass(const std::vector<std::string>& soil_section,
                               const std::vector<std::string>& surface_section, const std::map<int, double>& area_m2) {
  std::vector<int> codes;
  std::vector<double> kd;
  std::vector<double> ki;
  int tracer = -1;
  std::size_t subbasin = 0;
  std::map<std::pair<int, std::size_t>, double> water;  // (0 direct, 1 interflow; sub-basin)
  std::map<std::pair<int, std::size_t>, double> chloride;
  std::vector<std::string> lines;
  for (const std::string& line : soil_section) {
    if (line.ends_with("(code)") || line.ends_with("(kelsqd in min)") || line.ends_with("(kelsqi in min)")) {
      lines.push_back(line);
    }
  }
  lines.insert(lines.end(), surface_section.begin(), surface_section.end());
  for (const std::string& line : lines) {
    const std::vector<double> v = Numbers(line);
    if (line.ends_with("(code)")) {
      for (const double code : v) codes.push_back(static_cast<int>(code));
    } else if (line.ends_with("(kelsqd in min)")) {
      kd = v;
    } else if (line.ends_with("(kelsqi in min)")) {
      ki = v;
    } else if (line.ends_with("(0=runoff, 1...9 = tracers)")) {
      tracer = static_cast<int>(v.at(0));
    } else if (line.find("and maxzeit)") != std::string::npos) {
      subbasin = static_cast<std::size_t>(v.at(0)) - 1;
      EXPECT_EQ(v.at(1), 1) << line;
    } else if (line.find("(QDd[") != std::string::npos || line.find("(QIi[") != std::string::npos) {
      const int kind = line.find("(QDd[") != std::string::npos ? 0 : 1;
      if (tracer == 0) water[{kind, subbasin}] = v.at(0);
      if (tracer == 1) chloride[{kind, subbasin}] = v.at(0);
    }
  }
  double mg = 0;
  for (const auto& [key, q_mm] : water) {
    const double k = (key.first == 0 ? kd : ki).at(key.second);
    const double a = k > 0 ? std::exp(-kStepMinutes / k) : 0.0;
    mg += a / (1 - a) * q_mm * area_m2.at(codes.at(key.second)) * chloride.at(key);
  }
  return mg;
}

// The tracer in the discharge routing's channels, mg, from the routing section of the
// storage content file. Each channel's cascade of translation elements holds, per element,
// its water (flow index 0, routing mm over the channel's catchment "AE") and its
// concentrations (indices 1.. ); the elements behind the first K of a sub-channel's block up
// to its fill position are on their way. Every sub-channel ends in linear storages holding
// a / (1 - a) Qaus per sub-interval, a = s exp(-1/kv) + (1 - s) exp(-1/kh) for the
// flood-plain share s, at the concentration of their outflow; its overlap store holds the
// tracer masses that a change of the travel time took out of the cascade.
double ChannelMass(const std::vector<std::string>& section, const std::string& control, int n_subbasins,
                   const std::vector<int>& codes) {
  struct Line {
    double kh = 0, kv = 0, ae_km2 = 0;
  };
  std::map<std::string, Line> described;
  {
    std::istringstream lines(control.substr(control.find("[routing_model]")));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string kind, number;
      fields >> kind >> number;
      if (kind != "OL" && kind != "ZL") continue;
      const auto value = [&](const std::string& key) { return std::stod(line.substr(line.find(key) + key.size())); };
      described[kind + " " + number] = {.kh = value("kh="), .kv = value("kv="), .ae_km2 = value("AE=")};
    }
  }
  struct Reach {
    std::vector<double> outflow;
    double flood_plain_share = 0;
    int fill = 0;
    std::vector<double> overlap;
    std::vector<double> concentration;  // [tracer 1..][sub-interval], row after row
  };
  double mg = 0;
  std::string channel;
  std::map<int, std::vector<double>> cascade;  // flow index -> elements
  std::vector<Reach> reaches;
  int reading = -1;
  const auto close = [&] {
    if (cascade.empty() || reaches.empty()) return;
    const Line& c = described.at(channel);
    const std::size_t K = reaches[0].outflow.size();
    const std::vector<double>& w = cascade[0];
    const std::vector<double>& ct = cascade[1];
    const std::size_t block = (w.size() - K) / reaches.size();
    double m = 0;
    for (std::size_t S = 0; S < reaches.size(); ++S) {
      for (std::size_t x = block * S + K + 1; x <= static_cast<std::size_t>(reaches[S].fill); ++x) {
        m += w.at(x - 1) * ct.at(x - 1);
      }
      const double s = reaches[S].flood_plain_share;
      const double a = s * std::exp(-1 / c.kv) + (1 - s) * std::exp(-1 / c.kh);
      for (std::size_t j = 0; j < K; ++j) m += a / (1 - a) * reaches[S].outflow[j] * reaches[S].concentration.at(j);
      m += reaches[S].overlap.at(1);
    }
    mg += m / static_cast<double>(K) * c.ae_km2 * 1e6;
    cascade.clear();
    reaches.clear();
  };
  for (const std::string& line : section) {
    std::vector<double> v = Numbers(line);
    if (line.find("(tracer/flow index and") != std::string::npos) {
      // The label follows the last values of the previous cascade on the same line.
      const int index = static_cast<int>(v.at(v.size() - 2));
      const int source = static_cast<int>(v.back());
      v.resize(v.size() - 2);
      if (reading >= 0) cascade[reading].insert(cascade[reading].end(), v.begin(), v.end());
      if (index == 0) close();
      channel = line.find("external inflow") != std::string::npos
                    ? "ZL " + std::to_string(source - n_subbasins)
                    : "OL " + std::to_string(codes.at(static_cast<std::size_t>(source) - 1));
      reading = index;
      cascade[index];
    } else if (line.find(".Qaus[") != std::string::npos) {
      reading = -1;
      // An inflow's entry holds the lines of the object's channel before its own.
      if (line.find("[inflow channel") != std::string::npos && line.find("[subchannel 1]") != std::string::npos) {
        reaches.clear();
      }
      reaches.push_back({.outflow = v, .flood_plain_share = 0, .fill = 0, .overlap = {}, .concentration = {}});
    } else if (line.find(".qvzuq[") != std::string::npos) {
      reaches.back().flood_plain_share = v.at(0);
    } else if (line.find(".FillPosition[") != std::string::npos) {
      reaches.back().fill = static_cast<int>(v.at(0));
    } else if (line.find(".OverlapStore[") != std::string::npos) {
      reaches.back().overlap = v;
    } else if (line.find(".OutflowConcentration[") != std::string::npos) {
      reaches.back().concentration = v;  // tracer 1 first: its K values lead
    } else if (line.find("(number of reservoirs)") != std::string::npos) {
      close();
      reading = -1;
    } else if (reading >= 0 && line.find('(') == std::string::npos) {
      cascade[reading].insert(cascade[reading].end(), v.begin(), v.end());
    }
  }
  close();
  return mg;
}

// The chloride of the soil columns over the top aquifer layer, mg. From its water-table
// layer down a column holds the layer's water: the aquifer mixed that water's chloride
// after the soil's last sub-step and the next soil step takes its concentration into those
// layers, so they hold the layer's concentration, not the stack's. The aquifer has already
// moved the water it handed back for the soil to give in the next step (the rate
// "baseflow" over a step), and with it that water's chloride; and where the layer owes
// water a column could not give, it owes that water's chloride, which is in no column
// either. The levels above the water table are the stack's (a lake cell's level 0 left
// out, see the stores below).
double SoilColumnsOverTheTopAquifer(const Doubles& stack, const fs::path& out, const std::vector<bool>& lake_cell) {
  const Doubles theta = ReadDoubles(out / "state_theta.asc");
  const Doubles table_layer = ReadDoubles(out / "state_gwlevel.asc");
  const Doubles hand_back = ReadDoubles(out / "qb.asc");
  const Doubles top = ReadDoubles(out / "chl1grou.asc");
  const Doubles owed = ReadDoubles(out / "chl1grou_owed.asc");
  EXPECT_EQ(theta.values.size(), stack.values.size());
  EXPECT_EQ(table_layer.values.size(), top.values.size());
  EXPECT_EQ(hand_back.values.size(), top.values.size());
  EXPECT_EQ(owed.values.size(), top.values.size());
  double sum = 0;
  for (int r = 0; r < stack.nrows; ++r) {
    for (int c = 0; c < stack.ncols; ++c) {
      if (stack.at(r, c) == stack.nodata) continue;
      const double c_top = top.at(r, c);
      const int G = static_cast<int>(table_layer.at(r, c));
      for (int l = lake_cell[static_cast<std::size_t>(r * stack.ncols + c)] ? 1 : 0; l < stack.levels(); ++l) {
        sum += l >= G ? theta.at(r, c, l) * kSoilLayers[static_cast<std::size_t>(l - 1)] * 1000 * c_top : stack.at(r, c, l);
      }
      sum -= hand_back.at(r, c) * kStepMinutes * 60 * 1000 * c_top + owed.at(r, c) * 1000;
    }
  }
  return sum * stack.cellsize * stack.cellsize;
}

// The two ways the saturated zone is kept: by the soil columns alone, or shared with the
// aquifers, whose top layer is the columns' saturated zone. The aquifers start without
// chloride and no leakage joins their layers; the lower layer's flows between its cells
// still pass what its heads do not hold to the top layer, so some chloride reaches it. The
// top layer's chloride is in the columns' water from their water-table layers down
// (SoilColumnsOverTheTopAquifer). The irrigation of sub-basin 1's fields from its river,
// moved from late March into the days run, carries chloride from the river to the
// fields: it moves inside the basin, so the balance books it nowhere, and the river must
// lose what the fields receive.
struct BalanceCase {
  const char* name;
  bool aquifers;
  bool irrigation = false;
};

class ExampleTracerBalance : public testing::TestWithParam<BalanceCase> {};

// An ASCII grid file with every value other than its no-data value set to 0.
void EmptyGridFile(const std::string& path) {
  std::istringstream in(test::ReadFile(path));
  std::ostringstream out;
  int n = 0;
  double nodata = -9999;
  for (std::string line; std::getline(in, line); ++n) {
    if (n < 6) {
      if (line.starts_with("nodata_value") || line.starts_with("NODATA_value")) nodata = std::stod(line.substr(12));
      out << line << '\n';
      continue;
    }
    std::istringstream values(line);
    for (double v = 0; values >> v;) out << (v == nodata ? v : 0.0) << ' ';
    out << '\n';
  }
  test::WriteFile(path, out.str());
}

TEST_P(ExampleTracerBalance, ChlorideOfThePrecipitationLeavesOrStaysInTheStores) {
  test::TempDir dir;
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin_tracers.ctl")), kDays, 1, 2020);
  control = Replaced(control, "soilini = 20 gwini = 10 statcode = 2001 gridcode = 0",
                     "soilini = 0 gwini = 0 statcode = 2001 gridcode = 3");
  control = Replaced(control, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
  control = Replaced(control, "SurfStorSiltingUp 0 readcode = 0 defaultValue = 0",
                     "SurfStorSiltingUp 0 readcode = 0 defaultValue = 0 writecode = 3");
  if (GetParam().aquifers) {
    // The aquifers' start grids of chloride (read with their heads) and the leakage
    // between their layers.
    EmptyGridFile(dir.file("chl1grou.asc"));
    EmptyGridFile(dir.file("chl2grou.asc"));
    control = Replaced(control, "gw_kolmation_1 0 readcode = 0 defaultValue = 3e-8",
                       "gw_kolmation_1 0 readcode = 0 defaultValue = 0");
    // No underflow leaves below the outlet: the lower layer's heads are nowhere fixed, so
    // the aquifers keep all the chloride that reaches them.
    control = Replaced(control, "gw_fixed_heads.asc gw_boundary_fix_h_2 0",
                       "gw_boundary_fix_h_2.asc gw_boundary_fix_h_2 0 readcode = 0 defaultValue = -9999");
  } else {
    control = Replaced(control, "[groundwater_flow]\n1     on", "[groundwater_flow]\n0     on");
  }
  if (GetParam().irrigation) control = Replaced(control, "starting from 03 23 with", "starting from 01 03 with");
  test::WriteFile(dir.file("basin_tracers.ctl"), control);
  const test::ProgramRun run = test::RunProgram({"basin_tracers.ctl"}, dir.path(), 1);
  ASSERT_EQ(run.status, 0) << run.output;
  const fs::path out = dir.path() / "out";

  // The basin: its cells, their sub-basins and the lake's cells.
  const std::vector<double> zones = test::AsciiGridValues(dir.file("zones.asc"));
  const std::vector<double> lakes = test::AsciiGridValues(dir.file("lake_codes.asc"));
  ASSERT_EQ(zones.size(), lakes.size());
  std::map<int, double> subbasin_m2;
  std::vector<bool> lake_cell(lakes.size());
  const double cell_m2 = 100.0 * 100.0;
  for (std::size_t i = 0; i < zones.size(); ++i) {
    if (zones[i] != -9999) subbasin_m2[static_cast<int>(zones[i])] += cell_m2;
    lake_cell[i] = lakes[i] > 0;
  }
  double basin_m2 = 0;
  std::vector<int> codes;
  for (const auto& [code, m2] : subbasin_m2) {
    basin_m2 += m2;
    codes.push_back(code);
  }

  // In: the precipitation of every cell (its daily grids, binary doubles) at 2 mg/l.
  double precipitation_mm_m2 = 0;
  for (const fs::directory_entry& f : fs::directory_iterator(out)) {
    const std::string name = f.path().filename().string();
    if (name.starts_with("precipitation_") && !name.ends_with(".txt")) precipitation_mm_m2 += CellSum(ReadDoubles(f.path()));
  }
  const double in_mg = precipitation_mm_m2 * kChlorideInRain;
  ASSERT_GT(in_mg, 1e7) << "the twelve days bring some 45 mm of rain and snow";

  // Out: the routed discharge at the outlet (mm per step over the basin, five decimals)
  // times its concentration, and the abstraction (m3/s over the hour) times its own.
  const std::vector<std::vector<std::string>> routed = TableRows(out / "Qstat.txt");
  const std::vector<std::vector<std::string>> outlet_chloride = TableRows(out / "chlrouti.sta");
  const std::size_t outlet_column = 4 + static_cast<std::size_t>(codes.size()) - 1;  // the last code: the outlet
  const Mass outlet = Leaving(routed, outlet_column, 0, outlet_chloride, outlet_column, basin_m2);
  const std::vector<std::vector<std::string>> abstraction = TableRows(out / "abstraction_1.txt");
  const Mass abstracted = Leaving(abstraction, 4, 6, abstraction, 5, 3600 * 1000);

  // Stores: masses per area (mm times mg/l) of the snow, the canopy and the soil columns
  // (level 0 their surface store). The lake's water lies on its cells as that surface
  // store, and its reservoir holds it at the end of each step (volume and concentration in
  // the storage content file); the soil's stack was written before the last routing step,
  // so the lake's cells' level 0 is left out and the reservoir counted.
  const double snow_mg = CellSum(ReadDoubles(out / "chlsnow_.asc"));
  const double canopy_mg = CellSum(ReadDoubles(out / "chlinter.asc"));
  const Doubles soil_chloride = ReadDoubles(out / "chlunsat.asc");
  const double soil_mg = GetParam().aquifers ? SoilColumnsOverTheTopAquifer(soil_chloride, out, lake_cell)
                                             : CellSum(soil_chloride, lake_cell);
  const std::string storage = test::ReadFile((out / "storage.ste_0").string());
  const std::vector<std::string> routing = Section(storage, "[routing_model]");
  const auto reservoir_line =
      std::ranges::find_if(routing, [](const std::string& l) { return l.find("(reservoir 1)") != std::string::npos; });
  ASSERT_NE(reservoir_line, routing.end());
  const std::vector<double> reservoir = Numbers(*reservoir_line);
  const double lake_mg = reservoir.at(0) * reservoir.at(1) * 1000;
  const double concentration_mg = RunoffConcentrationMass(Section(storage, "[unsatzon_model]"),
                                                         Section(storage, "[SurfaceRoutingModel]"), subbasin_m2);
  const double channels_mg = ChannelMass(routing, control, static_cast<int>(codes.size()), codes);
  // The water left on the surface at the end and its concentration, which surface routing
  // handed to the silting-up model's store.
  const Doubles surface_water = ReadDoubles(out / "SurfStorSiltingUp.asc");
  const Doubles surface_chloride = ReadDoubles(out / "chlSilti.asc");
  ASSERT_EQ(surface_water.values.size(), surface_chloride.values.size());
  double surface_mg = 0;
  for (std::size_t i = 0; i < surface_water.values.size(); ++i) {
    if (surface_water.values[i] == surface_water.nodata || surface_chloride.values[i] == surface_chloride.nodata) continue;
    surface_mg += surface_water.values[i] * surface_chloride.values[i] * cell_m2;
  }
  // The lower aquifer's chloride: its concentration in the water it holds, S (b + h - top)
  // per area, with the top at the soil profile's depth below the terrain.
  double aquifer_mg = 0;
  if (GetParam().aquifers) {
    const Doubles chloride = ReadDoubles(out / "chl2grou.asc");
    const Doubles heads = ReadDoubles(out / "gw_heads2.asc");
    const std::vector<double> terrain = test::AsciiGridValues(dir.file("dem.asc"));
    ASSERT_EQ(chloride.values.size(), terrain.size());
    ASSERT_EQ(heads.values.size(), terrain.size());
    for (std::size_t i = 0; i < terrain.size(); ++i) {
      if (chloride.values[i] == chloride.nodata || heads.values[i] == heads.nodata) continue;
      const double top = terrain[i] - kSoilProfileDepth;
      const double water_m = kLowerAquifer.storage * std::max(0.0, kLowerAquifer.thickness + heads.values[i] - top);
      aquifer_mg += chloride.values[i] * water_m * 1000 * cell_m2;
    }
  }

  const double stored_mg =
      snow_mg + canopy_mg + soil_mg + lake_mg + concentration_mg + channels_mg + surface_mg + aquifer_mg;
  const double out_mg = outlet.mg + abstracted.mg;
  // The printed tables bound what the balance may miss; the stores come as binary doubles
  // or with 17 digits, whose sums over 80 cells and some 300 steps round at 1e-12.
  const double tolerance_mg = outlet.rounding_mg + abstracted.rounding_mg + 1e-9 * in_mg;
  SCOPED_TRACE(testing::Message() << "chloride, g: in " << in_mg / 1000 << ", outlet " << outlet.mg / 1000
                                  << ", abstraction " << abstracted.mg / 1000 << ", snow " << snow_mg / 1000
                                  << ", canopy " << canopy_mg / 1000 << ", soil " << soil_mg / 1000 << ", lake "
                                  << lake_mg / 1000 << ", runoff concentration " << concentration_mg / 1000
                                  << ", channels " << channels_mg / 1000 << ", surface water " << surface_mg / 1000
                                  << ", lower aquifer " << aquifer_mg / 1000
                                  << "; tolerance " << tolerance_mg / 1000);
  // Every path of the chloride carries some: the snow keeps what fell as snow, the lake
  // what reached it, the outlet and the abstraction what left.
  EXPECT_GT(snow_mg, 0.1 * in_mg);
  EXPECT_GT(soil_mg, 0.02 * in_mg);
  EXPECT_GT(canopy_mg, 0);
  EXPECT_GT(lake_mg, 0);
  EXPECT_GT(outlet.mg, 0.05 * in_mg);
  EXPECT_GT(abstracted.mg, 0);
  if (GetParam().irrigation) {
    // The fields of sub-basin 1 took river water on each of the four days.
    double irrigated_mm = 0;
    for (const std::vector<std::string>& row : TableRows(out / "irrigation_surface_water.stat")) {
      irrigated_mm += std::stod(row.at(4));
    }
    EXPECT_GT(irrigated_mm, 0);
  }
  EXPECT_LT(tolerance_mg, 1e-5 * in_mg);
  EXPECT_NEAR(in_mg, out_mg + stored_mg, tolerance_mg);
}

INSTANTIATE_TEST_SUITE_P(SaturatedZones, ExampleTracerBalance,
                         testing::Values(BalanceCase{"SoilColumnsAlone", false}, BalanceCase{"WithTheAquifers", true},
                                         BalanceCase{"IrrigatedFromTheRiver", false, true}),
                         [](const testing::TestParamInfo<BalanceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvo
