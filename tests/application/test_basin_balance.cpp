// The water balance of the whole example basin, computed from the run's own output files:
// precipitation + inflows = real evapotranspiration + outlet discharge + abstractions +
// the change of every storage, in mm over the basin. The same balance on runs with one
// sub-model switched off shows which sub-model loses water.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

using Edits = std::vector<std::pair<std::string, std::string>>;

constexpr int kDays = 12;  // rain, snow, melt and the first irrigation days of the example
constexpr double kStepSeconds = 3600;
constexpr const char* kLowerAquifers = "lower aquifers' storage change";
// How far the lower aquifers' storage change from their heads and from the model's own
// balance grids may part by the model's round-off, mm over the basin. Both come as binary
// doubles, exact as the model holds them. A head of about 600 m carries 600 * 2^-53 =
// 6.7e-14 m, a step's change h - h0 twice that, which a coefficient of at most 0.4 turns into
// 5e-11 mm of stored water in a cell; over 288 steps, every error of every cell aligned,
// 1.5e-8 mm in the basin's mean. The balance grids' side is made of the same flows.
constexpr double kAquiferRoundOff = 1e-7;

std::vector<std::vector<std::string>> Rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    rows.push_back(std::move(row));
  }
  return rows;
}

using test::HalfUnit;

// A zonal statistics table: three header lines, then rows of the date and the columns,
// the basin total last, with the rounding of each printed total.
struct ZoneTable {
  std::vector<double> totals;
  std::vector<double> rounding;
  double Sum() const {
    double s = 0;
    for (const double v : totals) s += v;
    return s;
  }
  double SumRounding() const {
    double s = 0;
    for (const double v : rounding) s += v;
    return s;
  }
  double Last() const { return totals.empty() ? 0.0 : totals.back(); }
  double LastRounding() const { return rounding.empty() ? 0.0 : rounding.back(); }
};

std::optional<ZoneTable> ReadZoneTable(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  ZoneTable table;
  const auto rows = Rows(path.string());
  for (std::size_t i = 3; i < rows.size(); ++i) {
    if (rows[i].empty()) continue;
    table.totals.push_back(std::stod(rows[i].back()));
    table.rounding.push_back(HalfUnit(rows[i].back()));
  }
  return table;
}

// One term of the balance: its name, its value in mm over the basin, its sign in the
// remainder (+1 for water in, -1 for water out or stored), and the most by which the
// printing of the values it is read from may have rounded it (mm).
struct Term {
  std::string name;
  double mm;
  int sign;
  double rounding = 0;
};

// Two ways to the same quantity (mm over the basin), which must agree within `tolerance`.
struct CrossCheck {
  std::string name;
  double mm;
  double other_mm;
  double tolerance;
};

struct Balance {
  std::vector<Term> terms;
  std::vector<CrossCheck> cross_checks;
  std::vector<std::string> without_output;  // terms the run keeps but writes no file for
  double precipitation = 0;

  void Add(const std::string& name, double mm, int sign, double rounding = 0) {
    terms.push_back({.name = name, .mm = mm, .sign = sign, .rounding = rounding});
  }
  double Remainder() const {
    double r = 0;
    for (const Term& t : terms) r += t.sign * t.mm;
    return r;
  }
  double Rounding() const {
    double r = 0;
    for (const Term& t : terms) r += t.rounding;
    return r;
  }
  std::string Describe() const {
    std::ostringstream s;
    s.precision(9);
    for (const Term& t : terms) s << "  " << (t.sign > 0 ? "+ " : "- ") << t.name << " " << t.mm << " mm\n";
    s << "  = remainder " << Remainder() << " mm (the printed values may round it by " << Rounding() << " mm)";
    for (const std::string& name : without_output) s << "\n  in no output: " << name;
    return s.str();
  }
};

// A grid file: its cell size, its no-data value and its rows of values.
struct AsciiGrid {
  double cellsize = 0;
  double nodata = -9999;
  std::vector<std::vector<double>> values;
  std::vector<std::vector<double>> rounding;  // per cell, see HalfUnit
  bool has(std::size_t r, std::size_t c) const {
    return r < values.size() && c < values[r].size() && values[r][c] != nodata;
  }
};

// A grid of binary doubles (the run's switch "WriteDoubleGrids"): its twelve header numbers
// (ncols, nrows, the corners, the cell size, the no-data value and six statistics), then
// its rows, the northern first. Its values are the model's own: they carry no rounding.
AsciiGrid ReadDoubleGrid(const fs::path& path) {
  AsciiGrid g;
  std::ifstream in(path, std::ios::binary);
  std::vector<double> header(12);
  in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size() * sizeof(double)));
  EXPECT_TRUE(in) << path << ": no grid header";
  if (!in) return g;
  const auto ncols = static_cast<std::size_t>(header[0]);
  const auto nrows = static_cast<std::size_t>(header[1]);
  g.cellsize = header[4];
  g.nodata = header[5];
  g.values.assign(nrows, std::vector<double>(ncols));
  g.rounding.assign(nrows, std::vector<double>(ncols, 0.0));
  for (std::vector<double>& row : g.values) {
    in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(ncols * sizeof(double)));
  }
  EXPECT_TRUE(in) << path << ": fewer values than " << nrows << " x " << ncols;
  return g;
}

// An ASCII grid, or a grid of binary doubles.
AsciiGrid ReadAsciiGrid(const fs::path& path) {
  if (!fs::exists(path)) return {};
  if (const std::string head = test::ReadFile(path.string()).substr(0, 4); head != "ncol" && head != "NCOL") {
    return ReadDoubleGrid(path);
  }
  AsciiGrid g;
  const auto rows = Rows(path.string());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 4) g.cellsize = std::stod(rows[i][1]);
    if (i == 5) g.nodata = std::stod(rows[i][1]);
    if (i < 6 || rows[i].empty()) continue;
    std::vector<double> row;
    std::vector<double> half;
    for (const std::string& v : rows[i]) {
      row.push_back(std::stod(v));
      half.push_back(HalfUnit(v, 6));
    }
    g.values.push_back(std::move(row));
    g.rounding.push_back(std::move(half));
  }
  return g;
}

double CellsWithData(const AsciiGrid& g) {
  double cells = 0;
  for (std::size_t r = 0; r < g.values.size(); ++r) {
    for (std::size_t c = 0; c < g.values[r].size(); ++c) cells += g.has(r, c) ? 1 : 0;
  }
  return cells;
}

// The basin's area from the zone grid: its cells with data times the cell area.
double BasinArea(const fs::path& dir) {
  const AsciiGrid zones = ReadAsciiGrid(dir / "zones.asc");
  return CellsWithData(zones) * zones.cellsize * zones.cellsize;
}

// The aquifers' cell balances summed over the run (out/gw_balance<n>.sum, mm per cell),
// as mm over the basin: at a fixed-head cell the head stays, so its balance is the water
// that left the aquifer there (negative); over all cells of a layer the flows between
// cells cancel, so the layer's sum is its storage change minus the leakage it received
// from the layers above and below.
struct AquiferSums {
  double fixed_heads = 0;      // every layer, fixed-head cells only
  double top_fixed_heads = 0;  // layer 1, fixed-head cells only
  double top_layer = 0;        // layer 1, every cell
  double lower_layers = 0;     // layers 2 and below, every cell
  double rounding = 0;         // of all cells of every layer
  bool any = false;
};

