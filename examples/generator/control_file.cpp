#include "control_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace basin_generator {
namespace {

using Lines = std::vector<std::string>;

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string JoinLines(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// Lines [first, last) of a section, after its "[name]" line.
struct Section {
  std::size_t first = 0;
  std::size_t last = 0;
};

Section FindSection(const Lines& lines, const std::string& name) {
  const std::string header = "[" + name + "]";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(header, 0) != 0) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && lines[end].rfind('[', 0) != 0) ++end;
    return {.first = i + 1, .last = end};
  }
  throw std::runtime_error("the example's control file has no section " + header);
}

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  std::istringstream in(line);
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

bool IsNumber(const std::string& token) {
  char* end = nullptr;
  std::strtod(token.c_str(), &end);
  return !token.empty() && *end == '\0';
}

// The line with its first token replaced, the rest (spacing and comment) kept.
std::string ReplaceFirstToken(const std::string& line, const std::string& token) {
  const std::size_t begin = line.find_first_not_of(" \t");
  const std::size_t end = line.find_first_of(" \t", begin);
  return line.substr(0, begin) + token + (end == std::string::npos ? "" : line.substr(end));
}

std::size_t FindLine(const Lines& lines, Section section, const std::string& text) {
  for (std::size_t i = section.first; i < section.last; ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  throw std::runtime_error("the example's control file has no line with \"" + text + "\" where expected");
}

// Per-step grid writes become 0 (statistics tables keep their codes).
void DropPerStepGridWrites(Lines& lines) {
  for (std::string& line : lines) {
    const std::vector<std::string> tokens = Tokens(line);
    const bool grid_write =
        line.find("written every step") != std::string::npos ||
        (line.find("write code") != std::string::npos && line.find("every step") != std::string::npos);
    if (grid_write && !tokens.empty() && IsNumber(tokens[0])) line = ReplaceFirstToken(line, "0");
  }
}

// The example reads the start state of its spin-up, which fits only its own grid: the
// generated basin computes its start state (soil storage read code 0, groundwater heads
// from the soil's groundwater table).
void ComputeStartState(Lines& lines) {
  const auto computed = [&](const std::string& section, const std::string& text) {
    const Section part = FindSection(lines, section);
    std::string& line = lines[FindLine(lines, part, text)];
    line = ReplaceFirstToken(line, "0");
  };
  computed("unsatzon_model", "read control parameter for storage grids");
  computed("groundwater_flow", "heads read from");
}

// The hour after `date` (hour, day, month, year), hours counted 1 to 24.
void NextHour(std::array<int, 4>& date) {
  auto month_days = [](int year, int month) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return days[month - 1];
  };
  if (++date[0] <= 24) return;
  date[0] = 1;
  if (++date[1] <= month_days(date[3], date[2])) return;
  date[1] = 1;
  if (++date[2] <= 12) return;
  date[2] = 1;
  ++date[3];
}

// The start (first) and end (second) of the model time: hour, day, month, year.
std::pair<std::array<int, 4>, std::array<int, 4>> ModelTime(const Lines& lines) {
  const Section time = FindSection(lines, "model_time");
  if (time.last - time.first < 8) throw std::runtime_error("[model_time] has fewer than eight lines");
  std::array<int, 4> start{};
  std::array<int, 4> end{};
  for (std::size_t i = 0; i < 4; ++i) {
    start[i] = std::stoi(Tokens(lines[time.first + i]).at(0));
    end[i] = std::stoi(Tokens(lines[time.first + 4 + i]).at(0));
  }
  return {start, end};
}

// The end of the model time: `hours` hourly steps from the start, whose first step ends at
// the start hour.
void SetModelTime(Lines& lines, int hours) {
  std::array<int, 4> date = ModelTime(lines).first;
  for (int h = 1; h < hours; ++h) NextHour(date);
  const Section time = FindSection(lines, "model_time");
  for (std::size_t i = 0; i < 4; ++i) {
    std::string& line = lines[time.first + 4 + i];
    line = ReplaceFirstToken(line, std::to_string(date[i]));
  }
}

