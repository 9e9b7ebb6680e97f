#include "application/modell_application.h"

#include <mpi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "application/interrupt_menu.h"
#include "framework/collective.h"
#include "framework/control_file_sections.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_file_format.h"
#include "framework/output_scheduling.h"
#include "framework/point_output.h"
#include "framework/storage_content_file.h"
#include "framework/zone_ranking.h"
#include "meteo/expokorrklasse.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regional_superposition.h"
#include "routing/abflussmodellklasse.h"
#include "routing/irrigation/irrigationclass.h"
#include "runoff/siltingupclass.h"
#include "runoff/surfaceroutingclass.h"
#include "setup/tracer_settings.h"
#include "subsurface/groundwater/gwflowclass.h"
#include "subsurface/soil/unsatzonmodellklasse.h"
#include "surface/interzeptionsmodellklasse.h"
#include "surface/verdunstungsmodellklasse.h"

namespace tolvo {
namespace {

constexpr int kRegistryCapacity = 200;

std::string DateHourText(const ModelDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + " h";
}

// Runs a step of the set-up: its failures reach the caller as their ErrorCode; any other
// exception is logged, with `where`, and becomes 103.
template <typename Work>
decltype(auto) Guarded(DiagnosticsLog& log, std::string_view where, Work&& work) {
  try {
    return work();
  } catch (const ErrorCode&) {
    throw;
  } catch (...) {
    RaiseOtherException(log, where);
  }
}

// Builds a sub-model (every sub-model takes the log first).
template <typename T, typename... Args>
std::unique_ptr<T> Build(DiagnosticsLog& log, Args&&... args) {
  return Guarded(log, "while building a sub-model",
                 [&] { return std::make_unique<T>(log, std::forward<Args>(args)...); });
}

}  // namespace

DumpOptions ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv) {
  DumpOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i] != nullptr ? argv[i] : "";
    if (argument.find("-dumpmode") != std::string::npos) {
      const std::size_t colon = argument.find(':');
      if (colon != std::string::npos) {
        const char* text = argument.c_str() + colon + 1;
        char* end = nullptr;
        errno = 0;
        const long long count = std::strtoll(text, &end, 10);
        if (end == text || errno == ERANGE) {
          fatal(log, kInvalidDumpFiles, "Error in argument list: invalid number of max dumpfiles given in argument ",
                argument);
        }
        options.max_dump_files = count;
        log << "INFO: max dumpfiles given in argument " << argument << " read as " << count
            << " (0 stands for no limit)"
            << "[end-entry]";
      }
      options.dump_mode = true;
    } else if (argument.find("-closeAfterDump") != std::string::npos) {
      options.close_after_dump = true;
    } else if (argument.find("-repairAfterDump") != std::string::npos) {
      options.repair_after_dump = true;
    }
  }
  return options;
}

ModellApplication::ModellApplication(DiagnosticsLog& log, int argc, char** argv, int position,
                                     MeteoInputFactory make_input, CallTrace trace)
    : memory_handling(log, "ModellApplication"),
      make_input_(make_input ? std::move(make_input)
                             : MeteoInputFactory([this](DiagnosticsLog& input_log, const std::string& name,
                                                        const ModelSettings& settings, int grid_index, int) {
                                 return std::make_unique<meteointerpol>(input_log, registry_, kRegistryCapacity, name,
                                                                        settings, grid_index);
                               })),
      trace_(std::move(trace)) {
  try {
    init(argc, argv, position);
  } catch (const ErrorCode&) {
    log << "FATAL: exceptions in ModellApplication::init() caught!"
        << "[end-entry]";
    throw;
  }
}

ModellApplication::~ModellApplication() { SetCurrentApplication(nullptr); }