AquiferSums ReadAquiferSums(const fs::path& dir, const std::string& control) {
  const AsciiGrid zones = ReadAsciiGrid(dir / "zones.asc");
  const double cells = CellsWithData(zones);
  AquiferSums sums;
  for (int n = 1; fs::exists(dir / "out" / ("gw_balance" + std::to_string(n) + ".sum")); ++n) {
    sums.any = true;
    const AsciiGrid balance = ReadAsciiGrid(dir / "out" / ("gw_balance" + std::to_string(n) + ".sum"));
    // The layer's fixed heads: the grid file named before the identifier in the grid
    // list; a list entry with a default value instead of a file holds none here.
    AsciiGrid fixed;
    const std::string id = " gw_boundary_fix_h_" + std::to_string(n) + " ";
    const std::size_t at = control.find(id);
    if (at != std::string::npos) {
      const std::size_t line = control.rfind('\n', at) + 1;
      const std::string entry = control.substr(line, control.find('\n', at) - line);
      if (entry.find("defaultValue") == std::string::npos) fixed = ReadAsciiGrid(dir / entry.substr(0, at - line));
    }
    for (std::size_t r = 0; r < zones.values.size(); ++r) {
      for (std::size_t c = 0; c < zones.values[r].size(); ++c) {
        if (!zones.has(r, c) || !balance.has(r, c)) continue;
        const double mm = balance.values[r][c] / cells;
        sums.rounding += balance.rounding[r][c] / cells;
        if (fixed.has(r, c)) sums.fixed_heads += mm;
        if (fixed.has(r, c) && n == 1) sums.top_fixed_heads += mm;
        (n > 1 ? sums.lower_layers : sums.top_layer) += mm;
      }
    }
  }
  return sums;
}

// A grid of the control file's grid list by its identifier (the word after the file's
// name): its file, or, where the entry has "readcode = 0", its default value in every cell
// of `shape`.
AsciiGrid ListedGrid(const fs::path& dir, const std::string& control, const std::string& identifier,
                     const AsciiGrid& shape) {
  std::istringstream lines(control);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string file;
    std::string id;
    if (!(words >> file >> id) || id != identifier) continue;
    if (line.find("readcode = 0") == std::string::npos) return ReadAsciiGrid(dir / file);
    AsciiGrid constant = shape;
    const double value = std::stod(line.substr(line.find("defaultValue =") + 14));
    for (auto& row : constant.values) std::fill(row.begin(), row.end(), value);
    return constant;
  }
  ADD_FAILURE() << "the grid list has no " << identifier;
  return {};
}

// The depth of the soil profile per soil code, from the control file's soil table: per
// horizon its layer count times the thickness of its layers (a list shorter than the
// horizons holds its last value for the rest), scaled by "ThicknessScaling".
std::map<int, double> SoilDepths(const std::string& control) {
  std::map<int, double> depths;
  const std::size_t table = control.find("[soil_table]");
  if (table == std::string::npos) return depths;
  std::size_t at = control.find('\n', control.find('\n', table) + 1);
  const int count = std::stoi(control.substr(control.find('\n', table) + 1));
  const auto numbers = [](const std::string& block, const std::string& key) {
    std::vector<double> v;
    const std::size_t k = block.find(key + " =");
    if (k == std::string::npos) return v;
    const std::size_t from = k + key.size() + 2;
    std::istringstream fields(block.substr(from, block.find(';', from) - from));
    for (double x = 0; fields >> x;) v.push_back(x);
    return v;
  };
  for (int i = 0; i < count; ++i) {
    const std::size_t open = control.find('{', at);
    const std::size_t close = control.find('}', open);
    const int code = std::stoi(control.substr(at + 1, open - at - 1));
    const std::string block = control.substr(open, close - open);
    const std::vector<double> layers = numbers(block, "layers");
    const std::vector<double> thickness = numbers(block, "thickness");
    const std::vector<double> scaling = numbers(block, "ThicknessScaling");
    double depth = 0;
    for (std::size_t h = 0; h < layers.size() && !thickness.empty(); ++h) {
      depth += layers[h] * thickness[std::min(h, thickness.size() - 1)];
    }
    depths[code] = depth * (scaling.empty() ? 1.0 : scaling[0]);
    at = close + 1;
  }
  return depths;
}

// The first word of the line of the control file that holds `text`.
std::string FirstWordOfLine(const std::string& control, const std::string& text) {
  const std::size_t at = control.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return {};
  const std::size_t line = control.rfind('\n', at) + 1;
  std::istringstream words(control.substr(line, at - line));
  std::string word;
  words >> word;
  return word;
}

// The storage change of the aquifer layers below the top layer over the run, mm over the
// basin, from their heads and the aquifers' geometry alone; nothing when the run did not
// write the grids it needs. A lower layer is confined while its head stands above its top:
// it stores its own coefficient S_n per metre of head. Below its top it drains as the
// soil's saturated zone does, with the top layer's coefficient S_1, which the soil model
// sets in every sub-step to its drainable porosity at the water table, so that the
// storage change of a cell is summed over the steps from each step's start and end heads
// (h0, h) and its S_1. A head that crosses the top changes the storage with each
// coefficient for its part on either side:
//   dV / A = S_n (max(h, t) - max(h0, t)) + S_1 (min(h, t) - min(h0, t)).
// The tops: the top layer is the soil profile below the terrain, so layer 2 begins at the
// elevation less the soil's depth (the model replaces the top layer's thickness grid by
// it), each further layer at the bottom of the one above. A fixed head keeps its head: its
// cell stores nothing more. The run writes, for every step, the lower layers' heads at its
// start and end (write code 2 of the heads) and the top layer's coefficient ("writecode =
// 2" of its grid), with the date after the stem; they are those of a sub-step only where a
// step has one.
std::optional<double> LowerAquifersStorageChangeFromHeads(const fs::path& dir) {
  const std::string control = test::ReadFile((dir / "basin.ctl").string());
  if (FirstWordOfLine(control, " sub-steps") != "1") return std::nullopt;
  const AsciiGrid zones = ReadAsciiGrid(dir / "zones.asc");
  const double cells = CellsWithData(zones);
  const std::string section = control.substr(control.find("[groundwater_flow]"));
  const int n_layers = std::stoi(FirstWordOfLine(section, "number of layers"));
  std::string dem;
  std::istringstream(control.substr(control.find('\n', control.find("[elevation_model]")) + 1)) >> dem;
  const AsciiGrid elevation = ReadAsciiGrid(dir / dem);
  const AsciiGrid soils = ListedGrid(dir, control, "soil_types", zones);
  const std::map<int, double> depths = SoilDepths(control);
  const std::string s1_stem = FirstWordOfLine(control, " gw_storage_coeff_1 ");
  const std::string s1_prefix = s1_stem.substr(0, s1_stem.find('.')) + "_";
  AsciiGrid top = elevation;
  double mm = 0;
  for (int n = 2; n <= n_layers; ++n) {
    const std::string k = std::to_string(n);
    const AsciiGrid above_thickness = ListedGrid(dir, control, "aquifer_thickness_" + std::to_string(n - 1), zones);
    const AsciiGrid sn = ListedGrid(dir, control, "gw_storage_coeff_" + k, zones);
    for (std::size_t r = 0; r < zones.values.size(); ++r) {
      for (std::size_t c = 0; c < zones.values[r].size(); ++c) {
        if (!zones.has(r, c)) continue;
        top.values[r][c] -= n == 2 ? depths.at(static_cast<int>(soils.values[r][c])) : above_thickness.values[r][c];
      }
    }
    // The heads' file name stands on the line before their write code.
    const std::size_t code_line = section.rfind('\n', section.find("write code of the heads of layer " + k));
    const std::size_t name_line = section.rfind('\n', code_line - 1) + 1;
    std::string heads;
    std::istringstream(section.substr(name_line, code_line - name_line)) >> heads;
    const std::string prefix = heads.substr(0, heads.find('.')) + "_";
    int steps = 0;
    for (const auto& file : fs::directory_iterator(dir / "out")) {
      const std::string name = file.path().filename().string();
      // "<stem>_YYYYMMDD.HHH": the step's end heads; "<stem>_old_YYYYMMDD.HHH" its start heads.
      const std::string date = name.substr(std::min(prefix.size(), name.size()));
      if (!name.starts_with(prefix) || date.size() != 12 || date[8] != '.') continue;
      const AsciiGrid h = ReadAsciiGrid(file.path());
      const AsciiGrid h0 = ReadAsciiGrid(dir / "out" / (prefix + "old_" + date));
      const AsciiGrid s1 = ReadAsciiGrid(dir / "out" / (s1_prefix + date));
      if (h0.values.empty() || s1.values.empty()) return std::nullopt;
      ++steps;
      for (std::size_t r = 0; r < zones.values.size(); ++r) {
        for (std::size_t c = 0; c < zones.values[r].size(); ++c) {
          if (!zones.has(r, c)) continue;
          const double t = top.values[r][c];
          const double a = h0.values[r][c];
          const double b = h.values[r][c];
          const double m = sn.values[r][c] * (std::max(b, t) - std::max(a, t)) +
                           s1.values[r][c] * (std::min(b, t) - std::min(a, t));
          mm += m * 1000 / cells;
        }
      }
    }
    if (steps == 0) return std::nullopt;
  }
  return mm;
}