// A line of sub-basin codes with parameters of their own and the value lines after it
// (one value per code): every sub-basin gets the first sub-basin's values.
void SetParametersPerSubbasin(Lines& lines, const std::string& section, const std::string& codes_line, int n_zones) {
  const Section part = FindSection(lines, section);
  const std::size_t codes = FindLine(lines, part, codes_line);
  const std::size_t n_example = [&] {
    std::size_t n = 0;
    for (const std::string& token : Tokens(lines[codes])) {
      if (!IsNumber(token)) break;
      ++n;
    }
    return n;
  }();
  if (n_example == 0) throw std::runtime_error("[" + section + "] names no sub-basin codes in \"" + codes_line + "\"");
  auto replace_values = [&](std::string& line, auto value_of) {
    std::string text;
    for (int k = 1; k <= n_zones; ++k) {
      if (k > 1) text += ' ';
      text += value_of(k);
    }
    std::size_t pos = line.find_first_not_of(" \t");
    for (std::size_t i = 0; i < n_example; ++i) {
      pos = line.find_first_of(" \t", pos);
      pos = line.find_first_not_of(" \t", pos);
    }
    line = text + "  " + (pos == std::string::npos ? "" : line.substr(pos));
  };
  replace_values(lines[codes], [](int k) { return std::to_string(k); });
  for (std::size_t i = codes + 1; i < part.last; ++i) {
    const std::vector<std::string> tokens = Tokens(lines[i]);
    if (tokens.size() < n_example || !IsNumber(tokens[n_example - 1]) ||
        (tokens.size() > n_example && IsNumber(tokens[n_example]))) {
      break;
    }
    const std::string first = tokens[0];
    replace_values(lines[i], [&](int) { return first; });
  }
}

void SetControlCell(Lines& lines, const BasinLayout& basin) {
  const Section soil = FindSection(lines, "unsatzon_model");
  std::string& line = lines[FindLine(lines, soil, "control_row/column")];
  const std::size_t comment = line.find("control_row/column");
  line = std::to_string(basin.n / 2) + " " + std::to_string(basin.n / 3) + "   " + line.substr(comment);
}

// Every number in a "Xcoords=..." or "Ycoords=..." list, and every search radius, scaled.
void StretchCoordinates(Lines& lines, const ControlSettings& settings) {
  const std::regex list(R"(([XY])coords=([-0-9.,eE+ ]+);)");
  for (std::string& line : lines) {
    std::string out;
    auto begin = line.cbegin();
    for (std::smatch m; std::regex_search(begin, line.cend(), m, list); begin = m.suffix().first) {
      const bool x = m[1] == "X";
      std::string values;
      std::istringstream in(m[2].str());
      for (std::string value; std::getline(in, value, ',');) {
        // The centre of the cell that the stretched point falls into.
        const double origin = x ? settings.x_origin : settings.y_origin;
        const double cells =
            (std::stod(value) - origin) / settings.cellsize * (x ? settings.stretch_x : settings.stretch_y);
        if (!values.empty()) values += ',';
        values += Number(origin + (std::floor(cells) + 0.5) * settings.cellsize);
      }
      out += m.prefix().str() + m[1].str() + "coords=" + values + ";";
    }
    if (!out.empty()) line = out + std::string(begin, line.cend());
    if (line.find("search radius (m)") != std::string::npos) {
      const double radius = std::stod(Tokens(line).at(0)) * std::max(settings.stretch_x, settings.stretch_y);
      line = ReplaceFirstToken(line, Number(std::round(radius)));
    }
  }
}

std::string WithValue(const std::string& line, const std::string& key, const std::string& value) {
  const std::regex pattern("\\b" + key + "=[^,)]*");
  return std::regex_replace(line, pattern, key + "=" + value, std::regex_constants::format_first_only);
}