void ModellApplication::init(int argc, char** argv, int position) {
  log() << "file "
        << "modapuzr"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  InterruptState = 0;
  keyboard_is_terminal = KeyboardIsTerminal();
  end_of_input_ = false;
  control_file_ = argv[position];

  reader_ = Build<defaultini>(log(), control_file_, registry_, kRegistryCapacity, 2, grids_);
  while (!reader_->InitializeStep()) {
  }
  reader_->InitGridStatistics();
  reader_->SetInitialised(1);
  spin_up_ = reader_->InitSpinUp();
  // The settings include what the spin-up set-up adds (its switch and the response units).
  settings_ = reader_->GetSettings();

  const OutputSettings& output = reader_->output_settings();
  for (std::size_t i = 0; i < output.meteo_names.size(); ++i) {
    const int free_entry = grids_.TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
                                                  "no more free grids in memeory, (max. 1000)!");
    const std::string& name = output.meteo_names[i];
    std::unique_ptr<MeteoInput> input = Guarded(log(), "while building the meteorological input " + name, [&] {
      return make_input_(log(), name, settings_, free_entry, static_cast<int>(i) + 1);
    });
    input->SetSearchRadiusWarning(output.search_radius_warning);
    input->SetHourShift(settings_.min_to_int_end / 60);
    if (name.find("irrigation_amounts") != std::string::npos) input->SetSearchRadiusWarning(0);
    inputs_.push_back(std::move(input));
  }
  BuildSubmodels(argc, argv);
  // Every object has looked for its sections: a header none of them looked for is most
  // likely misspelt, and its sub-model would otherwise run on its defaults in silence.
  WarnUnknownSections(log(), settings_.compiled_control_file, grids_.sought_sections());
}

void ModellApplication::BuildSubmodels(int argc, char** argv) {
  tracer_settings_ = Build<tracer_ini_class>(log(), settings_.compiled_control_file, 0, n_tracers_, tracers_,
                                             settings_.formats, settings_.input_directory, settings_.output_directory);
  tracer_settings_->SetInitialised(1);

  superposition_ = std::make_unique<RegionalSuperposition>(log(), registry_, settings_);
  std::vector<MeteoInput*> input_list;
  for (auto& input : inputs_) input_list.push_back(input.get());
  precipitation_correction_ = Build<precicorrclass>(log(), std::span<MeteoInput* const>(input_list), settings_);
  precipitation_correction_->SetMaxElevation(reader_->GetMaxElevation());
  precipitation_correction_->SetInitialised(1);

  radiation_correction_ = Build<expokorrklasse>(log(), registry_, settings_);
  radiation_correction_->SetInitialised(1);
  evapotranspiration_ = Build<verdunstungsmodellklasse>(log(), registry_, settings_);
  evapotranspiration_->SetCorrectedRadiation(radiation_correction_->CorrectedRadiation());
  snow_ = Build<schneemodellklasse>(log(), registry_, settings_);
  snow_->SetCorrectedRadiation(radiation_correction_->CorrectedRadiation());
  evapotranspiration_->SetSnowStorageGrid(snow_->GetSolidSnowStorage());
  evapotranspiration_->SetSnowMethod(snow_->GetMethod());
  evapotranspiration_->SetInitialised(1);

  interception_ = Build<interzeptionsmodellklasse>(log(), registry_, settings_);
  interception_method_ = interception_->GetMethod();
  interception_first_ = interception_method_ > 10;
  snow_->SetWaterInput(interception_first_);
  silting_up_ = Build<siltingupclass>(log(), registry_, settings_);
  silting_up_->SelectWaterInput(interception_first_);

  const int sub_steps = reader_->ReadSubsteps();
  soil_ = Build<unsatzonmodellklasse>(log(), registry_, settings_, sub_steps);
  soil_->updateMaxPumping();
  soil_->selectInfiltrationInput(interception_first_);
  dump_options_ = ReadDumpOptions(log(), argc, argv);
  soil_->setDumpOptions(dump_options_);
  evapotranspiration_->ReadLakeModel("[lake_model]");
  snow_->ReadLakeModel("[lake_model]");
  snow_->SetLayeredSnowFlag(soil_->isHeatTransferActive());
  // The soil model hands no layered-snow table while its layered snow is off; otherwise
  // the layers of its first snow type.
  LayeredSnowProperties snow_layers;
  if (soil_->isLayeredSnowActive() && soil_->getLayeredSnowTable().size() > 1) {
    const SoilRecord& type = soil_->getLayeredSnowTable()[1];
    snow_layers = {.n = soil_->snow_layer_count(), .thickness = type.thickness, .dry_density = type.DryDensity};
  }
  snow_->LinkLayeredSnow(soil_->isLayeredSnowActive(), snow_layers, soil_->getFreshSnowTemperatureOffset(),
                         soil_->snow_water_received());
  snow_->SetDumpOptions(dump_options_);

  TakeSoilSubbasinTable();
  surface_routing_ = Build<surfaceroutingclass>(log(), registry_, subbasin_settings_, sub_steps);
  surface_routing_->SetDumpOptions(dump_options_);
  irrigation_ = Build<irrigationclass>(log(), registry_, subbasin_settings_);
  groundwater_ = Build<gwflowclass>(log(), registry_, subbasin_settings_, sub_steps);
  evapotranspiration_->SetSubSteps(sub_steps);
  soil_->groundwater_coupling = groundwater_->IsActive() != 0 ? 1 : 0;
  soil_->aquifer_tracers_read =
      groundwater_->IsActive() != 0 && groundwater_->groundwater_settings().grid_read_code == 1;
  LinkSubmodels(sub_steps);
}

