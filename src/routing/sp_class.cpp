// A reservoir's entry, rules, registration and step.
#include "routing/sp_class.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "framework/control_file_stream.h"
#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/tracer_settings_record.h"

namespace tolvo {
namespace {

// Output rows are collected in about this many bytes per reservoir.
constexpr int kOutputBufferBytes = 2097152;

// Returns the first index at or after `at` that holds no space, tab, carriage return or line feed.
// It returns text.size() when only blanks remain.
std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// Reads a number at `at` of the text; moves `at` behind it. Nothing when none stands there.
std::optional<double> NumberAt(std::string_view text, std::size_t& at, std::size_t end) {
  at = SkipBlanks(text, at);
  if (at >= end) return std::nullopt;
  // strtod needs a NUL-terminated string, so the entry up to `end` is copied. The copy also keeps
  // a number from running on into the next entry.
  const std::string rest(text.substr(at, end - at));
  char* stop = nullptr;
  const double value = std::strtod(rest.c_str(), &stop);
  // strtod leaves `stop` at the start when nothing converts. Even then `at` has already moved past
  // the skipped blanks.
  if (stop == rest.c_str()) return std::nullopt;
  at += static_cast<std::size_t>(stop - rest.c_str());
  return value;
}

}  // namespace

void SP_class::SetUp(DiagnosticsLog& log, const ReservoirSetup& setup) {
  log_ = &log;
  setup_ = setup;
  const std::size_t n = static_cast<std::size_t>(setup.n_tracers) + 1;
  content_.assign(n, 0.0);
  previous_content_.assign(n, 0.0);
  cell_content_.assign(n, 0.0);
  withdrawn_.assign(n, 0.0);
}

// The two parts are joined with no separator added, so the directory must end in its own. For
// example, ("out/", "sp.txt") gives "out/sp.txt", ("out/", "/a") gives "/a" and ("", "x") gives
// "x".
std::string SP_class::PrefixPath(std::string_view directory, std::string_view name) {
  if (directory.empty() || (!name.empty() && (name[0] == '/' || name[0] == '~'))) return std::string(name);
  return std::string(directory) + std::string(name);
}

void SP_class::ReadParameters(std::string_view block, std::size_t at, std::size_t end) {
  end = std::min(end, block.size());
  // With no "SP" in the block, the read starts at `end`, so the code becomes 0.
  std::size_t pos = block.find("SP", at);
  pos = pos == std::string_view::npos ? end : pos + 2;
  const std::optional<double> code = NumberAt(block, pos, end);
  // The code is truncated toward zero, so "SP 12.7" gives reservoir 12.
  code_ = code ? static_cast<int>(*code) : 0;
  const auto missing = [&](const char* key) {
    *log_ << "FATAL: for reservoir " << code_ << ": no \"" << key << " =\" found!"
          << "[end-entry]";
    RaiseError(kReservoirEntryError);
  };
  // Moves the read position behind the "=" that follows the key.
  const auto seek = [&](std::string_view key) {
    const std::size_t k = block.find(key, pos);
    // `k >= end` rejects both npos and a key that belongs to a later entry of the block.
    if (k >= end) return false;
    const std::size_t equals = block.find('=', k);
    if (equals >= end) return false;
    pos = equals + 1;
    return true;
  };
  if (!seek("file")) missing("file");
  pos = SkipBlanks(block, pos);
  // The file name runs to the next blank or to `end`, so it cannot hold blanks.
  std::size_t word_end = pos;
  while (word_end < end && block[word_end] != ' ' && block[word_end] != '\t' && block[word_end] != '\r' &&
         block[word_end] != '\n') {
    ++word_end;
  }
  if (word_end == pos) missing("file");
  file_name_ = PrefixPath(setup_.output_directory, block.substr(pos, word_end - pos));
  pos = word_end;

  if (!seek("V0")) missing("V0");
  const std::optional<double> v0 = NumberAt(block, pos, end);
  if (!v0) missing("V0");

  if (!seek("C0")) missing("C0");
  std::vector<double> c0;
  // Numbers are read until the first non-number or kMaxTracers of them. Only the first n_tracers
  // are used below.
  while (c0.size() < static_cast<std::size_t>(kMaxTracers)) {
    const std::optional<double> value = NumberAt(block, pos, end);
    if (!value) break;
    c0.push_back(*value);
  }
  // For example, with 2 tracers, "C0 = 1.5" yields one value and fails.
  if (c0.size() < static_cast<std::size_t>(setup_.n_tracers)) {
    *log_ << "FATAL: for reservoir " << code_ << ": \"C0 =\" holds " << c0.size()
          << " initial concentrations, expected one for each of the " << setup_.n_tracers << " tracers"
          << "[end-entry]";
    RaiseError(kReservoirEntryError);
  }
  // Written as !(v0 >= 0) so that a NaN start volume is rejected along with negative ones.
  if (!(*v0 >= 0) || !std::isfinite(*v0)) {
    *log_ << "FATAL: for reservoir " << code_ << ": \"V0 =\" " << *v0
          << " is no start volume; expected a finite volume of at least 0 m3"
          << "[end-entry]";
    RaiseError(kReservoirEntryError);
  }
  for (const double c : c0) {
    if (!std::isfinite(c) || c < 0) {
      *log_ << "FATAL: for reservoir " << code_ << ": \"C0 =\" holds " << c
            << "; expected finite start concentrations of at least 0"
            << "[end-entry]";
      RaiseError(kReservoirEntryError);
    }
  }
  // The default of 60 stays when "dTmin" is absent or has no number behind its "=".
  dtmin_s_ = 60;
  if (seek("dTmin")) {
    if (const std::optional<double> value = NumberAt(block, pos, end)) dtmin_s_ = *value;
  }

  content_[0] = *v0;
  for (int k = 1; k <= setup_.n_tracers; ++k)
    content_[static_cast<std::size_t>(k)] = c0[static_cast<std::size_t>(k) - 1];
  const int n = setup_.n_tracers;
  // Rows are sized at n + 35 doubles of 8 bytes each. With 5 tracers that is 2097152 / 320 = 6553
  // rows, and at least 1 row in any case.
  capacity_ = std::max(kOutputBufferBytes / ((n + 35) * 8), 1);
  rows_.assign(static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(n + 34), 0.0);
  // Each new read starts with an empty buffer.
  rows_used_ = 0;
  values_per_row_ = 0;
}

void SP_class::SeekSection(ControlFileStream& file, const std::string& header) { SeekRuleSection(file, header, *log_); }

void SP_class::ReadRules(ControlFileStream& file) {
  // Code 7, for example, seeks "[abstraction_rule_reservoir_7]".
  SeekSection(file, "[abstraction_rule_reservoir_" + std::to_string(code_) + "]");
  rules_ = ReadReservoirRules(file, code_, *log_);
  // Only a lake has the level and water surface that a connection reads.
  if (rules_.connection && !is_lake()) {
    *log_ << "FATAL: reservoir " << code_ << " has a HydraulicConnection, but lake modelling is off: a connection "
          << "needs the water levels and surfaces of lakes"
          << "[end-entry]";
    RaiseError(kReservoirConnectionError);
  }
}

void SP_class::CheckConnection() const {
  // A missing target fails here, and so does a map that was never set because RegisterReservoir
  // was not called.
  if (!rules_.connection) return;
  const int target = rules_.connection->target_reservoir;
  if (reservoir_map_ == nullptr || !reservoir_map_->contains(target)) {
    *log_ << "FATAL: the HydraulicConnection of reservoir " << code_ << " leads to reservoir " << target
          << ", which no routing description holds"
          << "[end-entry]";
    RaiseError(kReservoirConnectionError);
  }
}

void SP_class::RegisterReservoir(ReservoirMap& map) {
  reservoir_map_ = &map;
  // The map keeps pointers to this object's own fields, so it must not move afterwards. The kDv
  // rate that is read is whatever ReservoirStep booked last. For a duplicate code the earlier link
  // stays, but reservoir_map_ still points to the map.
  map.try_emplace(code_, ReservoirLink{.level = &level_,
                                       .dv_rate = &balance_[static_cast<std::size_t>(BalanceTerm::kDv)].rate_m3s,
                                       .area = &area_});
}

void SP_class::RegisterSubbasin(HydraulicConnectionSet& set) const {
  // The first registration under a sub-basin code stays.
  set.try_emplace(setup_.subbasin_code, connected());
}

double SP_class::MixConcentration(double c1, double c2, double v1, double v2) {
  const double volume = std::fabs(v1) + std::fabs(v2);
  // Volumes are weighted by their magnitude: c1 = 2, v1 = 100, c2 = 5, v2 = 300 gives 1700 / 400 =
  // 4.25. Two zero volumes give 0.
  return volume == 0 ? 0.0 : (std::fabs(v1) * c1 + std::fabs(v2) * c2) / volume;
}

double SP_class::ComputeOutflow(const StepDate& date, double inflow_m3s, double dt_min, ReservoirDraws* draws) {
  const OutflowStep step{.volume_m3 = content_[0], .inflow_m3s = inflow_m3s, .dt_min = dt_min, .dtmin_s = dtmin_s_};
  // A connection overrides any rule table. It reads the target's current level through the map on
  // each call.
  if (rules_.connection) {
    CheckConnection();
    target_level_ = *reservoir_map_->at(rules_.connection->target_reservoir).level;
    return ConnectionOutflow(*rules_.connection, step, level_, area_, target_level_, draws);
  }
  date_ = date;
  if (!rules_.table) return HeldOutflow(step, draws);
  // Only a lake hands its level-volume table to the rules; a plain store passes null.
  return RuleTableOutflow(*rules_.table, step, date, is_lake() ? &table_ : nullptr, draws);
}

void SP_class::DrawIrrigationTracers(double irrigated_m3, std::span<const double> concentrations) {
  // The volume itself is not reduced here; ReservoirStep subtracts the irrigation afterwards.
  const double volume = content_[0];
  const double left = volume - irrigated_m3;
  for (int k = 1; k <= setup_.n_tracers; ++k) {
    double& c = content_[static_cast<std::size_t>(k)];
    // Only a lake whose cells lost tracer after the irrigation drew (seepage of a diluted
    // mix) could hold less than the irrigation took; it keeps none then.
    const double mass = std::max(0.0, c * volume - concentrations[static_cast<std::size_t>(k)] * irrigated_m3);
    // For example, V = 1000, c = 2, irrigated 200 at 3: mass 2000 - 600 = 1400 over 800 m3 left
    // gives 1.75.
    c = left > 0 ? mass / left : 0.0;
  }
}

double SP_class::ReservoirStep(const ReservoirInflow& inflow, const StepDate& date) {
  // T is the step length in seconds.
  const double T = 60 * inflow.dt_min;
  const int n = setup_.n_tracers;
  // All terms are zeroed each step. GatherLakeBalance adds onto them, so this reset must come
  // first.
  balance_ = {};
  area_ = 0;
  term(BalanceTerm::kQin).volume_m3 = inflow.inflow_m3s * T;
  if (is_lake()) {
    // The balance is read from the cells' ponding at the start of the step, before
    // SetLevelFromVolume rewrites it.
    GatherLakeBalance(T);
    CollectLakeContent(cell_content_);
    // This keeps the store's content from the end of the last step, which the error term compares
    // against.
    previous_content_ = content_;
    // The water the cells hold lies level over the lake, at the cells' mix of tracers.
    content_ = cell_content_;
    // Re-laying the gathered volume flattens the cells. The area below counts the cells left wet
    // by it.
    SetLevelFromVolume(content_[0]);
    const double cell_area = setup_.geometry.cellsize * setup_.geometry.cellsize;
    const std::span<const double> ponding = cell_values(LakeQuantity::kPonding);
    ForEachLakeCell([&](std::size_t i) {
      if (ponding[i] > 0) area_ += cell_area;
    });
  }
  // Irrigation draws first, then the abstraction; the balance books what the store could give.
  const double irrigated = std::min(inflow.irrigation_m3, std::max(content_[0], 0.0));
  // Empty irrigation concentrations, or any store that is no lake, keep the current concentrations
  // for the water left.
  if (is_lake() && irrigated > 0 && inflow.irrigation_concentrations.size() > static_cast<std::size_t>(n)) {
    DrawIrrigationTracers(irrigated, inflow.irrigation_concentrations);
  }
  // The abstraction leaves with the concentrations the store holds now, before it decays and
  // takes in the step's inflow.
  withdrawn_.assign(content_.begin(), content_.end());
  // Abstraction gets only what irrigation left: 500 held, 300 irrigated and 400 asked gives 200.
  const double abstracted = std::min(inflow.abstraction_m3, std::max(content_[0] - irrigated, 0.0));
  term(BalanceTerm::kIrrig).volume_m3 = irrigated;
  term(BalanceTerm::kAbstr).volume_m3 = abstracted;
  abstraction_given_m3_ = abstracted;
  content_[0] = std::max(0.0, content_[0] - irrigated - abstracted);
  date_ = date;

  double added = 0;
  // A start-up step (year < 1) neither decays nor mixes in the inflow, and `added` stays 0.
  if (date.year >= 1) {
    added = inflow.inflow_m3s * T;
    for (int k = 1; k <= n; ++k) {
      const std::size_t sk = static_cast<std::size_t>(k);
      // The store decays over its own step, whatever factor another sub-model keeps. A lake's
      // tracer lies in the soil model's surface store of its cells, which decays it there
      // through the step: decaying it here as well would halve its half-life.
      if (!is_lake()) content_[sk] *= decay_over_step(setup_.tracers[sk], inflow.dt_min);
      // The inflow volume is mixed against the store after irrigation and abstraction, before the
      // inflow is added to the volume.
      content_[sk] = MixConcentration(content_[sk], inflow.routed[sk], content_[0], added);
    }
  }
  // BeginStep and EndStep bracket the rules, so EndStep reports what the sub-steps drew.
  if (inflow.draws != nullptr) inflow.draws->BeginStep(date);
  outflow_ = ComputeOutflow(date, inflow.inflow_m3s, inflow.dt_min, inflow.draws);
  const double drawn = inflow.draws != nullptr ? inflow.draws->EndStep(T) : 0.0;
  if (date.year < 1) {
    // In start-up the outflow is capped by the volume, but the volume itself is left unchanged.
    if (content_[0] < outflow_ * T) outflow_ = content_[0] / T;
  } else {
    // The abstractions drawn in the sub-steps leave the reservoir with the outflow.
    term(BalanceTerm::kAbstr).volume_m3 += drawn;
    // For example, V = 3600 m3, T = 3600 s and a rule outflow of 2 m3/s give an outflow of 1 m3/s
    // and V = 0.
    double V = content_[0] - drawn + added;
    if (V < outflow_ * T) outflow_ = std::max(V, 0.0) / T;
    V -= outflow_ * T;
    content_[0] = V;
    SetLevelFromVolume(V);
  }

  term(BalanceTerm::kQout).volume_m3 = outflow_ * T;
  if (is_lake()) {
    const auto v = [&](BalanceTerm t) { return term(t).volume_m3; };
    // Only a lake books dV and the error, which is the actual volume change minus the booked
    // terms. A plain store leaves both at 0.
    term(BalanceTerm::kDv).volume_m3 = v(BalanceTerm::kQin) + v(BalanceTerm::kQgw) + v(BalanceTerm::kPrec) -
                                       v(BalanceTerm::kEtr) - v(BalanceTerm::kIrrig) - v(BalanceTerm::kAbstr) -
                                       v(BalanceTerm::kQout);
    term(BalanceTerm::kErr).volume_m3 = content_[0] - previous_content_[0] - v(BalanceTerm::kDv);
  }
  for (BalanceValue& value : balance_) {
    value.rate_m3s = value.volume_m3 / T;
    // A plain store has area 0, so all its depths stay 0.
    value.depth_mm = area_ > 0 ? value.volume_m3 / area_ * 1000 : 0.0;
  }
  term(BalanceTerm::kQout).rate_m3s = outflow_;
  term(BalanceTerm::kQin).rate_m3s = inflow.inflow_m3s;
  // A plain store returns 0, since only GatherLakeBalance books groundwater.
  return term(BalanceTerm::kQgw).rate_m3s;
}

}  // namespace tolvo