// The groundwater model's hand-back to the soil ("baseflow", m/s, positive where the top
// layer lost water), as mm over the basin: summed over the run's steps (one sub-step a
// step) and in the last step alone.
struct HandBack {
  double run = 0;
  double last_step = 0;
  double rounding = 0;  // of both
};

HandBack ReadHandBack(const fs::path& dir) {
  const AsciiGrid zones = ReadAsciiGrid(dir / "zones.asc");
  const double cells = CellsWithData(zones);
  HandBack hand_back;
  const auto basin_mm = [&](const AsciiGrid& g) {
    double mm = 0;
    for (std::size_t r = 0; r < zones.values.size(); ++r) {
      for (std::size_t c = 0; c < zones.values[r].size(); ++c) {
        if (!zones.has(r, c) || !g.has(r, c)) continue;
        mm += g.values[r][c] * kStepSeconds * 1000 / cells;
        hand_back.rounding += g.rounding[r][c] * kStepSeconds * 1000 / cells;
      }
    }
    return mm;
  };
  hand_back.run = basin_mm(ReadAsciiGrid(dir / "out" / "qb.sum"));
  hand_back.last_step = basin_mm(ReadAsciiGrid(dir / "out" / "qb.asc"));
  return hand_back;
}

// The sub-basins' shares of the basin, by zone code, from the zone grid.
std::map<int, double> SubbasinShares(const fs::path& dir) {
  const AsciiGrid zones = ReadAsciiGrid(dir / "zones.asc");
  const double cells = CellsWithData(zones);
  std::map<int, double> shares;
  for (std::size_t r = 0; r < zones.values.size(); ++r) {
    for (std::size_t c = 0; c < zones.values[r].size(); ++c) {
      if (zones.has(r, c)) shares[static_cast<int>(zones.values[r][c])] += 1 / cells;
    }
  }
  return shares;
}

// The water of the runoff concentration at the end of the run, mm over the basin, from
// the storage content file that process 0 writes then (every value with 17 digits). Per
// sub-basin and component (direct runoff, interflow) it is the water queued in the flow-time
// zones 2 and above, which reaches the outlet in later steps (the zone's weighted water over
// the sub-basin's whole weight, which zone 1 holds), and the content of the linear storage:
// its outflow Q = a Q' + (1 - a) I with a = exp(-dt / k) keeps S = a / (1 - a) Q, so the
// storage that starts empty holds exactly its inflows minus its outflows. Both the soil
// model and surface routing keep such a section; while surface routing is on, it takes
// the soil model's runoff, whose storages then pass their inflow on in the same step and
// hold nothing.
struct ConcentrationStorage {
  double soil_model = 0;
  double surface_routing = 0;
  bool found = false;
};

ConcentrationStorage ReadConcentrationStorage(const fs::path& dir, double dt_min, bool surface_routing) {
  ConcentrationStorage storage;
  const fs::path file = dir / "out" / "storage.ste_0";
  if (!fs::exists(file)) return storage;
  storage.found = true;
  const std::map<int, double> shares = SubbasinShares(dir);
  std::vector<int> codes;
  std::vector<double> kelsqd;
  std::vector<double> kelsqi;
  std::istringstream in(test::ReadFile(file.string()));
  std::string section;
  int tracer = -1;
  std::size_t subbasin = 0;
  int zone = 0;
  std::vector<double> queued;  // per sub-basin: the weighted water of zones 2 and above
  std::vector<double> weight;  // per sub-basin: the whole weight (zone 1's)
  const auto numbers = [](const std::string& line) {
    std::istringstream fields(line.substr(0, line.find('(')));
    std::vector<double> v;
    for (double x = 0; fields >> x;) v.push_back(x);
    return v;
  };
  const auto storage_factor = [&](double k) {
    const double a = k > 0 ? std::exp(-dt_min / k) : 0.0;
    return a / (1 - a);
  };
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('[')) {
      section = line;
      tracer = -1;
      continue;
    }
    if (section != "[unsatzon_model]" && section != "[SurfaceRoutingModel]") continue;
    const bool passed_on = section == "[unsatzon_model]" && surface_routing;
    double& total = section == "[unsatzon_model]" ? storage.soil_model : storage.surface_routing;
    const std::vector<double> v = numbers(line);
    if (line.ends_with("(code)")) {
      for (const double code : v) codes.push_back(static_cast<int>(code));
    } else if (line.ends_with("(kelsqd in min)")) {
      kelsqd = v;
    } else if (line.ends_with("(kelsqi in min)")) {
      kelsqi = v;
    } else if (line.ends_with("(0=runoff, 1...9 = tracers)")) {
      tracer = static_cast<int>(v.at(0));
      queued.assign(codes.size(), 0.0);
      weight.assign(codes.size(), 0.0);
    } else if (tracer != 0) {
      continue;
    } else if (line.find("and maxzeit)") != std::string::npos) {
      subbasin = static_cast<std::size_t>(v.at(0)) - 1;
      zone = 0;
    } else if (line.find("(zoneFZT_QD.") != std::string::npos) {
      ++zone;
      if (zone == 1) weight.at(subbasin) = v.at(4);
      if (zone > 1) queued.at(subbasin) += v.at(1);
    } else if (line.find("(zoneFZT_QI.") != std::string::npos) {
      if (zone > 1) queued.at(subbasin) += v.at(1);
    } else if (line.find("(QDd[0]") != std::string::npos || line.find("(QIi[0]") != std::string::npos) {
      const bool direct = line.find("(QDd[0]") != std::string::npos;
      const double k = (direct ? kelsqd : kelsqi).at(subbasin);
      double mm = passed_on ? 0.0 : storage_factor(k) * v.at(0);
      if (!direct && weight.at(subbasin) > 0) mm += queued.at(subbasin) / weight.at(subbasin);
      total += shares.at(codes.at(subbasin)) * mm;
    }
  }
  return storage;
}