// Surface routing, irrigation, groundwater and discharge routing number the sub-basins as
// the soil model ranked them from "zonegrid_soilmodel", whatever the reader's zone grid
// holds, so that the runoff, demand and river water of a sub-basin index the same entry
// in every one of them.
void ModellApplication::TakeSoilSubbasinTable() {
  subbasin_settings_ = settings_;
  const SoilSubbasinTable* table = soil_->getSubbasinTable();
  if (table == nullptr) return;
  subbasin_settings_.subbasins = table;
  subbasin_settings_.zones = {.zone_count = table->zone_count,
                              .largest_code = table->largest_code,
                              .zones = table->zones,
                              .code_index = table->code_index,
                              .column_ranges = settings_.zones.column_ranges};
}

void ModellApplication::LinkSubmodels(int sub_steps) {
  const auto init_tracers = [&](teilmodellklasse& model) {
    Guarded(log(), "while setting up the tracers of " + model.section(),
            [&] { model.InitTracers(n_tracers_, tracers_, registry_, kRegistryCapacity); });
  };
  init_tracers(*irrigation_);
  // The sub-model that comes first in the step publishes the tracer the other one takes.
  if (interception_first_) init_tracers(*interception_);
  init_tracers(*snow_);
  if (!interception_first_) init_tracers(*interception_);
  interception_->SetInitialised(1);
  init_tracers(*silting_up_);
  silting_up_->SetInitialised(1);
  init_tracers(*groundwater_);
  init_tracers(*soil_);
  soil_->SetInitialised(1);
  init_tracers(*surface_routing_);
  surface_routing_->SetInitialised(1);

  routing_ = Build<abflussmodellklasse>(log(), registry_, subbasin_settings_, soil_->storage_read_code(), n_tracers_,
                                        tracers_);
  if (surface_routing_->IsActive() > 0) {
    surface_routing_->ReadStorageContent(soil_->getStorageFileName(), soil_->storage_read_code());
    // The soil model's baseflow joins the routed runoff, and its recession constants drain
    // the surface routing's storages of direct runoff and interflow.
    surface_routing_->SetBaseflowInput(soil_->getQBb());
    surface_routing_->SetDirectRunoffRecession(soil_->getKelsqd());
    surface_routing_->SetInterflowRecession(soil_->getKelsqi());
    soil_->setSurfaceRoutingActive(1);
  }
  if (routing_->IsActive() > 0) {
    // The discharge routing takes the total runoff of the surface routing when that routes
    // the surface water, else the soil model's.
    Guarded(log(), "while handing the runoff to the discharge routing", [&] {
      if (surface_routing_->IsActive() > 0) {
        routing_->SetRunoffInput(*surface_routing_->GetQg());
      } else {
        routing_->SetRunoffInput(soil_->getTotalRunoff());
      }
    });
  }
  routing_->LinkLakeGrids(interception_first_);
  // The cells of a lake that no reservoir computes overflow into direct runoff.
  const std::span<const int> lakes_with_outlet = routing_->lakes_with_outlet();
  soil_->setLakesWithOutlet({lakes_with_outlet.begin(), lakes_with_outlet.end()});
  if (routing_->IsActive() > 0) {
    routing_->InitRouting(routing_->IsActive());
    // With the groundwater model the routing fills the rivers the soil cells draw on.
    if (std::vector<RiverflowRecord>* rivers = soil_->getRiverflowTable()) routing_->SetRiverCellRecords(*rivers);
    routing_->ReadStorageContent(soil_->getStorageFileName(), soil_->storage_read_code());
    routing_->SetInitialised(1);
  }
  routing_->HandStoredLakesToCells(soil_->getStorageFileName(), soil_->storage_read_code());
  // The irrigation's surface-water demand is withdrawn by the routing, which tells it what
  // rivers and reservoirs hold.
  if (routing_->IsActive() > 0) routing_->SetIrrigationDemand(irrigation_->GetSurfaceWaterDemand());
  // Surface-water irrigation lowers the discharge of the rivers the soil cells draw on.
  if (std::vector<RiverflowRecord>* rivers = soil_->getRiverflowTable()) irrigation_->SetRiverCellRecords(*rivers);
  irrigation_->SetRunoffInput(soil_->getTotalRunoff());
  irrigation_->LinkSoilTracerGrids();
  irrigation_->SetMaxIrrigation(routing_->GetMaxIrrig(), routing_->GetMaxIrrigFromReservoirs());
  irrigation_->SetRoutingTarget(routing_->GetRoutingTarget());
  irrigation_->SetAbfrel(routing_->GetAbfrel());
  irrigation_->SetInitialised(1);
  // What of the groundwater model's hand-back the soil columns cannot give stays with the
  // aquifer.
  // The hand-back the columns have yet to give has left the aquifer with its tracer.
  if (groundwater_->IsActive() > 0) {
    groundwater_->SetUndrawnHandBack(soil_->UndrawnHandBack());
    soil_->SetPendingHandBack(groundwater_->PendingHandBack());
  }
  groundwater_->SetInitialised(1);
  if (snow_->IsActive() > 0) {
    snow_->SetSubbasinRunoffArray(soil_->getTotalRunoffForGlaciers());
    snow_->ReadStorageContent(soil_->getStorageFileName(), soil_->storage_read_code());
    snow_->SetInitialised(1);
  }
  special_output_ = Build<SpecialOutputClass>(log(), registry_, settings_, sub_steps);
  if (groundwater_->IsActive() > 0) {
    // The groundwater model hands its top layer's loss back through "baseflow" as a rate in
    // m/s, where the soil model leaves mm per sub-step: the points show mm per sub-step, as
    // the soil's other fluxes, and their sum over a step is mm per step.
    special_output_->ScaleGrid("baseflow", groundwater_->GetTimeStep() * 60.0 / sub_steps * 1000);
  }
  if (soil_->IsActive() > 0) {
    log() << "initializing re-infiltration in-order-processing..."
          << "[end-entry]";
    soil_->prepareMPIReinfiltration();
  }
  reader_->ResolveCouplingNames(registry_, kRegistryCapacity);
  // Two stacks whose dated output names would coincide are refused before the run.
  CheckDatedStackOutputNames(*reader_);

  row_flushes_.emplace(settings_.log_interval, settings_.min_to_int_end / 60);
  signal_targets_.interrupt_state = &InterruptState;
  signal_targets_.fpe_report_states = {&soil_->fpe_report_state(),
                                       &radiation_correction_->fpe_report_state(),
                                       &evapotranspiration_->fpe_report_state(),
                                       &snow_->fpe_report_state(),
                                       &interception_->fpe_report_state(),
                                       &irrigation_->fpe_report_state(),
                                       &groundwater_->fpe_report_state(),
                                       &routing_->fpe_report_state(),
                                       &surface_routing_->fpe_report_state()};
  log() << "end of initialization reached..."
        << "[end-entry]";
  SetInitialised(1);
}