// The routing description: sub-basin k drains through the example's channel into k + 1;
// the outlet keeps the example's inflow, abstraction and reservoir.
void ChainSubbasins(Lines& lines, const BasinLayout& basin) {
  const Section routing = FindSection(lines, "routing_model");
  std::size_t first = routing.last;
  std::size_t last = routing.last;
  for (std::size_t i = routing.first; i < routing.last; ++i) {
    if (first == routing.last && lines[i].rfind("TG ", 0) == 0) first = i;
    if (first != routing.last && lines[i].rfind("end of the routing description", 0) == 0) {
      last = i;
      break;
    }
  }
  if (first == routing.last || last == routing.last) {
    throw std::runtime_error("the example's routing description (TG ... end of the routing description) is missing");
  }
  std::string channel;
  Lines outlet_objects;
  for (std::size_t i = first + 1; i < last; ++i) {
    const std::vector<std::string> tokens = Tokens(lines[i]);
    if (tokens.empty()) continue;
    if (tokens[0] == "OL") {
      channel = lines[i].substr(lines[i].find('('));
    } else if (tokens[0] == "SP") {
      // "SP <code>": the reservoir takes the outlet's code.
      const std::size_t code = lines[i].find(tokens[1], lines[i].find("SP") + 2);
      outlet_objects.push_back(lines[i].substr(0, code) + std::to_string(basin.n_zones) +
                               lines[i].substr(code + tokens[1].size()));
    } else {
      outlet_objects.push_back(lines[i]);
    }
  }
  if (channel.empty()) throw std::runtime_error("the example's routing description has no channel (OL)");

  const double cell_km2 = basin.mask.cellsize * basin.mask.cellsize * 1e-6;
  const double zone_length_m = basin.mask.cellsize * basin.n / basin.n_zones;
  Lines chain;
  double upstream_km2 = cell_km2 * static_cast<double>(basin.zone_cells[1]);
  for (int k = 2; k <= basin.n_zones; ++k) {
    const double area_km2 =
        upstream_km2 + cell_km2 * static_cast<double>(basin.zone_cells[static_cast<std::size_t>(k)]);
    chain.push_back("TG " + std::to_string(k) + " (AE=" + Number(area_km2) + " km2, scale=1.0)");
    std::string link = WithValue(channel, "AE", Number(upstream_km2));
    link = WithValue(link, "L", Number(zone_length_m));
    chain.push_back(" OL " + std::to_string(k - 1) + " " + link);
    if (k == basin.n_zones) chain.insert(chain.end(), outlet_objects.begin(), outlet_objects.end());
    upstream_km2 = area_km2;
  }
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(last));
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first), chain.begin(), chain.end());
}

// Every soil type gets `layers` layers: a one-line entry its layer count (twelfth item), a
// parameter block its last horizon as many layers as the others leave.
void SetSoilLayers(Lines& lines, int layers) {
  const Section soils = FindSection(lines, "soil_table");
  const std::regex block_layers(R"(layers\s*=\s*([0-9 ]+);)");
  for (std::size_t i = soils.first + 1; i < soils.last; ++i) {
    std::string& line = lines[i];
    std::smatch m;
    if (std::regex_search(line, m, block_layers)) {
      std::vector<std::string> per_horizon = Tokens(m[1].str());
      int others = 0;
      for (std::size_t h = 0; h + 1 < per_horizon.size(); ++h) others += std::stoi(per_horizon[h]);
      if (others >= layers)
        throw std::runtime_error("the upper horizons of a soil type already hold " + std::to_string(others) +
                                 " layers");
      per_horizon.back() = std::to_string(layers - others);
      std::string list;
      for (const std::string& n : per_horizon) {
        if (!list.empty()) list += ' ';
        list += n;
      }
      line = m.prefix().str() + "layers = " + list + ";" + m.suffix().str();
      continue;
    }
    std::vector<std::string> tokens = Tokens(line);
    if (line.find('{') != std::string::npos || tokens.size() < 15 || !IsNumber(tokens[0]) || !IsNumber(tokens[11]))
      continue;
    tokens[11] = std::to_string(layers);
    line.clear();
    for (const std::string& token : tokens) {
      if (!line.empty()) line += ' ';
      line += token;
    }
  }
}

// The outlet reservoir's rule section follows the reservoir's new code.
void RenameReservoirRules(Lines& lines, int outlet) {
  for (std::string& line : lines) {
    if (line.rfind("[abstraction_rule_reservoir_", 0) == 0) {
      line = "[abstraction_rule_reservoir_" + std::to_string(outlet) + "]";
    }
  }
}

