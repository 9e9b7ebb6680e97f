// generate-basin: writes a synthetic basin of n x n cells into a folder, ready to run with
// the program's control file basin.ctl there.
//
//   generate-basin N FOLDER [--hours H] [--soil-layers L] [--keep-grid-writes] [--example DIR]
//                  [--snow-slides] [--glaciers] [--spin-up] [--meteo-grids]
//
// The basin is the example basin (examples/basin, or DIR) stretched onto n x n cells of
// the same size, with a terrain, sub-basins, river and outlet lake of its own (see
// basin_layout.h), the example's station series with the stations moved apart like the
// grids, and the example's control file adapted to it (see control_file.h): every
// sub-model the example runs is on. H hourly steps from the example's start (default: the
// example's model time, which its station data cover); L layers in every soil column
// (default: the example's).
//
// Options switch on sub-models that the example leaves off (see control_file.h): snow
// slides, the dynamic glaciers of the example's glacier variant (basin_glacier.ctl; a
// glacier's part in each sub-basin is a glacier of its own, coded as the sub-basin), a
// spin-up over hydrologic response units, and the temperature read from ready grids; for
// these the generator writes three temperature grids of the basin (ready_temperature_0.asc
// to _2.asc, from the terrain with a lapse rate) and the grid list that names one of them,
// in turn, for every step of the model time.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ascii_grid.h"
#include "basin_layout.h"
#include "control_file.h"

namespace fs = std::filesystem;
using namespace basin_generator;

namespace {

struct Options {
  int n = 0;
  fs::path folder;
  fs::path example = TOLVO_EXAMPLE_BASIN;
  ControlSettings control;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "generate-basin: " << problem << "\n"
            << "usage: generate-basin N FOLDER [--hours H] [--soil-layers L] [--keep-grid-writes] [--example DIR]\n"
            << "                      [--snow-slides] [--glaciers] [--spin-up] [--meteo-grids]\n";
  std::exit(2);
}

int PositiveInteger(const std::string& text, const std::string& what) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > 100000)
    Usage(what + " must be a positive integer, not \"" + text + "\"");
  return static_cast<int>(value);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hours" && i + 1 < argc) {
      options.control.hours = PositiveInteger(argv[++i], "the number of hours");
    } else if (arg == "--soil-layers" && i + 1 < argc) {
      options.control.soil_layers = PositiveInteger(argv[++i], "the number of soil layers");
    } else if (arg == "--keep-grid-writes") {
      options.control.keep_grid_writes = true;
    } else if (arg == "--snow-slides") {
      options.control.snow_slides = true;
    } else if (arg == "--glaciers") {
      options.control.glaciers = true;
    } else if (arg == "--spin-up") {
      options.control.spin_up = true;
    } else if (arg == "--meteo-grids") {
      options.control.ready_temperature = true;
    } else if (arg == "--example" && i + 1 < argc) {
      options.example = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      Usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) Usage("expected the number of cells per side and the folder");
  options.n = PositiveInteger(positional[0], "N");
  options.folder = positional[1];
  return options;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A station series whose third and fourth lines ("YY MM DD HH" and the stations' x and y)
// get the stretched coordinates; any other text file is copied as it is.
std::string StretchedStations(const std::string& text, const ControlSettings& s) {
  std::istringstream in(text);
  std::string out;
  int n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if ((n == 2 || n == 3) && line.rfind("YY MM DD HH", 0) == 0) {
      std::istringstream values(line.substr(11));
      std::string stretched = "YY MM DD HH";
      for (double v; values >> v;) {
        const double w =
            n == 2 ? s.x_origin + (v - s.x_origin) * s.stretch_x : s.y_origin + (v - s.y_origin) * s.stretch_y;
        char number[32];
        std::snprintf(number, sizeof number, " %.0f", w);
        stretched += number;
      }
      line = stretched;
    }
    out += line + '\n';
  }
  return out;
}

// Three air temperature grids of the basin (degrees C): the example's valley station
// (420 m) at -3.5, -4.5 and -5.5 degrees C, falling by 0.65 K per 100 m above it; and the
// grid list that names grid k mod 3 for the k-th step of the model time.
void WriteReadyTemperature(const fs::path& folder, const BasinLayout& basin, const std::string& control_text) {
  constexpr int kGrids = 3;
  for (int k = 0; k < kGrids; ++k) {
    AsciiGrid grid = basin.dem;
    for (double& z : grid.values) {
      if (z != grid.nodata) z = -3.5 - k - 0.0065 * (z - 420);
    }
    WriteAsciiGrid(grid, (folder / ("ready_temperature_" + std::to_string(k) + ".asc")).string());
  }
  std::string list = "air temperature grids, one per step\nYY MM DD HH 0\nYY MM DD HH 0\nYY MM DD HH 0\nYY MM DD HH grid\n";
  int k = 0;
  for (const auto& [year, month, day, hour] : StepDates(control_text)) {
    char row[96];
    std::snprintf(row, sizeof row, "%d %d %d %d ready_temperature_%d.asc\n", year, month, day, hour, k++ % kGrids);
    list += row;
  }
  WriteText(folder / kReadyTemperatureList, list);
}

