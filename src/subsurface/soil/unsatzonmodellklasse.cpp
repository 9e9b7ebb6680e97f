/*
 * Builds the soil model in a fixed order and finishes it at the end of the run. The constructor
 * builds nothing with the module off and turns any exception other than an ErrorCode into the
 * model's other-exception error. Build reads the control-file sections before binding input grids,
 * finds the layer count from the soil table before registering grids and making the start state,
 * and creates the late tables only after the grids are filled. finishModel writes the storage
 * content and end water contents only for an initialised model, but always releases tracers, point
 * series and tables.
 */
#include "subsurface/soil/unsatzonmodellklasse.h"

#include <algorithm>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_table.h"

namespace tolvo {

unsatzonmodellklasse::unsatzonmodellklasse(DiagnosticsLog& log, StatisticsRegistry& registry,
                                           const ModelSettings& settings, int sub_steps)
    : teilmodellklasse(log, "unsatzon_model", settings, sub_steps) {
  // With the module off no grid, table or section is read, and the getters below return empty
  // spans.
  if (ModuleSwitch == 0) return;
  try {
    Build(registry);
  } catch (const ErrorCode&) {
    throw;
  } catch (...) {
    RaiseOtherException(log, "while building the soil model");
  }
}

unsatzonmodellklasse::~unsatzonmodellklasse() = default;

void unsatzonmodellklasse::Build(StatisticsRegistry& registry) {
  log() << "file "
        << "unsatzon"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  grids_.regions = BindIfPresent("MPIRegions");
  const MultilayerLanduseTable* multilayer = settings().multilayer_landuse;
  // Several land-use layers come only from a multilayer table that holds at least one entry;
  // otherwise there is a single layer.
  n_landuse_layers_ = multilayer != nullptr && multilayer->size() >= 1 ? multilayer->layers() : 1;
  subbasins_ = RankZones();
  ReadSections();
  ReadPermafrost();
  grids_.bind_inputs(*this, settings_, n_landuse_layers_);
  grids_.prepare_ponding_capacity(*this, settings_, subbasins_);
  outputs_.create_tables(*this, settings_, subbasins_, grids_.rel_cell_area, registry);
  const std::vector<SoilRecord>& soils = *settings().soils;
  // Entry 0 of the soil table is skipped; n_layers_ becomes the largest horizon count of any soil
  // type, which the registrations and the start state size their stacks by.
  for (std::size_t j = 1; j < soils.size(); ++j) n_layers_ = std::max(n_layers_, soils[j].layerCount);
  grids()->TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
                           "no more free grids in memeory, (max. 1000)!");
  grids_.register_all(*this, settings_, subbasins_, n_layers_);
  MakeStartState();
  FillRemainingGrids();
  // Made after the grids are filled, so that whether a drainage flow grid exists is known.
  outputs_.create_late_tables(*this, settings_, subbasins_, grids_.rel_cell_area, !grids_.drainage_flow.grid.empty(),
                              registry);
  initLakes("[lake_model]");
  // The process that owns the control cell keeps its series.
  const int cr = settings_.control_row;
  // Control row 0 means no control cell; the owner must hold the row in its strip and, with MPI
  // regions, have its rank as the region value at that cell.
  if (cr > 0 && strip().contains(cr) &&
      (grids_.regions.empty() || static_cast<int>(grids_.regions(cr, settings_.control_col)) == rank())) {
    outputs_.write_control_point_headers(log(), settings_, n_layers_, n_landuse_layers_);
  }
  outputs_.option_tag = soil_option_tag(grids_, settings_);
  if (isHeatTransferActive()) PrepareSoilTableForHeat();
  MakeGlacierRecords(registry);
  WriteModelLogStartLines();
  // A spin-up needs both response-unit grids; Bind stops the run when either is missing.
  if (settings().spin_up > 0) {
    Bind("HydrologicResponseUnits");
    Bind("MasterHydrologicResponseUnits");
  }
  if (readLayeredSnowModel()) {
    readLayeredSnowProperties();
    initLayeredSnowGrids();
  }
}