// Grid lines appended to the standard grid list, its count raised by as many.
void AddStandardGrids(Lines& lines, const Lines& grids) {
  const Section list = FindSection(lines, "standard_grids");
  std::string& count = lines[list.first];
  const std::vector<std::string> tokens = Tokens(count);
  if (tokens.empty() || !IsNumber(tokens[0])) throw std::runtime_error("[standard_grids] does not begin with a count");
  count = ReplaceFirstToken(count, std::to_string(std::stoi(tokens[0]) + static_cast<int>(grids.size())));
  std::size_t end = list.last;
  while (end > list.first + 1 && Tokens(lines[end - 1]).empty()) --end;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), grids.begin(), grids.end());
}

// The first line of a sub-model's section (its switch) replaced.
void SetSwitch(Lines& lines, const std::string& section, const std::string& line) {
  lines[FindSection(lines, section).first] = line;
}

// The degree-day snow method with slides (method 8): its block of further parameters after
// the read code of the snow storage grids, and the shares of the mobile snow that slide
// towards each of the four directions.
void SwitchOnSnowSlides(Lines& lines) {
  const Section snow = FindSection(lines, "snow_model");
  lines[FindLine(lines, snow, "method for snow model")] = "8     method for snow model: degree-day with snow slides";
  const std::size_t read_code = FindLine(lines, snow, "read code of the snow storage grids");
  const Lines block = {
      "snowtemp.asc  name of the snow temperature grid (energy-balance methods only)",
      "0     write code of the snow temperature grid",
      "snowtemp.stat 0  snow temperature statistics and code",
      "surftemp.asc  name of the surface temperature grid (energy-balance methods only)",
      "0     write code of the surface temperature grid",
      "surftemp.stat 0  surface temperature statistics and code",
      "inputmass.asc name of the grid of the snow that slides into a cell",
      "0     write code of that grid",
      "inputmass.stat 0  statistics of the snow that slides in and code",
      "mobilemass.asc  name of the mobile snow grid",
      "0     write code of the mobile snow grid",
      "mobilemass.stat 2001  mobile snow statistics: zone means of every step",
      "deposition.asc  name of the slide deposition grid",
      "0     write code of the slide deposition grid",
      "deposition.stat 2001  slide deposition statistics: zone means of every step",
      "55    maximum slope of deposition (degrees)",
      "1     maximum deposition factor",
      "10    minimum slope of slides (degrees)",
      "0.5   share of the mobile snow that slides in a step",
      "1     correction of the incoming long-wave radiation (energy-balance methods only)",
      "1     correction of the outgoing long-wave radiation (energy-balance methods only)",
      "1     scaling of the energy balance (energy-balance methods only)"};
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(read_code + 1), block.begin(), block.end());
  AddStandardGrids(lines, {"slidefraction1.asc slidefraction1 0 readcode = 0 defaultValue = 0.25  # share of the "
                           "sliding snow towards each direction",
                           "slidefraction2.asc slidefraction2 0 readcode = 0 defaultValue = 0.25",
                           "slidefraction3.asc slidefraction3 0 readcode = 0 defaultValue = 0.25",
                           "slidefraction4.asc slidefraction4 0 readcode = 0 defaultValue = 0.25"});
}

// The dynamic glaciers of the example's glacier variant: its [ice_firn] section after the
// snow model's, the glacier grids (the example's, stretched like every grid), and
// silting-up and surface routing off, as neither runs with glaciers. The glacier year ends
// on the first day of the model time, so that a run of a day changes the glaciers' areas.
void SwitchOnGlaciers(Lines& lines, const std::string& glacier_text) {
  const Lines glacier = SplitLines(glacier_text);
  const Section ice_firn = FindSection(glacier, "ice_firn");
  std::size_t end = ice_firn.last;
  while (end > ice_firn.first && Tokens(glacier[end - 1]).empty()) --end;
  Lines section(glacier.begin() + static_cast<std::ptrdiff_t>(ice_firn.first - 1),
                glacier.begin() + static_cast<std::ptrdiff_t>(end));
  const std::array<int, 4> start = ModelTime(lines).first;
  std::string& year_end = section[FindLine(section, {.first = 1, .last = section.size()}, "evaluation date of the glacier year")];
  year_end = std::to_string(start[2]) + " " + std::to_string(start[1]) +
             "   evaluation date of the glacier year (month, day): the glaciers change at the end of the first day";
  section.emplace_back();
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(FindSection(lines, "snow_model").last), section.begin(),
               section.end());
  AddStandardGrids(lines, {"glacier_fraction.asc GlacierizedCells 0  # glacierised share of the highest cells",
                           "glacier_codes.asc GlacierCodes 0  # their glaciers: one per sub-basin, of its code"});
  SetSwitch(lines, "SiltingUpModel", "0     off: the silting-up model cannot run with glaciers");
  SetSwitch(lines, "SurfaceRoutingModel", "0     off: the surface routing cannot run with glaciers");
}