// The water in the discharge routing's channels at the end of the run, mm over the basin,
// from the routing section of the same file. A channel's sub-channels share its cascade of
// translation elements (blocks of K + the slowest travel time, K the sub-intervals of a
// step); after a step, the elements behind the first K of a block up to its fill position
// are on their way, each holding a discharge for one sub-interval. Every sub-channel ends in
// two parallel linear storages that pass Q = a Q' + (1 - a) I per sub-interval, with
// a = s exp(-1/kv) + (1 - s) exp(-1/kh) for the flood-plain share s, and hold a / (1 - a) Q.
// Its overlap store holds, summed over elements, the water a change of the travel time
// took out of the cascade and the outflow has not yet received (negative: owes).
// The values are routing millimetres: mm per step over the channel's catchment (its "AE"
// in the routing description, a scale factor of 1). The retention constants and catchments
// come from the description's "OL" line of the channel's source sub-basin or "ZL" line of
// its inflow (the section numbers the sub-basins in the order of their codes and the
// inflows after them; the example has no tracers).
double ReadChannelStorage(const fs::path& dir, const std::string& control, double area_m2) {
  struct ChannelLine {
    double kh = 0;
    double kv = 0;
    double catchment_km2 = 0;
  };
  std::map<std::string, ChannelLine> described;  // "OL <sub-basin>" or "ZL <inflow>"
  {
    std::istringstream lines(control.substr(control.find("[routing_model]")));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string kind;
      std::string number;
      fields >> kind >> number;
      if (kind != "OL" && kind != "ZL") continue;
      const auto value = [&](const std::string& key) { return std::stod(line.substr(line.find(key) + key.size())); };
      described[kind + " " + number] = {.kh = value("kh="), .kv = value("kv="), .catchment_km2 = value("AE=")};
    }
  }
  std::vector<int> codes;
  for (const auto& [code, share] : SubbasinShares(dir)) codes.push_back(code);
  const int n_subbasins = static_cast<int>(codes.size());
  std::istringstream in(test::ReadFile((dir / "out" / "storage.ste_0").string()));
  const auto numbers = [](const std::string& line) {
    std::istringstream fields(line.substr(0, line.find('(')));
    std::vector<double> v;
    for (double x = 0; fields >> x;) v.push_back(x);
    return v;
  };
  std::string line;
  while (std::getline(in, line) && line != "[routing_model]") {
  }
  double mm = 0;
  std::string channel;
  std::vector<double> cascade;
  struct SubChannel {
    std::vector<double> outflow;
    double flood_plain_share = 0;
    int fill = 0;
    double overlap = 0;
  };
  std::vector<SubChannel> reaches;
  const auto close_channel = [&] {
    if (cascade.empty()) return;
    const ChannelLine& c = described.at(channel);
    const std::size_t K = reaches.at(0).outflow.size();
    const std::size_t block = (cascade.size() - K) / reaches.size();
    double water = 0;
    for (std::size_t S = 0; S < reaches.size(); ++S) {
      for (std::size_t x = block * S + K + 1; x <= static_cast<std::size_t>(reaches[S].fill); ++x) {
        water += cascade.at(x - 1);
      }
      const double s = reaches[S].flood_plain_share;
      const double a = s * std::exp(-1 / c.kv) + (1 - s) * std::exp(-1 / c.kh);
      for (const double q : reaches[S].outflow) water += a / (1 - a) * q;
      water += reaches[S].overlap;
    }
    water /= static_cast<double>(K);
    mm += water * c.catchment_km2 * 1e6 / area_m2;
    cascade.clear();
    reaches.clear();
  };
  bool reading_cascade = false;
  while (std::getline(in, line) && !line.starts_with('[')) {
    const std::vector<double> v = numbers(line);
    if (line.find("(tracer/flow index and") != std::string::npos) {
      close_channel();
      const bool inflow = line.find("external inflow") != std::string::npos;
      const int index = static_cast<int>(v.at(1));
      channel = inflow ? "ZL " + std::to_string(index - n_subbasins)
                       : "OL " + std::to_string(codes.at(static_cast<std::size_t>(index) - 1));
      reading_cascade = v.at(0) == 0;
    } else if (line.find(".Qaus[") != std::string::npos) {
      reading_cascade = false;
      // An inflow's entry holds the lines of the object's channel with the inflow's number
      // before those of the inflow's own channel.
      if (line.find("[inflow channel") != std::string::npos && line.find("[subchannel 1]") != std::string::npos) {
        reaches.clear();
      }
      reaches.push_back({.outflow = v, .flood_plain_share = 0, .fill = 0, .overlap = 0});
    } else if (line.find(".qvzuq[") != std::string::npos) {
      reaches.back().flood_plain_share = v.at(0);
    } else if (line.find(".FillPosition[") != std::string::npos) {
      reaches.back().fill = static_cast<int>(v.at(0));
    } else if (line.find(".OverlapStore[") != std::string::npos) {
      reaches.back().overlap = v.at(0);
    } else if (line.find("(number of reservoirs)") != std::string::npos) {
      close_channel();
    } else if (reading_cascade && line.find('(') == std::string::npos) {
      cascade.insert(cascade.end(), v.begin(), v.end());
    }
  }
  close_channel();
  return mm;
}

// The text after `key` on the first line of the control file that holds it, as a number.
double NumberAfter(const std::string& control, const std::string& key) {
  const std::size_t at = control.find(key);
  EXPECT_NE(at, std::string::npos) << key;
  return at == std::string::npos ? 0.0 : std::stod(control.substr(at + key.size()));
}

// The routed discharge at the outlet (the sub-basin whose catchment is the whole basin),
// in mm over the basin summed over the run.
double OutletDischarge(const fs::path& out, double area_m2, int* steps, double* rounding) {
  const auto rows = Rows((out / "Qstat.txt").string());
  std::ifstream in((out / "Qstat.txt").string());
  std::string header;
  std::getline(in, header);
  std::getline(in, header);
  const bool cubic = header.find("m3 per sec") != std::string::npos;
  std::size_t outlet = 4;
  for (std::size_t i = 4; i < rows[2].size(); ++i) {
    if (std::stod(rows[2][i]) > std::stod(rows[2][outlet])) outlet = i;
  }
  const double share = std::stod(rows[2][outlet]);
  const double factor = cubic ? kStepSeconds / area_m2 * 1000 : share;
  double mm = 0;
  *steps = 0;
  *rounding = 0;
  for (std::size_t i = 3; i < rows.size(); ++i) {
    mm += std::stod(rows[i][outlet]) * factor;
    *rounding += HalfUnit(rows[i][outlet]) * factor;
    ++*steps;
  }
  return mm;
}

// The file name of the POND grid in the control file: the first word of the line that
// names it.
std::string PondGridName(const std::string& control) {
  const std::size_t at = control.find("name of the POND-Grids in");
  EXPECT_NE(at, std::string::npos) << "the control file names no POND grid";
  if (at == std::string::npos) return {};
  const std::size_t line = control.rfind('\n', at) + 1;
  std::istringstream words(control.substr(line, at - line));
  std::string name;
  words >> name;
  return name;
}