void unsatzonmodellklasse::ReadSections() {
  ReadSoilSection(*this, subbasins_, rank(), settings_);
  StorageGridsReadCode = settings_.storage_read_code;
  // Every section search starts from a freshly opened control file, so the sections are found
  // whatever their order in it.
  const auto reopen = [&] {
    CloseControlFile();
    if (!OpenControlFile(control_file_name())) {
      log() << "FATAL: error opening " << control_file_name() << "[end-entry]";
      RaiseError(kControlFileOpenError);
    }
  };
  reopen();
  if (FindSection("[heat_transfer]", false) == 1) ReadHeatTransferSection(*this, settings_.heat);
  if (ModuleSwitch != 0 && settings_.heat_transfer()) {
    // The heat column cuts a step into sub-steps from the shortest to the longest.
    CheckSubStepCount(log(), "[heat_transfer], dTModShortestStep", TimeStep * 60, settings_.heat.shortest_step);
    CheckSubStepCount(log(), "[heat_transfer], dTModLongestStep", TimeStep * 60, settings_.heat.longest_step);
  }
  reopen();
  if (FindSection("[unsatzon_tuning]", false) == 1) ReadTuningSection(*this, settings_);
  CloseControlFile();
}

void unsatzonmodellklasse::ReadPermafrost() {
  // The thaw depth is used only without heat transfer and only when all three grids are listed; of
  // these only "PermafrostThawDepth" is bound.
  if (settings_.heat.transfer != HeatTransfer::kOff) return;
  if (FindGrid("PermafrostThawDepth", true) == 0 || FindGrid("SnowFreeDaysGrid", true) == 0 ||
      FindGrid("ThawCoeffPermaFrost", true) == 0) {
    return;
  }
  Bind("PermafrostThawDepth");
  permafrost_bound_ = true;
  // ReadSections closed the control file, so it is opened again here.
  if (!OpenControlFile(control_file_name())) {
    log() << "FATAL: error opening " << control_file_name() << "[end-entry]";
    RaiseError(kControlFileOpenError);
  }
  FindSection("[permafrost]", true);
  // The first four items of "[permafrost]" are read and dropped; only the fifth, the reduced
  // saturated conductivity, is kept.
  int skipped_int = 0;
  double skipped = 0;
  std::string skipped_word;
  ReadItem(skipped_int, "");
  ReadItem(skipped, "");
  ReadItem(skipped, "");
  ReadItem(skipped_word, "");
  ReadItem(settings_.permafrost_ksat, "reduced k_sat (in m/s)");
  CloseControlFile();
}

std::span<const double> unsatzonmodellklasse::getKelsqd() const {
  if (ModuleSwitch == 0) return {};
  return settings_.subbasins.kelsqd;
}

std::span<const double> unsatzonmodellklasse::getKelsqi() const {
  if (ModuleSwitch == 0) return {};
  return settings_.subbasins.kelsqi;
}

bool unsatzonmodellklasse::finishModel(bool append) {
  bool wrote = false;
  // Storage and end water contents are written only for an initialised model; the return value
  // tells the caller whether storage was written.
  if (ModuleSwitch != 0 && initialised() != 0) {
    WriteStorageContent(append);
    wrote = true;
    WriteEndWaterContent();
  }
  if (ModuleSwitch != 0) {
    ReleaseTracers();
    if (initialised() != 0) WriteOutPointSeries();
    outputs_.point_series.clear();
  }
  // Runs with the module on or off, after the tracers and point series are released.
  DeleteModule();
  return wrote;
}

void unsatzonmodellklasse::DeleteModule() {
  // The model's statistics tables are released before the base module's own release.
  outputs_.release_tables();
  teilmodellklasse::DeleteModule();
}

}  // namespace tolvo