ModelDate ModellApplication::DateOfStep() const {
  if (inputs_.empty()) return {-9999, -9999, -9999, -9999};
  return inputs_.front()->GetDate();
}

void ModellApplication::AgreeOnInterrupt() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // A stop request (SIGUSR1) counts as an interrupt until it has been agreed on; the second
  // value tells process 0 that some process received one.
  const bool stop = StopRequested();
  const int own[2] = {stop && InterruptState == 0 ? 1 : static_cast<int>(InterruptState), stop ? 1 : 0};
  int agreed[2] = {0, 0};
  MPI_Allreduce(own, agreed, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  int state = 0;
  if (agreed[0] == 1 && rank == 0) state = InterruptChoice(log(), agreed[1] != 0, keyboard_is_terminal, stdin);
  // Only process 0 asks, and only when every process has learnt the request: the answer
  // travels in the same branch on every process, and a step without a request costs
  // one collective call.
  if (agreed[0] == 1) {
    MPI_Bcast(&state, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (agreed[1] != 0) ClearStopRequest();
  }
  InterruptState = state;
}

void ModellApplication::SetEndDateEverywhere(const ModelDate& d) {
  for (modelobject* object : std::initializer_list<modelobject*>{
           radiation_correction_.get(), superposition_.get(), evapotranspiration_.get(), snow_.get(),
           interception_.get(), silting_up_.get(), irrigation_.get(), soil_.get(), surface_routing_.get(),
           groundwater_.get(), routing_.get(), reader_.get(), special_output_.get()}) {
    object->SetEndDate(d.year, d.month, d.day, d.hour);
  }
}

void ModellApplication::ActOnInterrupt() {
  const int state = InterruptState;
  if (state <= 0) return;
  if (state > 3) {
    InterruptState = 0;
    ArmCtrlCHandler();
  } else if (state == 1) {
    for (auto& input : inputs_) input->EndAtCurrentDate();
    SetEndDateEverywhere(DateOfStep());
    InterruptState = kFinishHandled;
    ArmCtrlCHandler();
  } else if (state == 2) {
    log() << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
          << "[end-entry]";
    throw StopRequest{kStopWithoutSaving};
  } else {
    FlushAll();
    InterruptState = 0;
    ArmCtrlCHandler();
  }
}

void ModellApplication::FlushAll() {
  for (auto& input : inputs_) input->FlushStatistics();
  superposition_->FlushStatistics();
  evapotranspiration_->FlushStatistics();
  snow_->FlushStatistics();
  interception_->FlushStatistics();
  silting_up_->FlushStatistics();
  irrigation_->FlushStatistics();
  soil_->FlushStatistics();
  surface_routing_->FlushStatistics();
  groundwater_->FlushStatistics();
  routing_->FlushStatistics();
  reader_->FlushGridStatistics();
  special_output_->FlushAll();
  Trace("flush");
}

int ModellApplication::run() {
  try {
    return RunSteps();
  } catch (const ErrorCode&) {
    log() << "FATAL: Exception in Modellapplication::run() caught!"
          << "[end-entry]";
    throw;
  }
}

int ModellApplication::RunSteps() {
  if (spin_up_.spin_up > 0) {
    if (spin_up_.do_temperature_pre_spin_up > 0) RunTemperaturePreSpinUp();
    if (spin_up_.repeat_count <= 0) {
      end_of_input_ = true;
      return InterruptState;
    }
  }
  if (end_of_input_) return InterruptState;
  int repetition = 1;
  for (;;) {
    RunOneStep();
    // A finish request ends the run after its step, also during spin-up repetitions.
    const bool finishing = InterruptState == kFinishHandled;
    const bool repeats = spin_up_.spin_up == 1 && end_of_input_ && spin_up_.repeat_count > repetition && !finishing;
    if (reader_->IsExternalCouplingOn()) SynchroniseAtStepEnd(end_of_input_ && !repeats);
    if (repeats) {
      log() << "INFO: SpinUp reached end of defined time range for run #" << repetition
            << ", resetting inputs and starting again now (repetition " << repetition + 1 << " of "
            << spin_up_.repeat_count << ")"
            << "[end-entry]";
      ++repetition;
      end_of_input_ = false;
      for (auto& input : inputs_) {
        input->RewindInput();
        input->ReadNextRecord();
      }
      continue;
    }
    if (end_of_input_) return InterruptState;
  }
}

void ModellApplication::RunOneStep() {
  AgreeOnInterrupt();
  ModelDate date = DateOfStep();
  if (reader_->IsExternalCouplingOn()) SynchroniseAtStepStart(date);
  ActOnInterrupt();
  if (InterruptState == kFinishHandled) date = DateOfStep();
  if (!inputs_.empty()) last_step_date_ = date;

  for (auto& input : inputs_) {
    if (fits_elevation_regression_each_step(input->method())) input->ComputeElevationRegression(0);
  }
  if (superposition_->IsActive() == 0) precipitation_correction_->CorrectStationData();
  CheckInputDatesAgree(date);
  for (auto& input : inputs_) {
    input->Interpolate(date);
    Trace("meteo.Interpolate");
  }
  superposition_->RunStep(date.hour, date.day, date.month, date.year);
  if (superposition_->IsActive() != 0 || precipitation_correction_->CorrectsGrid()) {
    precipitation_correction_->CorrectPrecipitationGrid();
  }
  const int step_minutes = evapotranspiration_->IsActive() != 0 ? evapotranspiration_->GetTimeStep() : 1440;
  reader_->UpdatePeriodicGrids(date, step_minutes);
  reader_->UpdateLanduseParameters(date, step_minutes);
  for (auto& input : inputs_) input->WriteResultGrid();
  superposition_->WriteSuperpositionOutputs();

  radiation_correction_->RunStep(date.hour, date.day, date.month, date.year);
  Trace("radiation_correction.RunStep");
  evapotranspiration_->PotentialEvapotranspiration(date);
  Trace("evapotranspiration.PotentialEvapotranspiration");
  irrigation_->RunStep(date.hour, date.day, date.month, date.year);
  Trace("irrigation.RunStep");
  evapotranspiration_->SnowEvaporation(date);
  Trace("evapotranspiration.SnowEvaporation");
  if (interception_first_) {
    interception_->RunStep(date.hour, date.day, date.month, date.year);
    Trace("interception.RunStep");
    snow_->SnowTimeStep(date);
    Trace("snow.SnowTimeStep");
  } else {
    snow_->SnowTimeStep(date);
    Trace("snow.SnowTimeStep");
    interception_->RunStep(date.hour, date.day, date.month, date.year);
    Trace("interception.RunStep");
  }
  soil_->keepSnowOutflow();
  silting_up_->RunStep(date.hour, date.day, date.month, date.year);
  Trace("silting_up.RunStep");
  soil_->prepareTimeStep(date);
  Trace("soil.prepareTimeStep");
  surface_routing_->BeginStep(date);
  Trace("surface_routing.BeginStep");
  evapotranspiration_->BeginRealEvapotranspiration(date);
  Trace("evapotranspiration.BeginRealEvapotranspiration");
  groundwater_->BeginStep(date);
  Trace("groundwater.BeginStep");

  const int sub_steps = soil_->GetSubSteps();
  for (int k = 1; k <= sub_steps; ++k) {
    soil_->SubStep(date);
    Trace("soil.RunStep");
    surface_routing_->SubStep(date);
    Trace("surface_routing.RunStep");
    evapotranspiration_->SubStep();
    Trace("evapotranspiration.SubStep");
    groundwater_->SubStep(date);
    Trace("groundwater.RunStep");
    special_output_->CollectAll(date, 1, k);
    Trace("special_output.CollectAll");
  }

  snow_->SnowLateralStep(date);
  Trace("snow.SnowLateralStep");
  soil_->KeepSoilWaterOverGlacierArea();
  interception_->KeepInterceptionOverGlacierArea();
  soil_->updateMaxPumping();
  soil_->concentrateSubbasinRunoff(date);
  Trace("soil.concentrateSubbasinRunoff");
  surface_routing_->EndStep(date);
  Trace("surface_routing.EndStep");
  evapotranspiration_->EndOfStepTotals(date);
  Trace("evapotranspiration.EndOfStepTotals");
  groundwater_->EndStep(date);
  Trace("groundwater.EndStep");
  routing_->RunStep(date.hour, date.day, date.month, date.year);
  Trace("routing.RunStep");

  reader_->WriteStandardGrids(date);
  reader_->WriteVariableGrids(date);
  reader_->ResetGridStatistics();
  reader_->AccumulateGridStatistics();
  reader_->FinishGridStatistics(date);
  special_output_->CollectAll(date, 0, 0);
  Trace("outputs");
  // The rows of the steps done reach their files, so that a job ended from outside keeps
  // them; the decision rests on the date alone, the same on every process.
  if (row_flushes_->StepEnded(date.hour, step_minutes)) FlushAll();

  for (auto& input : inputs_) input->ReadNextRecord();
  if (!steps_checked_) CheckStepsFitData();
  end_of_input_ = true;
  for (auto& input : inputs_) {
    if (!input->EndOfData()) end_of_input_ = false;
  }
}

void ModellApplication::RunTemperaturePreSpinUp() {
  if (inputs_.empty() || inputs_.front()->input_name() != "temperature") {
    fatal(log(), kPreSpinUpWithoutTemperature,
          "temperature interpolation not found. This is required for pre-SpinUp! (no regions should be "
          "used for pre-SpinUp)");
  }
  MeteoInput& temperature = *inputs_.front();
  while (!end_of_input_) {
    AgreeOnInterrupt();
    ActOnInterrupt();
    const ModelDate date = temperature.GetDate();
    if (fits_elevation_regression_each_step(temperature.method())) temperature.ComputeElevationRegression(0);
    if (static_cast<double>(date.hour) + settings_.min_to_int_end / 60 == 24) {
      log() << "temperature pre-SpinUp " << date.day << "." << date.month << "." << date.year << " " << date.hour
            << ". h "
            << "[end-entry]";
    }
    temperature.Interpolate(date);
    temperature.WriteResultGrid();
    soil_->accumulatePreSpinUp(date);
    Trace("soil.accumulatePreSpinUp");
    temperature.ReadNextRecord();
    if (temperature.EndOfData()) end_of_input_ = true;
  }
  log() << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
        << "[end-entry]";
  soil_->finishPreSpinUp();
  end_of_input_ = false;
  temperature.RewindInput();
  temperature.ReadNextRecord();
}

void ModellApplication::CheckInputDatesAgree(const ModelDate& date) const {
  if (InterruptState == kFinishHandled) return;
  for (const auto& input : inputs_) {
    const ModelDate own = input->GetDate();
    if (DateKey(own) == DateKey(date)) continue;
    fatal(log(), kMeteoStepDateError,
          "the meteorological inputs disagree on the date of the step: ", inputs_.front()->input_name(),
          " (the first input, which dates the steps) is at ", DateHourText(date), ", ", input->input_name(), " at ",
          DateHourText(own), "; the rows of one of them are missing, out of order or repeated");
  }
}

void ModellApplication::CheckStepsFitData() {
  if (inputs_.empty()) {
    steps_checked_ = true;
    return;
  }
  const MeteoInput& first = *inputs_.front();
  const std::optional<long long> interval = first.DataIntervalMinutes();
  if (!interval) return;
  steps_checked_ = true;
  // Every step takes one row of the data and computes one time step of each sub-model: a
  // step longer than the rows' interval counts their rates that many times over, a
  // routing step another than the soil model's routes its runoff as the volume of
  // another span of time. The special output samples at every step and keeps no volumes.
  for (const teilmodellklasse* model : std::initializer_list<const teilmodellklasse*>{
           radiation_correction_.get(), evapotranspiration_.get(), snow_.get(), interception_.get(), silting_up_.get(),
           soil_.get(), surface_routing_.get(), irrigation_.get(), groundwater_.get(), routing_.get()}) {
    if (model->IsActive() == 0 || model->GetTimeStep() == *interval) continue;
    fatal(log(), kTimeStepMismatch, "the time step of ", model->GetTimeStep(), " minutes in [", model->section(),
          "] differs from the ", *interval, " minutes between the rows of the meteorological input ",
          first.input_name(),
          " (its first two rows from the start date); every step takes one row, so the time "
          "steps of the sub-models must equal that interval");
  }
}

void ModellApplication::CheckEndDateReached() const {
  if (!last_step_date_ || DateKey(*last_step_date_) >= DateKey(settings_.end_date)) return;
  fatal(log(), kInputEndedEarly, "the meteorological data end before the end date ", DateHourText(settings_.end_date),
        " of the run: its last step was ", DateHourText(*last_step_date_));
}

// The storage content file of this process: the soil model's name, or the discharge
// routing's "storage.ftz" without the soil model.
std::string ModellApplication::StorageContentPath() const {
  const std::string name = soil_->getStorageFileName();
  return PrefixPath(soil_->output_directory(), name.empty() ? std::string("storage.ftz") : name);
}

void ModellApplication::ClearMemory() {
  std::string storage_path;
  try {
    log() << "reached end of simulation sucessfully"
          << "[end-entry]";
    for (auto& input : inputs_) input->FlushStatistics();
    superposition_->FlushStatistics();
    evapotranspiration_->FlushStatistics();
    snow_->FlushStatistics();
    interception_->FlushStatistics();
    irrigation_->FlushStatistics();
    silting_up_->FlushStatistics();
    soil_->FlushStatistics();
    surface_routing_->FlushStatistics();
    groundwater_->FlushStatistics();
    routing_->FlushStatistics();
    special_output_->FlushAll();
    reader_->FlushGridStatistics();
    for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) (*it)->DeleteModule();

    snow_->ReleaseTracers();
    interception_->ReleaseTracers();
    silting_up_->ReleaseTracers();
    irrigation_->ReleaseTracers();
    groundwater_->ReleaseTracers();
    superposition_->ReleaseTracers();

    // Storage content: the first writer that writes creates the file, the later ones
    // append to it, so a file of an earlier run is never extended. They write into the
    // partial file, which replaces the file once every section of every process is
    // complete (below).
    storage_path = StorageContentPath();
    for (teilmodellklasse* writer : std::initializer_list<teilmodellklasse*>{routing_.get(), soil_.get(),
                                                                             surface_routing_.get(), snow_.get()}) {
      writer->WriteStorageContentIntoPartialFile(true);
    }
    routing_->DeleteModule();
    bool append = routing_->wrote_storage_content();
    if (soil_->finishModel(append)) append = true;
    silting_up_->DeleteModule();
    surface_routing_->FinishModel(append);
    snow_->SetStorageAppend(append);

    for (modelobject* object : std::initializer_list<modelobject*>{
             interception_.get(), irrigation_.get(), snow_.get(), evapotranspiration_.get(),
             radiation_correction_.get(), superposition_.get(), precipitation_correction_.get(), groundwater_.get(),
             tracer_settings_.get(), special_output_.get(), reader_.get()}) {
      object->DeleteModule();
    }
    // A process that failed to write its sections has ended the job; the others replace
    // their files only after all of them have written theirs, so that the files of a job
    // are never of two runs.
    agreed_error_code(0);
    CommitStorageContentFile(log(), storage_path);
    log() << "o.k.\n"
          << "[end-entry]";
    log() << "deleting modules..."
          << "[end-entry]";
    SetCurrentApplication(nullptr);
    while (!inputs_.empty()) inputs_.pop_back();
    tracer_settings_.reset();
    routing_.reset();
    groundwater_.reset();
    irrigation_.reset();
    silting_up_.reset();
    surface_routing_.reset();
    soil_.reset();
    interception_.reset();
    snow_.reset();
    evapotranspiration_.reset();
    radiation_correction_.reset();
    superposition_.reset();
    precipitation_correction_.reset();
    special_output_.reset();
    reader_.reset();
  } catch (const ErrorCode&) {
    if (!storage_path.empty()) DiscardStorageContentFile(storage_path);
    log() << "FATAL: Exception in Modellapplication::ClearMemory() caught!"
          << "[end-entry]";
    throw;
  }
}

}  // namespace tolvo