Balance BasinBalance(const fs::path& dir) {
  const fs::path out = dir / "out";
  const std::string control = test::ReadFile((dir / "basin.ctl").string());
  const double area = BasinArea(dir);
  Balance b;
  int steps = 0;
  double discharge_rounding = 0;
  const double discharge = OutletDischarge(out, area, &steps, &discharge_rounding);

  const ZoneTable precipitation = ReadZoneTable(out / "precipitation_stat.txt").value_or(ZoneTable{});
  b.precipitation = precipitation.Sum();
  b.Add("precipitation", b.precipitation, +1, precipitation.SumRounding());
  // The constant inflow into sub-basin 2 from outside the basin.
  b.Add("inflow", NumberAfter(control, "= constant ") * steps * kStepSeconds / area * 1000, +1);
  // The evapotranspiration model's total (the table of its first layer) already holds
  // transpiration, interception, soil and snow evaporation; its parts count only without it.
  if (const auto total = ReadZoneTable(out / "real_transpiration.txt")) {
    b.Add("real evapotranspiration", total->Sum(), -1, total->SumRounding());
  } else {
    for (const char* name : {"real_evaporation.txt", "interception_evaporation.txt", "snow_evaporation.txt"}) {
      if (const auto table = ReadZoneTable(out / name)) b.Add(name, table->Sum(), -1, table->SumRounding());
    }
  }
  b.Add("outlet discharge", discharge, -1, discharge_rounding);
  if (fs::exists(out / "abstraction_1.txt")) {
    double m3 = 0;
    double rounding = 0;
    const auto rows = Rows((out / "abstraction_1.txt").string());
    for (std::size_t i = 3; i < rows.size(); ++i) {
      m3 += std::stod(rows[i][4]) * kStepSeconds;
      rounding += HalfUnit(rows[i][4], 6) * kStepSeconds;
    }
    b.Add("abstraction", m3 / area * 1000, -1, rounding / area * 1000);
  }
  // Storages that start empty: their last row is their change.
  for (const char* name : {"interception_storage.txt", "snowstorage.stat"}) {
    if (const auto table = ReadZoneTable(out / name)) b.Add(name, table->Last(), -1, table->LastRounding());
  }
  // The surface water of surface routing starts empty too. Its table adds every cell after
  // each of the soil model's sub-steps, so its last row is the mean over the last step's
  // sub-steps; the grid written at the end of the run holds what the run ended with.
  if (const auto table = ReadZoneTable(out / "surface_storage.txt")) {
    if (const AsciiGrid end = ReadAsciiGrid(out / "SurfStorSiltingUp.asc"); !end.values.empty()) {
      const AsciiGrid zones = ReadAsciiGrid(dir / "zones.asc");
      const double cells = CellsWithData(zones);
      double mm = 0;
      for (std::size_t r = 0; r < zones.values.size(); ++r) {
        for (std::size_t c = 0; c < zones.values[r].size(); ++c) {
          if (zones.has(r, c) && end.has(r, c)) mm += end.values[r][c] / cells;
        }
      }
      b.Add("surface water at the end", mm, -1);
    } else {
      b.Add("surface_storage.txt", table->Last(), -1, table->LastRounding());
    }
  }
  // The soil water at the start and the end of the run, from the model log.
  {
    std::ifstream log((dir / "modell_0.log").string());
    double start = 0;
    double end = 0;
    double rounding = 0;
    for (std::string line; std::getline(log, line);) {
      const std::string key = "mean soil water content for all cells at model-";
      if (!line.starts_with(key)) continue;
      std::istringstream value(line.substr(line.find(": ") + 2));
      std::string printed;
      value >> printed;
      (line.find("model-start") != std::string::npos ? start : end) = std::stod(printed);
      rounding += HalfUnit(printed) * 1000;
    }
    b.Add("soil water", (end - start) * 1000, -1, rounding);
  }
  // The ponds of lake cells that no reservoir computes start empty: their ponding at the end
  // (the POND grid of the control file, mm) is their change. The reservoir's own lake is its
  // volume.
  if (const fs::path pond_file = out / PondGridName(control); fs::exists(pond_file)) {
    const AsciiGrid pond = ReadAsciiGrid(pond_file);
    const AsciiGrid lakes = ReadAsciiGrid(dir / "lake_codes.asc");
    const double reservoir = NumberAfter(control, " SP ");
    double mm = 0;
    double rounding = 0;
    for (std::size_t r = 0; r < pond.values.size(); ++r) {
      for (std::size_t c = 0; c < pond.values[r].size(); ++c) {
        if (!pond.has(r, c) || !lakes.has(r, c) || lakes.values[r][c] == reservoir) continue;
        mm += pond.values[r][c];
        rounding += pond.rounding[r][c];
      }
    }
    const double cell = pond.cellsize * pond.cellsize;
    b.Add("ponds of lakes without a reservoir", mm * cell / area, -1, rounding * cell / area);
  }
  // The outlet reservoir, from its start volume in the routing description.
  if (fs::exists(out / "reservoir_2.txt")) {
    const auto rows = Rows((out / "reservoir_2.txt").string());
    const auto& heads = rows[0];
    const std::size_t v = static_cast<std::size_t>(std::find(heads.begin(), heads.end(), "V[m3]") - heads.begin());
    b.Add("reservoir", (std::stod(rows.back()[v]) - NumberAfter(control, "V0 = ")) / area * 1000, -1,
          HalfUnit(rows.back()[v], 6) / area * 1000);
  }
  // The runoff concentration starts empty: its content at the end is its change.
  if (const ConcentrationStorage concentration = ReadConcentrationStorage(
          dir, kStepSeconds / 60, control.find("[SurfaceRoutingModel]\n1") != std::string::npos);
      concentration.found) {
    b.Add("runoff concentration of the soil model", concentration.soil_model, -1);
    b.Add("runoff concentration of surface routing", concentration.surface_routing, -1);
    b.Add("channels of the discharge routing", ReadChannelStorage(dir, control, area), -1);
  } else {
    b.without_output.push_back("the storage of the runoff concentration and of the channels");
  }
  if (control.find("[groundwater_flow]\n1") != std::string::npos) {
    const AquiferSums aquifers = ReadAquiferSums(dir, control);
    if (aquifers.any) {
      b.Add("outflow through the aquifers' fixed heads", -aquifers.fixed_heads, -1, aquifers.rounding);
      // The top layer is the soil's saturated zone: the point iteration hands back to the
      // soil the net outflow of each of its cells that has no fixed head, which the soil
      // water already holds. Over the basin the flows between cells cancel, so the leakage
      // the top layer received from below is the negative hand-back plus the inflow at its
      // fixed heads (their negative balance), and the lower layers' storage change is their
      // balance sum (storage change plus the leakage they gave up) minus it. The balance
      // takes that change from the lower layers' heads where the run wrote what it needs,
      // and the model's bookkeeping must give the same.
      const HandBack hand_back = ReadHandBack(dir);
      const double leakage = -hand_back.run - aquifers.top_fixed_heads;
      const double from_grids = aquifers.lower_layers - leakage;
      if (const std::optional<double> from_heads = LowerAquifersStorageChangeFromHeads(dir)) {
        b.Add(kLowerAquifers, *from_heads, -1);
        b.cross_checks.push_back({.name = "lower aquifers' storage change from their heads, against their balance grids",
                                  .mm = *from_heads,
                                  .other_mm = from_grids,
                                  .tolerance = kAquiferRoundOff});
      } else {
        b.Add(kLowerAquifers, from_grids, -1);
      }
      // The soil draws a step's hand-back in the next step: the last one, already gone from
      // the top layer in the aquifers' balance, is still in the soil water.
      b.Add("hand-back of the last step, not yet drawn from the soil", hand_back.last_step, +1, hand_back.rounding);
    } else {
      b.without_output.push_back("the storage of the aquifers");
    }
  }
  return b;
}