// A glacier lies in one sub-basin: the example's glacier, stretched, crosses several, so
// each of its parts becomes a glacier coded as its sub-basin.
void CodeGlaciersBySubbasin(const fs::path& codes_file, const BasinLayout& basin) {
  AsciiGrid codes = ReadAsciiGrid(codes_file.string());
  for (int r = 1; r <= basin.n; ++r) {
    for (int c = 1; c <= basin.n; ++c) {
      if (codes.valid(r, c)) codes.at(r, c) = basin.zones.at(r, c);
    }
  }
  WriteAsciiGrid(codes, codes_file.string());
}

void Generate(Options& options) {
  const AsciiGrid example_zones = ReadAsciiGrid((options.example / "zones.asc").string());
  const BasinLayout basin =
      LayOutBasin(options.n, example_zones, ReadAsciiGrid((options.example / "river_width.asc").string()));
  ControlSettings& control = options.control;
  control.stretch_x = static_cast<double>(options.n) / example_zones.ncols;
  control.stretch_y = static_cast<double>(options.n) / example_zones.nrows;
  control.x_origin = example_zones.xllcorner;
  control.y_origin = example_zones.yllcorner;
  control.cellsize = example_zones.cellsize;

  // The control file writes its results to out/ ("$outpath"): the basin is ready to run.
  fs::create_directories(options.folder / "out");
  const std::pair<const char*, const AsciiGrid*> own[] = {{"dem.asc", &basin.dem},
                                                          {"zones.asc", &basin.zones},
                                                          {"river_depth.asc", &basin.river_depth},
                                                          {"river_width.asc", &basin.river_width},
                                                          {"lake_codes.asc", &basin.lake_codes},
                                                          {"max_ponding_storage.asc", &basin.max_ponding}};
  for (const auto& [name, grid] : own) WriteAsciiGrid(*grid, (options.folder / name).string());

  for (const fs::directory_entry& entry : fs::directory_iterator(options.example)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& source = entry.path();
    const std::string name = source.filename().string();
    const fs::path target = options.folder / name;
    bool generated = false;
    for (const auto& item : own) generated = generated || name == item.first;
    // The start states of the example's spin-ups (that of the glacier variant too) fit only
    // the example's grid: the generated basin computes its own.
    const bool start_state = name.starts_with("state_") || name.starts_with("glacier_state_") ||
                             name.starts_with("gw_heads") || name.starts_with("storage.ste_") ||
                             name.starts_with("glacier_storage.ste_") || name == "qb.asc" ||
                             name == "soil_temperature.stk";
    if (generated || start_state || source.extension() == ".ctl") continue;
    if (source.extension() == ".asc") {
      // Every other grid of the example (land use, soils, ...) keeps its pattern, stretched;
      // cells outside the basin stay nodata like the zone grid's.
      AsciiGrid grid = Stretch(ReadAsciiGrid(source.string()), options.n, options.n);
      for (int r = 1; r <= options.n; ++r) {
        for (int c = 1; c <= options.n; ++c) {
          if (!basin.mask.valid(r, c)) grid.at(r, c) = grid.nodata;
        }
      }
      WriteAsciiGrid(grid, target.string());
    } else if (source.extension() == ".txt") {
      WriteText(target, StretchedStations(ReadText(source), control));
    } else {
      fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    }
  }

  if (control.glaciers) CodeGlaciersBySubbasin(options.folder / "glacier_codes.asc", basin);
  const std::string glacier_text = control.glaciers ? ReadText(options.example / "basin_glacier.ctl") : std::string();
  const std::string control_text =
      GeneratedControlFile(ReadText(options.example / "basin.ctl"), basin, control, glacier_text);
  WriteText(options.folder / "basin.ctl", control_text);
  if (control.ready_temperature) WriteReadyTemperature(options.folder, basin, control_text);
  long long cells = 0;
  for (std::size_t k = 1; k < basin.zone_cells.size(); ++k) cells += basin.zone_cells[k];
  std::printf("generated basin: %d x %d grid, %lld cells in %d sub-basins, in %s\n", options.n, options.n, cells,
              basin.n_zones, options.folder.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  try {
    Generate(options);
  } catch (const std::exception& error) {
    std::cerr << "generate-basin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