// A spin-up whose hydrologic response units are the sub-basins (the grid
// "HydrologicResponseUnits" of the standard grid list), run once through the model time.
void SwitchOnSpinUp(Lines& lines) {
  const std::size_t snow = FindSection(lines, "snow_model").first - 1;
  const Lines section = {"[SpinUp]",
                         "2     spin-up settings on: every cell takes the state of its unit's master cell",
                         "0 1   no temperature pre-spin-up, one run through the model time",
                         "0     response units from the grid HydrologicResponseUnits of the standard grids",
                         ""};
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(snow), section.begin(), section.end());
}

// The temperature read from the ready grids of a grid list instead of interpolated from
// the stations.
void ReadTemperatureGrids(Lines& lines) {
  const Section temperature = FindSection(lines, "temperature");
  if (temperature.last - temperature.first < 3 || !IsNumber(Tokens(lines[temperature.first]).at(0)))
    throw std::runtime_error("[temperature] does not begin with a method, a station file and a line of parameters");
  lines[temperature.first] = "9   interpolation method: ready grids";
  lines[temperature.first + 1] = std::string(kReadyTemperatureList) + "   grid list: the grid of every step";
  lines[temperature.first + 2] = "100 0 400 1 0   mapping of GIF images (not used: the grids are ASCII grids)";
}

}  // namespace

std::string GeneratedControlFile(const std::string& example_text, const BasinLayout& basin,
                                 const ControlSettings& settings, const std::string& glacier_text) {
  Lines lines = SplitLines(example_text);
  lines.insert(lines.begin(), "# Generated basin of " + std::to_string(basin.n) + " x " + std::to_string(basin.n) +
                                  " cells in " + std::to_string(basin.n_zones) +
                                  " sub-basins, made by examples/generator from the example basin:");
  if (settings.hours > 0) SetModelTime(lines, settings.hours);
  if (settings.soil_layers > 0) SetSoilLayers(lines, settings.soil_layers);
  if (!settings.keep_grid_writes) DropPerStepGridWrites(lines);
  ComputeStartState(lines);
  SetParametersPerSubbasin(lines, "unsatzon_model", "sub-basin codes with parameters of their own", basin.n_zones);
  SetParametersPerSubbasin(lines, "SiltingUpModel", "sub-basin codes of the minimum rain pause", basin.n_zones);
  SetControlCell(lines, basin);
  StretchCoordinates(lines, settings);
  ChainSubbasins(lines, basin);
  RenameReservoirRules(lines, basin.n_zones);
  if (settings.snow_slides) SwitchOnSnowSlides(lines);
  if (settings.glaciers) SwitchOnGlaciers(lines, glacier_text);
  if (settings.spin_up) SwitchOnSpinUp(lines);
  if (settings.ready_temperature) ReadTemperatureGrids(lines);
  return JoinLines(lines);
}

std::vector<std::array<int, 4>> StepDates(const std::string& control_text) {
  const auto [start, end] = ModelTime(SplitLines(control_text));
  const auto key = [](const std::array<int, 4>& d) { return ((d[3] * 13LL + d[2]) * 32 + d[1]) * 25 + d[0]; };
  std::vector<std::array<int, 4>> dates;
  for (std::array<int, 4> date = start; key(date) <= key(end); NextHour(date)) {
    dates.push_back({date[3], date[2], date[1], date[0]});
  }
  return dates;
}

}  // namespace basin_generator