// Edits of another file of the example than its control file: the file, then the text
// replaced and its replacement.
struct FileEdit {
  std::string file, from, to;
};
using FileEdits = std::vector<FileEdit>;

void EditFile(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = test::ReadFile(path.string());
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << path << ": " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  test::WriteFile(path.string(), text);
}

// Runs the example in `dir` over its first `days` days with the edits of its control file
// and of its other files, after `prepare` changed its copied input files; true when the run
// succeeded.
bool RunExample(const test::TempDir& dir, int days, const Edits& edits, const FileEdits& files = {},
                const std::function<void(const fs::path&)>& prepare = {}) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  if (prepare) prepare(dir.path());
  fs::create_directories(dir.path() / "out");
  // One soil and groundwater sub-step unless an edit restores the example's two; the
  // example's irrigation of late March moved to 10 January, so that the days hold it. Every
  // variant starts from the state the model computes: the example's stored start state
  // holds the channels of its own waterlevel-discharge tables, which some variants change.
  Edits all = {{"31    end day", std::to_string(days) + "    end day"},
               {"3     end month", "1     end month"},
               {"2 sub-steps", "1 sub-steps"},
               {"starting from 03 23 with", "starting from 01 10 with"},
               {"3     read control parameter for storage grids", "0     read control parameter for storage grids"},
               {"1     heads read from", "0     heads read from"}};
  all.insert(all.end(), edits.begin(), edits.end());
  for (const auto& [from, to] : all) EditFile(dir.file("basin.ctl"), from, to);
  for (const FileEdit& edit : files) EditFile(dir.file(edit.file), edit.from, edit.to);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), 1);
  EXPECT_EQ(run.status, 0) << run.output;
  return run.status == 0;
}

// The balance of days 2 to kDays: the run of kDays days less the run of its first day.
// Both start from the same state, which the discharge routing's start-up routings have
// already moved water through (the channels and the outlet reservoir hold a share of an
// inflow that no output counts), so every term's difference holds exactly those days.
// Grids are written as binary doubles, so that the heads and the aquifers' balances come
// with every digit the model holds; the lower layer's heads and the top layer's storage
// coefficient every step, for the lower layer's storage change.
Balance RunBasin(Edits edits, const FileEdits& files = {},
                 const std::function<void(const fs::path&)>& inspect_whole_run = {}) {
  edits.insert(edits.end(),
               {{"WriteAsciiGrids = 1", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"},
                {"SurfStorSiltingUp 0 readcode = 0 defaultValue = 0",
                 "SurfStorSiltingUp 0 readcode = 0 defaultValue = 0 writecode = 3"},
                {"1     write code of the heads of layer 2", "2     write code of the heads of layer 2"},
                {"gw_storage_coeff_1 0 readcode = 0 defaultValue = 0.1",
                 "gw_storage_coeff_1 0 readcode = 0 defaultValue = 0.1 writecode = 2"}});
  const test::TempDir first_day;
  const test::TempDir whole;
  if (!RunExample(first_day, 1, edits, files) || !RunExample(whole, kDays, edits, files)) return {};
  if (inspect_whole_run) inspect_whole_run(whole.path());
  const Balance earlier = BasinBalance(first_day.path());
  Balance b = BasinBalance(whole.path());
  // The first day's checks stand on their own too: its heads start at the soil's water
  // table, about the lower layer's top, which many of them cross in its first steps.
  std::vector<CrossCheck> first_day_checks = earlier.cross_checks;
  for (CrossCheck& check : first_day_checks) check.name += ", first day";
  b.precipitation -= earlier.precipitation;
  for (Term& term : b.terms) {
    for (const Term& before : earlier.terms) {
      if (before.name != term.name) continue;
      term.mm -= before.mm;
      term.rounding += before.rounding;
    }
  }
  for (CrossCheck& check : b.cross_checks) {
    for (const CrossCheck& before : earlier.cross_checks) {
      if (before.name != check.name) continue;
      check.mm -= before.mm;
      check.other_mm -= before.other_mm;
      check.tolerance += before.tolerance;
    }
  }
  b.cross_checks.insert(b.cross_checks.end(), first_day_checks.begin(), first_day_checks.end());
  return b;
}

struct Variant {
  const char* name;
  Edits edits;
};

// The example with every sub-model, then with one switched off at a time, so that the
// sub-model whose water goes missing is the one whose run closes when it is off.
const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      {"every sub-model", {}},
      {"without groundwater", {{"[groundwater_flow]\n1     on", "[groundwater_flow]\n0     on"}}},
      {"without snow",
       {{"1     on: snow builds up", "0     on: snow builds up"},
        {"1     on: the soil model carries the snow", "0     on: the soil model carries the snow"}}},
      {"without the lake", {{"1     flow control parameter: lakes on", "0     flow control parameter: lakes on"}}},
      {"without irrigation", {{"1     irrigation on", "0     irrigation on"}}},
      {"without surface routing", {{"[SurfaceRoutingModel]\n1     on", "[SurfaceRoutingModel]\n0     on"}}},
      {"without the silting-up model", {{"[SiltingUpModel]\n1     on", "[SiltingUpModel]\n0     on"}}},
  };
  return variants;
}

// The groundwater model's hand-back ("baseflow") summed over the run holds every step once:
// the sum equals the grids written at the end of every step, added up. The balance above
// takes the leakage between the aquifers from this sum.
TEST(BasinBalance, HandBackSummedOverTheRunHoldsEveryStepOnce) {
  test::TempDir dir;
  RunExample(dir, 1, {{"13    Writegrid DELTAGW-Grid in", "12    Writegrid DELTAGW-Grid in"}});
  const fs::path out = dir.path() / "out";
  const AsciiGrid sum = ReadAsciiGrid(out / "qb.sum");
  AsciiGrid steps = sum;
  for (auto& row : steps.values) std::fill(row.begin(), row.end(), 0.0);
  int count = 0;
  for (const auto& file : fs::directory_iterator(out)) {
    if (!file.path().filename().string().starts_with("qb_")) continue;
    ++count;
    const AsciiGrid step = ReadAsciiGrid(file.path());
    for (std::size_t r = 0; r < steps.values.size(); ++r) {
      for (std::size_t c = 0; c < steps.values[r].size(); ++c) {
        if (step.has(r, c)) steps.values[r][c] += step.values[r][c];
      }
    }
  }
  ASSERT_EQ(count, 24);
  double largest = 0;
  for (std::size_t r = 0; r < sum.values.size(); ++r) {
    for (std::size_t c = 0; c < sum.values[r].size(); ++c) {
      if (sum.has(r, c)) largest = std::max(largest, std::abs(sum.values[r][c]));
    }
  }
  ASSERT_GT(largest, 0.0);
  for (std::size_t r = 0; r < sum.values.size(); ++r) {
    for (std::size_t c = 0; c < sum.values[r].size(); ++c) {
      if (!sum.has(r, c)) continue;
      EXPECT_NEAR(sum.values[r][c], steps.values[r][c], 1e-5 * largest) << "row " << r + 1 << ", column " << c + 1;
    }
  }
}

