#pragma once
// Correction of radiation and temperature by slope, aspect and terrain shading (section
// "[radiation_correction]").
//
// Every computed step is split into sub-steps; for each, the sun's position gives the
// clear-sky direct radiation, the processes find the terrain's shade of their strips
// together (methods 1 and 2; joint_shading.h), and every cell adds what its sloped
// surface receives (slope_radiation.h). At the end of the step:
// - "radiation_correction": the cell's sum divided by that of a horizontal, unshaded
//   surface (dimensionless, 0 when the step had no direct radiation);
// - "Ieff_max": the cell's sum (Wh/m² per step);
// - "Shadow": 1 shaded, 0 lit, of the last sub-step;
// - "corr_temperature" (methods 2 and 4, with a temperature grid): the temperature
//   corrected for exposure (°C).
// "temperature_night" is a copy of the temperature taken every step when the step is
// longer than 720 minutes, also with the module off.
//
// Setting 9 computes only every n-th step. On the steps in between the factors keep
// their values and the corrected temperature follows the current temperature with the
// correction term of the last computed step, so that it never lags behind the
// temperature nor corrects a corrected value again.

#include <memory>
#include <string>
#include <vector>

#include "framework/matrix.h"
#include "framework/solar_geometry.h"
#include "framework/teilmodellklasse.h"
#include "meteo/joint_shading.h"
#include "meteo/slope_radiation.h"
#include "setup/response_unit_masters.h"

namespace tolvo {

enum class RadiationCorrectionMethod {
  kShading = 1,                 // terrain shading, no temperature correction
  kShadingAndTemperature = 2,   // terrain shading and temperature correction
  kExposure = 3,                // slope and aspect only
  kExposureAndTemperature = 4,  // slope and aspect, temperature correction
};

struct RadiationCorrectionSettings {
  RadiationCorrectionMethod method = RadiationCorrectionMethod::kShadingAndTemperature;
  std::string temperature_file;
  int temperature_write_code = 0;
  double temperature_scaling = 0;  // K per unit of ln(factor) at full sunshine
  std::string factor_file;
  int factor_write_code = 0;
  std::string shadow_file;
  int shadow_write_code = 0;
  int steps_between = 1;  // steps from one computation to the next
  int sub_steps = 1;      // sub-steps of a computed step

  bool shades() const {
    return method == RadiationCorrectionMethod::kShading || method == RadiationCorrectionMethod::kShadingAndTemperature;
  }
  bool corrects_temperature() const {
    return method == RadiationCorrectionMethod::kShadingAndTemperature ||
           method == RadiationCorrectionMethod::kExposureAndTemperature;
  }
};

class expokorrklasse : public teilmodellklasse {
 public:
  // Reads the section, takes the grids it needs and registers its own; throws the
  // ErrorCode of a failure after its FATAL entry.
  expokorrklasse(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings);

  // One step; collective (grid outputs).
  void RunStep(long long hour, long long day, long long month, long long year);
  // The grid of radiation correction factors when the module switch is 1, else none.
  ConstGridView CorrectedRadiation() const;
  void DeleteModule() override;

  const RadiationCorrectionSettings& section_settings() const { return settings_; }

 private:
  // A grid this object registers: its values and its grid-table entry.
  struct OwnGrid {
    Grid values;
    int index = 0;
  };

  void ReadSection();
  void BindGrids();
  void FindTemperature();
  // Registers `grid` over `rows` under the identifier, filled with 0 in zone cells and
  // nodata elsewhere.
  void Register(OwnGrid& grid, RowRange rows, const std::string& file, const std::string& identifier, int write_code);
  // A grid of the own rows storing the columns around the zone's cells.
  Grid NewCellGrid();

  bool IsActiveCell(int r, int c) const;
  ColumnRange ColumnsOf(int r) const;
  void CopyNightTemperature();
  void FollowTemperature();
  void ComputeStep(long long hour, int day, int month);
  // A step without a date (no meteorological input): no correction, factor 1.
  void NeutralStep();
  void PrepareCells();
  void ResetShade();
  // Collective under a decomposition: sets up the shading of the strips together.
  void PrepareShading();
  void Shade(const SubStepSun& sun);
  void AccumulateSubStep(const SubStepSun& sun);
  void FinishStep(double horizontal_sum);
  // During a spin-up with response units: every other cell of a unit takes the factor, the
  // radiation sum and the temperature correction of its unit's master cell, wherever the
  // master is computed (collective).
  void CopyResponseUnitMasters();

  RadiationCorrectionSettings settings_;
  int step_counter_ = 0;
  bool undated_step_noted_ = false;

  ConstGridView zone_;
  ConstGridView elevation_;
  ConstGridView aspect_;
  ConstGridView slope_;
  ConstGridView regions_;
  ConstGridView hru_units_;
  ConstGridView hru_masters_;
  ConstGridView sunshine_;
  ConstGridView temperature_;

  OwnGrid factor_;
  OwnGrid shadow_;
  OwnGrid ieff_max_;
  OwnGrid corr_temperature_;
  OwnGrid temperature_night_;
  // Per own row, the columns the per-cell grids store: the zone's cells and their
  // neighbours; empty without a zone ranking (whole rows).
  std::vector<ColumnRange> columns_;
  Grid temperature_term_;  // corrected minus current temperature of the last computed step
  Stack normals_;          // per zone cell its surface normal (east, north, up); the zone's columns only
  // The shading of the strips of a decomposed run; without one every process holds
  // every row it shades and shades alone, with walk_heights_ as work space.
  std::unique_ptr<JointTerrainShading> joint_shading_;
  std::vector<double> walk_heights_;
  ResponseUnitMasterValues hru_master_values_;
};

}  // namespace tolvo
