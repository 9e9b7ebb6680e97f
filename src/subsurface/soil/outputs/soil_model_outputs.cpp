// The soil model's outputs: the statistics tables, the control-point files and series, the
// option tag and the dump settings of a sub-step.

#include "subsurface/soil/outputs/soil_model_outputs.h"

#include <cstdio>
#include <string>

#include "framework/date.h"
#include "framework/error_code.h"
#include "framework/file_handle.h"
#include "framework/signals.h"
#include "framework/statistics_registry.h"
#include "framework/teilmodellklasse.h"
#include "subsurface/soil/soil_column_solver.h"

namespace tolvo {
namespace {

using Table = SoilOutputTable;

// "YY\tMM\tDD\tHH\t<quantity>[r][c]".
std::string Head(const std::string& quantity, int r, int c) {
  // Builds the leading date columns and the quantity's label, with no tab after the label; for
  // example Head("theta", 3, 7) gives "YY\tMM\tDD\tHH\ttheta[3][7]".
  return "YY\tMM\tDD\tHH\t" + quantity + "[" + std::to_string(r) + "][" + std::to_string(c) + "]";
}

// The head followed by "[k]\t" for each layer k = first..last, and the line end.
std::string LayerHeader(const std::string& head, int first, int last) {
  // Layer labels follow the head directly, so first = 1 and last = 2 give head + "[1]\t[2]\t\n".
  // When last < first, only the head and the line end remain.
  std::string text = head;
  for (int k = first; k <= last; ++k) {
    text += '[';
    text += std::to_string(k);
    text += "]\t";
  }
  return text + "\n";
}

}  // namespace

// The tag is empty when no option applies. A surface-water interaction of 1 adds "+srf1" and any
// larger value adds "+srf2,", so at most one of the two appears. Drainage needs both the depth and
// the distance grids.
std::string soil_option_tag(const SoilModelGrids& grids, const SoilSettings& soil) {
  std::string tag;
  if (!grids.flow_times.empty()) tag += "+ft,";
  if (grids.irrigation_amounts.index > 0) tag += "+ir,";
  if (soil.surface_water_interaction == 1) tag += "+srf1";
  if (soil.surface_water_interaction > 1) tag += "+srf2,";
  if (!grids.drainage_depth.empty() && !grids.drainage_distance.empty()) tag += "+dr,";
  if (!grids.clay_depth.empty()) tag += "+cl,";
  if (soil.ponding()) tag += "+po,";
  return tag;
}

void SoilModelOutputs::create_table(teilmodellklasse& model, const SoilSubbasinTable& subbasins,
                                    ConstGridView rel_cell_area, SoilOutputTable which,
                                    const StatisticsTableSetting& setting, std::string_view title, int precision,
                                    StatisticsRegistry& registry) {
  // Fills the slot for `which`: copies the subbasin zones and clears their sums first. Assigning
  // the new zonalstatistic to the unique_ptr destroys any table the slot held before. The header
  // is written right after the table is built.
  SoilStatisticsTable& t = table(which);
  t.zones = subbasins.zones;
  ClearZoneSums(t.zones, subbasins.zone_count);
  t.file = setting.file;
  t.table = std::make_unique<zonalstatistic>(model.log(), rel_cell_area, model.geometry().nrows, model.geometry().ncols,
                                             t.zones, subbasins.zone_count, setting.code, precision, t.file,
                                             model.output_directory(), model.settings().output_list);
  t.table->WriteHeader(title, model.name(), registry, StatisticsRegistry::kCapacity);
}

void SoilModelOutputs::create_tables(teilmodellklasse& model, const SoilSettings& soil,
                                     const SoilSubbasinTable& subbasins, ConstGridView rel_cell_area,
                                     StatisticsRegistry& registry) {
  // `make` takes a setting directly, for the sub-step and thaw tables that carry their own
  // settings; `create` looks the setting up by statistic item and then calls `make`.
  const auto make = [&](Table which, const StatisticsTableSetting& setting, std::string_view title, int precision) {
    create_table(model, subbasins, rel_cell_area, which, setting, title, precision, registry);
  };
  const auto create = [&](Table which, SoilStatistic item, std::string_view title, int precision) {
    make(which, soil.statistic(item), title, precision);
  };
  create(Table::GwStand, SoilStatistic::GwStand, "groundwater level [m below surface] (GWSTAND)", 5);
  create(Table::Gwn, SoilStatistic::Gwn, "groundwater recharge per zone [mm] (GWN)", 5);
  create(Table::Sb1, SoilStatistic::Sb1, "rel. soil moisture 0..root depth per zone ", 5);
  create(Table::Sb2, SoilStatistic::Sb2, "abs. soil moisture 0..profile depth per zone ", 5);
  create(Table::Root, SoilStatistic::Root, "root depth [mm per zone] ", 5);
  create(Table::InfEx, SoilStatistic::InfEx, "Infiltration excess [mm per zone]  ", 5);
  create(Table::Qd, SoilStatistic::Qd, "direct discharge [mm per Zone] (QD)", 6);
  create(Table::Qi, SoilStatistic::Qi, "Interflow [mm per zone]", 6);
  create(Table::Qb, SoilStatistic::Qb, "base flow [mm per Zone]", 6);
  create(Table::Qg, SoilStatistic::Qg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
  create(Table::Macro, SoilStatistic::Macro, "macropore_infiltration_per_zone_[mm] ", 6);
  create(Table::Infilt, SoilStatistic::Infilt, "total_infiltration_per_zone_[mm] ", 6);
  // These two tables exist only for the dynamic-step method or with heat transfer. Otherwise their
  // slots keep a null table, which begin_step, flush_tables and release_tables skip.
  if (soil.method == SoilMethod::DynamicStep) {
    make(Table::Substeps, soil.substeps_statistics, "Number_of_Substeps_per_Time_Step[-] ", 5);
  }
  if (soil.heat_transfer()) {
    make(Table::ThawDepth, soil.heat.thaw_statistics, "soil thaw depth [m] ", 5);
  }
}

void SoilModelOutputs::create_late_tables(teilmodellklasse& model, const SoilSettings& soil,
                                          const SoilSubbasinTable& subbasins, ConstGridView rel_cell_area,
                                          bool drainage, StatisticsRegistry& registry) {
  // The drainage table depends on the caller's `drainage` flag rather than on the settings, so it
  // is made after the main tables.
  if (drainage) {
    create_table(model, subbasins, rel_cell_area, Table::QDrain, soil.statistic(SoilStatistic::QDrain),
                 "drainage discharge [mm per zone] (QDRAIN)", 5, registry);
  }
  if (soil.ponding()) {
    create_table(model, subbasins, rel_cell_area, Table::Pond, soil.statistic(SoilStatistic::Pond),
                 "ponding water storage content [mm per zone]  ", 5, registry);
  }
}

void SoilModelOutputs::begin_step() {
  // Only slots that hold a table start a step.
  for (SoilStatisticsTable& t : tables) {
    if (t.table) t.table->BeginStep();
  }
}

void SoilModelOutputs::end_step(const ModelDate& d) {
  // The outlet values (flag 0) are process 0's.
  const std::pair<Table, int> order[] = {
      {Table::GwStand, 1}, {Table::Gwn, 1},    {Table::Infilt, 1}, {Table::Macro, 1},    {Table::Substeps, 1},
      {Table::Sb1, 1},     {Table::Sb2, 1},    {Table::Immo, 1},   {Table::Root, 1},     {Table::InfEx, 1},
      {Table::Qd, 0},      {Table::Qi, 0},     {Table::Qb, 0},     {Table::GwIn, 1},     {Table::GwEx, 1},
      {Table::Qg, 0},      {Table::QDrain, 1}, {Table::Pond, 1},   {Table::ThawDepth, 1}};
  // Every listed table is registered with its flag in this fixed order, including tables that were
  // never created; their null pointers are passed as they are. The step is then closed with the
  // date's year, month, day and hour.
  for (const auto& [t, flag] : order) step_ends.Add(table(t).table.get(), flag);
  step_ends.EndSteps(d.year, d.month, d.day, d.hour);
}

void SoilModelOutputs::flush_tables() {
  // Flushes in an order of its own, not the end_step order, and skips slots without a table.
  for (const Table t : {Table::Qd, Table::Qi, Table::Qb, Table::GwIn, Table::GwEx, Table::Qg, Table::Sb1, Table::Sb2,
                        Table::Immo, Table::Root, Table::GwStand, Table::Gwn, Table::Infilt, Table::Macro,
                        Table::Substeps, Table::InfEx, Table::Pond, Table::QDrain, Table::ThawDepth}) {
    if (SoilStatisticsTable& st = table(t); st.table) st.table->FlushRows();
  }
}

void SoilModelOutputs::release_tables() {
  for (SoilStatisticsTable& t : tables) {
    if (t.table) t.table->Release();
  }
}

CellDumpRun* SoilModelOutputs::dumps_of_step(const DumpOptions& options, int rank, long long year, long long month,
                                             long long day, long long hour) {
  // The settings and date are refreshed on every sub-step. The counter always points at the member
  // dump_count, so the count carries over from one sub-step to the next instead of restarting.
  dump_run.options = options;
  dump_run.counter = &dump_count;
  dump_run.rank = rank;
  dump_run.year = year;
  dump_run.month = month;
  dump_run.day = day;
  dump_run.hour = hour;
  // A null result tells the caller that dumps are off for this sub-step; dump_run is updated
  // either way.
  return options.dump_mode ? &dump_run : nullptr;
}

void SoilModelOutputs::write_control_point_headers(DiagnosticsLog& log, const SoilSettings& soil, int n_layers,
                                                   int n_landuse_layers) {
  const int r = soil.control_row;
  const int c = soil.control_col;
  const int n = n_layers;
  // The record of this series holds 18 fixed values (QD through RSE) and then six per land-use
  // layer. That is why its width is 6·L + 19: index 0 plus 18 + 6·L values. For example, L = 2
  // gives width 31, with values at indices 1..30.
  std::string other = Head("otherdata", r, c) +
                      "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\t"
                      "GWLEVEL\tROOT" +
                      "\tAlbedo\tRSE";
  for (int k = 1; k <= n_landuse_layers; ++k) {
    const std::string s = std::to_string(k);
    other += "\tLAI_" + s + "\tVCF_" + s + "\tRSC_" + s + "\tRSI_" + s + "\tROOT_" + s + "\tZ0_" + s;
  }
  other += "\n";
  struct Header {
    std::string file;
    std::string text;
    const char* fatal;
    int width;  // values per record of its series
  };
  // The push order fixes the series indices that the append and write-out code rely on: 0 hhyd, 1
  // otherdata, 2 theta, 3 qbottom, 4 etr, 5 interflow, and 6 temperature with heat transfer.
  // Per-layer widths are n + 1 so that layers can be indexed 1..n, and etr also uses index 0.
  std::vector<Header> headers = {
      {soil.point_file(PointFile::HydraulicHead), LayerHeader(Head("hhyd", r, c), 1, n),
       "FATAL: error opening file for hydraulic head (single point) \n-> check disk space or user rights", n + 1},
      {soil.point_file(PointFile::OtherData), other,
       "FATAL: error opening file for other detail data (single point) \n-> check disk space or user rights",
       6 * n_landuse_layers + 19},
      {soil.point_file(PointFile::Theta), LayerHeader(Head("theta", r, c), 1, n),
       "FATAL: error opening file for soil theta (single point) \n-> check disk space or user rights", n + 1},
      {soil.point_file(PointFile::QBottom), LayerHeader(Head("q_bottom", r, c), 1, n),
       "FATAL: error opening file for the fluxes at the layer bottoms (single point) \n-> check disk space or user "
       "rights",
       n + 1},
      {soil.point_file(PointFile::EtrDetail),
       LayerHeader(Head("etr", r, c) + "(etr[0] is evaporation from first layer)", 0, n),
       "FATAL: error opening file for transpiration/evaporation per layer (single point) \n-> check disk space or "
       "user rights",
       n + 1},
      {soil.point_file(PointFile::Interflow), LayerHeader(Head("interflow_per_layer", r, c), 1, n),
       "FATAL: error opening file for interflow (single point) \n-> check disk space or user rights", n + 1},
  };
  if (soil.heat_transfer()) {
    headers.push_back({soil.heat.point_file, LayerHeader(Head("temper", r, c), 1, n),
                       "FATAL: error opening file for soil temperatures (single point details) \n-> check disk "
                       "space or user rights",
                       n + 1});
  }
  for (const Header& h : headers) {
    // The series is registered before its file is opened. Mode "wt" truncates the file, so earlier
    // contents are replaced by the header alone.
    point_series.emplace_back(h.file, h.width);
    FilePtr file(std::fopen(h.file.c_str(), "wt"));
    if (!file || std::fputs(h.text.c_str(), file.get()) < 0) {
      log << h.fatal << "[end-entry]";
      RaiseError(kPointFileOpenError);
    }
    // A failed close is treated like a failed open, since the buffered header may not have reached
    // the file.
    if (std::fclose(file.release()) != 0) {
      log << h.fatal << "[end-entry]";
      RaiseError(kPointFileOpenError);
    }
  }
}

bool SoilModelOutputs::append_control_point_records(DiagnosticsLog& log, SoilModelGrids& grids,
                                                    ConstGridView drawn_baseflow, const ControlCellRecord& cell,
                                                    const SoilSettings& soil, int n_layers, int n_landuse_layers,
                                                    bool spin_up, double nodata, const std::array<long long, 4>& date) {
  // Returns false and appends nothing when no headers were written or during spin-up.
  if (point_series.empty() || spin_up) return false;
  const int r = soil.control_row;
  const int c = soil.control_col;
  const int n = n_layers;
  // Series in the order the constructor made them: hhyd, Otherdata, Theta, Qbottom,
  // etr-detail, interflow.
  PointSeries& hhyd = point_series[0];
  PointSeries& other = point_series[1];
  PointSeries& theta = point_series[2];
  PointSeries& qbottom = point_series[3];
  PointSeries& etr = point_series[4];
  PointSeries& interflow = point_series[5];
  const auto stack_record = [&](PointSeries& series, StackView stack) {
    const std::span<double> v = series.append(date);
    // Index 0 of a layer record is not set here; these series are written from index 1.
    for (int l = 1; l <= n; ++l) v[static_cast<std::size_t>(l)] = stack(r, c, l);
  };
  stack_record(qbottom, grids.q_down.stack_view());
  stack_record(theta, grids.theta.stack_view());
  stack_record(hhyd, grids.hydraulic_heads.stack_view());
  // The soil temperatures follow with heat transfer (the seventh series).
  PointSeries* temperature = point_series.size() > 6 && soil.heat.method > 0 ? &point_series[6] : nullptr;
  if (temperature != nullptr) stack_record(*temperature, grids.soil_temperature.stack_view());
  // The etr, interflow and otherdata series get a record only for a filled cell. They can
  // therefore hold fewer records than the qbottom, theta and hhyd series, which append on every
  // call.
  if (cell.filled) {
    const std::span<double> e = etr.append(date);
    // Both loops stop at the shorter of the cell's vector and the record. Any record entries
    // beyond that keep whatever value append left there.
    for (std::size_t l = 0; l < cell.et.size() && l < e.size(); ++l) e[l] = cell.et[l];
    const std::span<double> q = interflow.append(date);
    for (std::size_t l = 1; l < cell.interflow.size() && l < q.size(); ++l) q[l] = cell.interflow[l];
    const std::span<double> o = other.append(date);
    // An empty grid view yields `nodata`. Drainage checks its own grid for emptiness, and ponding
    // storage is read only when ponding is enabled.
    const auto at = [&](ConstGridView v) { return v.empty() ? nodata : v(r, c); };
    const double values[] = {at(grids.directflow.view()),
                             at(grids.interflow.view()),
                             at(drawn_baseflow),
                             cell.surface_infiltration,
                             at(grids.river_infiltration.view()),
                             at(grids.river_exfiltration.view()),
                             at(grids.recharge.view()),
                             at(grids.uprise.view()),
                             at(grids.percolation.view()),
                             at(grids.macropore.view()),
                             grids.drainage_flow.grid.empty() ? nodata : grids.drainage_flow.view()(r, c),
                             soil.ponding() ? grids.ponding_storage.view()(r, c) : nodata,
                             at(grids.infex.view()),
                             at(grids.groundwater_distance.view()),
                             at(grids.groundwater_level.view()),
                             at(grids.root_grid.view()),
                             at(grids.albedo),
                             at(grids.surface_resistance)};
    // Values fill indices 1..18 in header order. Each land-use layer then adds LAI, VCF, RSC, RSI,
    // ROOT and Z0, matching the "_k" header columns.
    std::size_t k = 1;
    for (const double v : values) o[k++] = v;
    for (int l = 1; l <= n_landuse_layers; ++l) {
      const auto i = static_cast<std::size_t>(l);
      for (const ConstGridView v :
           {grids.lai[i], grids.vcf[i], grids.rsc[i], grids.rsi[i], grids.root_depth[i], grids.z0[i]})
        o[k++] = at(v);
    }
  }
  // A series is written once it holds as many records as it can; the null temperature pointer is
  // skipped.
  for (PointSeries* series : {&qbottom, &theta, &hhyd, temperature}) {
    if (series != nullptr && series->count() >= series->capacity()) write_point_series(log, *series, 1, n, n_layers);
  }
  // For otherdata, indices 1..width − 1 cover every value column.
  if (other.count() >= other.capacity()) write_point_series(log, other, 1, other.width() - 1, n_layers);
  if (etr.count() >= etr.capacity()) write_point_series(log, etr, 0, n, n_layers);
  if (interflow.count() >= interflow.capacity()) write_point_series(log, interflow, 1, n, n_layers);
  return true;
}

void SoilModelOutputs::write_point_series(DiagnosticsLog& log, PointSeries& series, int first, int last, int n_layers) {
  // An empty series returns before logging or opening its file.
  if (series.empty()) return;
  // File work is shielded from Ctrl-C until the handler is re-armed. Each exit path re-arms it,
  // including the two error paths before RaiseError.
  ShieldFileWorkFromCtrlC();
  log << "write " << series.file() << "[end-entry]";
  // Mode "a+" appends, so records follow the header and any earlier blocks.
  FilePtr file(std::fopen(series.file().c_str(), "a+"));
  if (!file) {
    log << "FATAL: \nerror opening file " << series.file() << "[end-entry]";
    ArmCtrlCHandler();
    RaiseError(kPointFileAppendError);
  }
  for (long i = 1; i <= series.count(); ++i) {
    const std::array<long long, 4>& d = series.date(i);
    std::fprintf(file.get(), "%lld\t%lld\t%lld\t%lld", d[0], d[1], d[2], d[3]);
    const std::span<double> v = series.values(i);
    // Columns are clipped to the series width, so a per-layer series of width n + 1 written with
    // last = n prints indices first..n.
    for (int k = first; k <= last && k < series.width(); ++k)
      std::fprintf(file.get(), "\t%g", v[static_cast<std::size_t>(k)]);
    std::fputc('\n', file.get());
  }
  if (std::fclose(file.release()) != 0) {
    log << "FATAL: \nerror opening file " << series.file() << "[end-entry]";
    ArmCtrlCHandler();
    RaiseError(kPointFileAppendError);
  }
  // The byte figure is count · 8 · (n_layers + 4) whichever series was written. For example, 100
  // records with 10 layers give 100 · 8 · 14 = 11200.
  log << "(" << series.count() * 8 * (static_cast<long long>(n_layers) + 4) << " of " << 2097152 << " buffer-bytes)"
      << "[end-entry]";
  // Clearing after the write lets the series refill from its first record, and keeps the next
  // append-mode write from repeating records.
  series.clear();
  ArmCtrlCHandler();
}

bool SoilModelOutputs::write_out_point_series(DiagnosticsLog& log, int n_layers) {
  // Fewer than six series means no headers were written, so there is nothing to write.
  if (point_series.size() < 6) return false;
  const int n = n_layers;
  // Series in the constructor's order: hhyd, Otherdata, Theta, Qbottom, etr-detail,
  // interflow; written Qbottom, Theta, hhyd, Otherdata, etr-detail, interflow.
  write_point_series(log, point_series[3], 1, n, n_layers);
  write_point_series(log, point_series[2], 1, n, n_layers);
  write_point_series(log, point_series[0], 1, n, n_layers);
  write_point_series(log, point_series[1], 1, point_series[1].width() - 1, n_layers);
  write_point_series(log, point_series[4], 0, n, n_layers);
  write_point_series(log, point_series[5], 1, n, n_layers);
  // Any series past the sixth (the temperature series) is written last. Empty series return early
  // inside write_point_series.
  for (std::size_t k = 6; k < point_series.size(); ++k) write_point_series(log, point_series[k], 1, n, n_layers);
  return true;
}

}  // namespace tolvo