// A run without a grid of hydrologic response units (the example's entry names another
// grid) and with [SpinUp] 0 keeps its groundwater model: the model writes its heads every step and its balances summed
// over the run, and no module reports that it switched itself off.
TEST(BasinBalance, GroundwaterRunsWithoutResponseUnitGrid) {
  test::TempDir dir;
  ASSERT_TRUE(RunExample(dir, 1,
                         {{"zones.asc HydrologicResponseUnits 0", "zones.asc sub_basin_copy 0"},
                          {"[groundwater_flow]\n", "[SpinUp]\n0 off\n0 0\n0 grids\n\n[groundwater_flow]\n"}}));
  const fs::path out = dir.path() / "out";
  for (const char* name : {"gw_balance1.sum", "gw_balance2.sum"}) EXPECT_TRUE(fs::exists(out / name)) << name;
  int heads = 0;
  for (const auto& file : fs::directory_iterator(out))
    heads += file.path().filename().string().starts_with("gw_heads1");
  EXPECT_GE(heads, 1);
  for (const auto& file : fs::directory_iterator(dir.path())) {
    if (!file.is_regular_file() || file.path().extension() != ".log") continue;
    EXPECT_EQ(test::ReadFile(file.path().string()).find("is switched off"), std::string::npos) << file.path();
  }
}

// Without the silting-up model the soil is offered the whole surface storage of surface
// routing in every sub-step and hands back what does not infiltrate. Its direct-runoff table
// counts each water once: summed over the run it equals what surface routing received, which
// is the direct runoff routing passed to the rivers (its own table; a recession constant of
// 0 lets its storage hold nothing back) plus what stands on the surface at the end (its
// storage table; the surface starts dry). Stored water that infiltrates later is taken back
// from the table in the step it infiltrates. Counting the storage whenever it was offered,
// the table held 45 mm against 12.8 mm routed in 12 days with 4 sub-steps (22 against 16.8
// with one). The runs end after 6 days, in the recession of the first rain, while about
// 0.035 mm still stand on the surface (after 12 days only 0.001 mm, less than the rounding
// of the tables).
TEST(BasinBalance, SoilDirectRunoffCountsTheSurfaceStorageOnce) {
  constexpr int kRecessionDays = 6;
  for (const int sub_steps : {1, 4}) {
    SCOPED_TRACE(std::to_string(sub_steps) + " sub-steps");
    test::TempDir dir;
    ASSERT_TRUE(RunExample(dir, kRecessionDays,
                           {{"1 sub-steps", std::to_string(sub_steps) + " sub-steps"},
                            {"[SiltingUpModel]\n1     on", "[SiltingUpModel]\n0     on"},
                            {"5 5     kelsqd", "0 0     kelsqd"},
                            {"qdsr.txt 0", "qdsr.txt 2001"}}));
    const fs::path out = dir.path() / "out";
    const std::optional<ZoneTable> soil = ReadZoneTable(out / "qd.stat");
    const std::optional<ZoneTable> rivers = ReadZoneTable(out / "qdsr.txt");
    const std::optional<ZoneTable> surface = ReadZoneTable(out / "surface_storage.txt");
    ASSERT_TRUE(soil && rivers && surface);
    const double received = rivers->Sum() + surface->Last();
    ASSERT_GT(received, 1.0);
    ASSERT_GT(surface->Last(), 10 * surface->LastRounding()) << "water must stand on the surface at the end";
    EXPECT_NEAR(soil->Sum(), received, soil->SumRounding() + rivers->SumRounding() + surface->LastRounding());
  }
}

// Under the layered snow pack the snow model's outflow table shows the water the soil took in
// from above: the rain, the water the pack released and what interception took (the
// example's interception runs after the snow). Its sum equals the water the soil reports
// it took in: its infiltration, infiltration excess and macropore tables (zone sums every
// step). The air is made 25 K warmer so that no pack holds water (a pack's water reaches
// the soil later, through its bottom); without surface routing, ponding, silting-up and
// river exchange no other water joins the soil's infiltration.
TEST(BasinBalance, SnowOutflowTableUnderTheLayeredPackSumsTheWaterTheSoilTookIn) {
  test::TempDir dir;
  const auto warmer = [](const fs::path& basin) {
    std::istringstream in(test::ReadFile((basin / "temperature.txt").string()));
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::vector<std::string> row;
      for (std::string field; fields >> field;) row.push_back(field);
      if (row.size() <= 4 || row[0] == "YY" || row[0].find_first_not_of("0123456789") != std::string::npos) {
        out << line << "\n";
        continue;
      }
      out << row[0] << " " << row[1] << " " << row[2] << " " << row[3];
      for (std::size_t i = 4; i < row.size(); ++i) out << " " << std::stod(row[i]) + 25;
      out << "\n";
    }
    test::WriteFile((basin / "temperature.txt").string(), out.str());
  };
  ASSERT_TRUE(RunExample(dir, kDays,
                         {{"infilt.stat 0", "infilt.stat 4001"},
                          {"infex.stat 0", "infex.stat 4001"},
                          {"macro.stat 0", "macro.stat 4001"},
                          {"2     surface water interaction", "0     surface water interaction"},
                          {"1     pond parameter", "0     pond parameter"},
                          {"[SurfaceRoutingModel]\n1     on", "[SurfaceRoutingModel]\n0     on"},
                          {"[SiltingUpModel]\n1     on", "[SiltingUpModel]\n0     on"},
                          {"1     flow control parameter: lakes on", "0     flow control parameter: lakes on"},
                          {"[groundwater_flow]\n1     on", "[groundwater_flow]\n0     on"},
                          {"1     irrigation on", "0     irrigation on"}},
                         {}, warmer));
  const fs::path out = dir.path() / "out";
  const std::optional<ZoneTable> outflow = ReadZoneTable(out / "snowout.stat");
  ASSERT_TRUE(outflow);
  double taken_in = 0;
  double rounding = outflow->SumRounding();
  for (const char* name : {"infilt.stat", "infex.stat", "macro.stat"}) {
    const std::optional<ZoneTable> table = ReadZoneTable(out / name);
    ASSERT_TRUE(table) << name;
    taken_in += table->Sum();
    rounding += table->SumRounding();
  }
  const std::optional<ZoneTable> intercepted = ReadZoneTable(out / "interception_evaporation.txt");
  ASSERT_TRUE(intercepted);
  ASSERT_GT(outflow->Sum(), 10.0) << "the warm days bring rain";
  ASSERT_GT(intercepted->Sum(), 10 * rounding) << "interception keeps some of it";
  EXPECT_NEAR(outflow->Sum(), taken_in, rounding);
}

// The remainder may not exceed what the printing of the values has rounded away: the
// statistics tables keep three to five decimals, the model log six, the reservoir and
// abstraction tables six significant digits (about 0.011 mm here, where 1e-6 of the
// precipitation would be 5e-5 mm); the storages of the runoff concentration and of the
// channels come with 17 digits, the grids as binary doubles. Quantities reached two ways
// must agree within their own tolerance.
void ExpectCloses(const Balance& b, const std::string& name) {
  ASSERT_GT(b.precipitation, 1.0);
  EXPECT_LE(std::abs(b.Remainder()), std::max(1e-6 * b.precipitation, b.Rounding())) << name << ":\n" << b.Describe();
  for (const CrossCheck& check : b.cross_checks) {
    EXPECT_NEAR(check.mm, check.other_mm, check.tolerance) << name << ": " << check.name;
  }
}

// Without groundwater and with channels whose travel time does not change (a single row of
// the waterlevel-discharge tables: the lowest row, for every discharge the example has),
// every sub-model keeps its water: days 2 to 12 close to about 0.001 mm.
TEST(BasinBalance, ClosesWithoutGroundwaterForChannelsOfOneTravelTime) {
  ExpectCloses(RunBasin({{"[groundwater_flow]\n1     on", "[groundwater_flow]\n0     on"},
                         {"1 10000 40 4  qmin", "1 10000 1 4  qmin"}}),
               "without groundwater, channels of one travel time");
}

// The same with the groundwater model on: the point iteration of the example's two aquifer
// layers stops before its heads balance the flows, and the lower layer passes what that
// leaves unbalanced through the top layer to the soil, so the aquifers keep their water too.
// The lower layer holds what its heads show: their storage change over days 2 to 12 and
// over the first day, whose heads start at the soil's water table and cross the layer's
// top in many cells, is what its balance grids and the hand-back say it received.
TEST(BasinBalance, ClosesWithGroundwaterForChannelsOfOneTravelTime) {
  const Balance b = RunBasin({{"1 10000 40 4  qmin", "1 10000 1 4  qmin"}});
  EXPECT_EQ(b.cross_checks.size(), 2U) << "the lower layer's storage change from its heads, days 2 to 12 and day 1";
  ExpectCloses(b, "every sub-model, channels of one travel time");
}

// The same with the example's two soil and groundwater sub-steps: the aquifers' balance
// grids hold the sum of a step's sub-steps and the hand-back its mean rate, which the soil
// draws over the next step, so the water closes as with one sub-step. A step's grids hold
// only its last sub-step's start heads and storage coefficient, so the lower layers' storage
// change comes from their balance grids here.
TEST(BasinBalance, ClosesWithGroundwaterAndTwoSubSteps) {
  ExpectCloses(RunBasin({{"1 10000 40 4  qmin", "1 10000 1 4  qmin"}, {"1 sub-steps", "2 sub-steps"}}),
               "every sub-model, two sub-steps, channels of one travel time");
}

// The channels keep their water where their travel time changes with the discharge (the
// overlap store gives back what the translation's cascade gains or loses): without
// groundwater the example closes with the channels of its own tables (about 0.0005 mm).
TEST(BasinBalance, ClosesWithoutGroundwater) {
  ExpectCloses(RunBasin({{"[groundwater_flow]\n1     on", "[groundwater_flow]\n0     on"}}), "without groundwater");
}

// A lake that no reservoir computes lets its water go: a second lake cell (code 3, in
// sub-basin 1) ponds up to 5 mm and sheds the rest as direct runoff, which the routing
// carries to the outlet, so its pond never exceeds its largest ponding depth, and the
// basin keeps its water. The pond is written every step and at the end of the run.
TEST(BasinBalance, ALakeWithoutAReservoirOverflowsAndTheBasinKeepsItsWater) {
  const Edits edits = {{"3     Writegrid POND-Grid in", "2     Writegrid POND-Grid in"}};
  const FileEdits files = {
      {"lake_codes.asc", "-9999 -9999 -9999 -9999 -9999 2 -9999", "-9999 -9999 3 -9999 -9999 2 -9999"},
      {"max_ponding_storage.asc", "-9999 0 0 0 0 4.0 0", "-9999 0 0.005 0 0 4.0 0"}};
  int steps = 0;
  double largest = 0;
  const Balance b = RunBasin(edits, files, [&](const fs::path& dir) {
    // Each step's grid carries the date after the stem of the grid's name.
    const std::string name = PondGridName(test::ReadFile((dir / "basin.ctl").string()));
    const std::string step_prefix = name.substr(0, name.find('.')) + "_";
    for (const auto& file : fs::directory_iterator(dir / "out")) {
      if (!file.path().filename().string().starts_with(step_prefix)) continue;
      const AsciiGrid pond = ReadAsciiGrid(file.path());
      ASSERT_TRUE(pond.has(7, 2)) << file.path();
      ++steps;
      largest = std::max(largest, pond.values[7][2]);
    }
  });
  EXPECT_EQ(steps, kDays * 24);
  EXPECT_EQ(largest, 5) << "the rain of the first days fills the pond to its largest depth and no further";
  ExpectCloses(b, "a lake without a reservoir");
}

// The example with every sub-model, and with each sub-model in turn switched off, keeps its
// water. Over days 2 to 12 (1 process, one sub-step, 46 mm of precipitation, a rounding of
// the printed tables of about 0.011 mm) the remainders of the variants lie between -0.0005
// and 0.001 mm. A failure names the variant and lists its terms.
TEST(BasinBalance, PrecipitationAndInflowsEqualEvapotranspirationDischargeAbstractionsAndStorageChanges) {
  for (const Variant& variant : Variants()) {
    SCOPED_TRACE(variant.name);
    ExpectCloses(RunBasin(variant.edits), variant.name);
  }
}

// The example with its two soil sub-steps, run to 15 February, ends in a thaw: the surface
// water changes within the last step (0.173 mm over the basin after its first sub-step,
// 0.213 mm after its second), so the last row of the surface storage table, their mean,
// misses 0.020 mm of what the run ended with. With the grid "SurfStorSiltingUp" written at
// the end, the summary books that grid's mean as the surface water and the balance closes
// (to 0.0007 mm; 0.0192 mm with the table's row); without it, the summary says that its
// surface water is the table's mean.
TEST(BasinBalance, SummaryBooksTheSurfaceWaterTheRunEndedWith) {
  const test::TempDir dir;
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  const std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 15, 2, 2020);
  test::WriteFile(dir.file("basin.ctl"), control);
  EditFile(dir.file("basin.ctl"), "SurfStorSiltingUp 0 readcode = 0 defaultValue = 0",
           "SurfStorSiltingUp 0 readcode = 0 defaultValue = 0 writecode = 3");
  const test::ProgramRun program = test::RunProgram({"basin.ctl"}, dir.path(), 1);
  ASSERT_EQ(program.status, 0) << program.output;
  const fs::path grid_file = dir.path() / "out" / "SurfStorSiltingUp.asc";
  const AsciiGrid end = ReadAsciiGrid(grid_file);
  const AsciiGrid zones = ReadAsciiGrid(dir.path() / "zones.asc");
  const double cells = CellsWithData(zones);
  double end_mm = 0;
  for (std::size_t r = 0; r < zones.values.size(); ++r) {
    for (std::size_t c = 0; c < zones.values[r].size(); ++c) {
      if (zones.has(r, c) && end.has(r, c)) end_mm += end.values[r][c] / cells;
    }
  }
  const std::optional<ZoneTable> table = ReadZoneTable(dir.path() / "out" / "surface_storage.txt");
  ASSERT_TRUE(table);
  ASSERT_GT(std::abs(table->Last() - end_mm), 0.01) << "the last step must change the surface water";
  const std::string summary = test::ExampleSummary(dir.path(), "basin.ctl");
  EXPECT_NEAR(test::SummaryValue(summary, "surface water"), end_mm, 0.005) << summary;
  EXPECT_LT(std::abs(test::SummaryValue(summary, "remainder")), 0.005) << summary;
  // The same run's files without the grid: the summary names what it books instead.
  test::WriteFile(dir.file("basin.ctl"), control);
  fs::remove(grid_file);
  const std::string without = test::ExampleSummary(dir.path(), "basin.ctl");
  EXPECT_NE(without.find("its table holds the mean after the last step's soil sub-steps"), std::string::npos)
      << without;
}

}  // namespace
}  // namespace tolvo
