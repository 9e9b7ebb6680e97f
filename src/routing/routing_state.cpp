// The routing section of the storage content file: per routing object the contents of
// the translation cascades of its channels, the storage state of every sub-channel, the
// river records of its tributaries and the content of its reservoirs. Values are written
// with 17 significant digits, so that a run restarted from the file continues exactly as
// the run that wrote it would have. Reading is positional: the counts follow from the
// current network, and the labels are checked where they carry the network's structure.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/file_handle.h"
#include "framework/grid_file_format.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routingclass.h"

namespace tolvo {

namespace {

// Reads numbers and labelled lines of one routing block; every failed conversion ends the
// run with the position of the label line last passed and the line of the file.
class StateReader {
 public:
  StateReader(std::FILE* file, const std::string& name, DiagnosticsLog& log) : file_(file), name_(name), log_(log) {}

  int Int() {
    int value = 0;
    if (std::fscanf(file_, "%d", &value) != 1) FailAtWord("a whole number");
    return value;
  }
  double Real() {
    double value = 0;
    if (std::fscanf(file_, "%lf", &value) != 1) FailAtWord("a number");
    if (!std::isfinite(value)) NotFinite("a number", value, LineAtPosition(file_));
    return value;
  }
  // The rest of the current line (its label).
  std::string RestOfLine() {
    std::string text;
    for (int c = std::fgetc(file_); c != EOF && c != '\n'; c = std::fgetc(file_)) text += static_cast<char>(c);
    return text;
  }
  // A label that does not fit the network: the position of the label line is what the
  // user matches against the network.
  [[noreturn]] void Mismatch(const char* item, long long position) {
    fatal(log_, kStorageSectionError, "error reading ", item, " in file ", name_, " (position ", position, ")");
  }
  // `line`: the line of the file that failed, or 0 for the line of the read position.
  [[noreturn]] void Fail(const char* expected, long line = 0) {
    fatal(log_, kStorageSectionError, "error reading ", expected, " in file ", name_, " (position ", position,
          ", line ", line > 0 ? line : LineAtPosition(file_), ")");
  }
  // As Fail, naming what stands where the number was expected: a label or the end of the
  // file where a number belongs mostly means that the file was written for another
  // routing description (other channels, tributaries or reservoirs).
  [[noreturn]] void FailAtWord(const char* expected) {
    const long line = LineAtPosition(file_);
    char word[65] = {};
    const bool any = std::fscanf(file_, "%64s", word) == 1;
    fatal(log_, kStorageSectionError, "error reading ", expected, " in file ", name_, " (position ", position,
          ", line ", line,
          "): ", any ? "\"" + std::string(word) + "\" stands there" : std::string("the file ends there"),
          "; a storage content file written for another routing description (other sub-basins, channels or "
          "reservoirs) does not fit this one");
  }
  // A value that is no finite number would reach the discharges and the next storage
  // content file.
  [[noreturn]] void NotFinite(const char* expected, double value, long line) {
    fatal(log_, kStorageSectionError, "error reading ", expected, " in file ", name_, " (position ", position,
          ", line ", line, "): ", value, " is no finite number");
  }
  [[noreturn]] void Negative(const std::string& what, double value, long line) {
    fatal(log_, kStorageSectionError, "error reading ", what, " in file ", name_, " (position ", position, ", line ",
          line, "): ", value, " is negative; expected 0 or more");
  }
  // The line just read whole (the read position stands at the start of the next).
  long LastLine() const { return LineAtPosition(file_) - 1; }

  long long position = 1;

 private:
  std::FILE* file_;
  const std::string& name_;
  DiagnosticsLog& log_;
};

// The label of the line that holds the irrigation water the outlet's river still owes to
// the fields [routing mm]; only objects that irrigate from surface water write it.
constexpr const char* kIrrigationDebtLabel = "(irrigation water owed to the fields [mm])";

// The label of the line that holds, per tracer 1..n, the tracer owed with that water (or
// beyond it) [routing mm times concentration]; written after it when the run has tracers.
constexpr const char* kIrrigationTracerDebtLabel = "(irrigation tracer owed to the fields [mm times concentration])";

// The labels of the lines that hold, per tracer, what the rivers and the reservoirs of the
// sub-basins 1..n offer the irrigation of the next step: the irrigation plans with the
// water of the step before.
constexpr const char* kRiverOfferLabel = "(irrigation water the rivers offer, tracer";
constexpr const char* kReservoirOfferLabel = "(irrigation water the reservoirs offer, tracer";

// The owed irrigation water of the line after the reservoirs. A block without that line
// (an object without surface-water irrigation, or a file written before the water owed
// was kept) owes nothing, and the file stays where the line would have begun; so it does
// when the line holds no finite number, which the caller refuses.
double ReadIrrigationDebt(std::FILE* file) {
  const long start = std::ftell(file);
  char line[1201];
  double debt = 0;
  if (std::fgets(line, sizeof line, file) != nullptr && std::strstr(line, kIrrigationDebtLabel) != nullptr &&
      std::sscanf(line, "%lf", &debt) == 1) {
    if (!std::isfinite(debt)) std::fseek(file, start, SEEK_SET);
    return debt;
  }
  std::fseek(file, start, SEEK_SET);
  return 0;
}

// The owed irrigation tracer of the line after the owed water into `debt` (tracers
// 1..n): a block without that line owes none, and the file stays where the line would
// have begun. Returns false, with the file at the line's start, when the line holds fewer
// than n numbers or one that is not finite.
bool ReadIrrigationTracerDebt(std::FILE* file, std::span<double> debt) {
  std::ranges::fill(debt, 0.0);
  const long start = std::ftell(file);
  char line[4096];
  if (std::fgets(line, sizeof line, file) == nullptr || std::strstr(line, kIrrigationTracerDebtLabel) == nullptr) {
    std::fseek(file, start, SEEK_SET);
    return true;
  }
  const char* next = line;
  for (std::size_t t = 1; t < debt.size(); ++t) {
    char* end = nullptr;
    debt[t] = std::strtod(next, &end);
    if (end == next || !std::isfinite(debt[t])) {
      std::fseek(file, start, SEEK_SET);
      return false;
    }
    next = end;
  }
  return true;
}

// Reads the next line (without its end) into `line`; false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line) {
  line.clear();
  int c = std::fgetc(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::fgetc(file)) line += static_cast<char>(c);
  return true;
}

// Reads the next line into `line` when it holds `item`; otherwise the file stays where
// the line begins.
bool ReadLineWith(std::FILE* file, std::string_view item, std::string& line) {
  const long start = std::ftell(file);
  if (ReadLine(file, line) && line.find(item) != std::string::npos) return true;
  std::fseek(file, start, SEEK_SET);
  return false;
}

// What names the line after a sub-channel's discharges that holds its fill position.
constexpr const char* kFillPositionItem = "].FillPosition[";

// What names the line after a sub-channel's fill position that holds its overlap store:
// the water, then the tracer masses, that a change of the channel's travel time took out
// of the translation and that its outflow has not yet received.
constexpr const char* kOverlapStoreItem = "].OverlapStore[";

// What names the sub-channel lines of an inflow's own channel. An inflow's entry holds
// first the lines of the object's channel with the inflow's number, then, under this
// name, those of the channel that carries the inflow.
constexpr const char* kInflowChannelItem = "(wqtab[inflow channel ";

// The numbers at the start of an overlap-store line (water and T tracer masses) or of an
// outflow-concentration line; false when the line does not begin with them.
bool ParseOverlapStore(const std::string& line, std::span<double> store) {
  const char* next = line.c_str();
  for (double& value : store) {
    char* end = nullptr;
    value = std::strtod(next, &end);
    if (end == next || !std::isfinite(value)) return false;
    next = end;
  }
  return true;
}

// What names the line after the overlap store that holds the tracer concentrations of a
// sub-channel's outflow in every sub-interval (tracer by tracer), the tracers its linear
// storages hold; written only with tracers. Read like the overlap store: a file without
// it starts the storages with the concentrations of the channel's start state.
constexpr const char* kOutflowConcentrationItem = "].OutflowConcentration[";

// One cascade: its values from position 1 on, ten to a line.
void WriteCascade(std::FILE* file, const std::vector<double>& cascade) {
  for (std::size_t x = 1; x < cascade.size(); ++x) {
    std::fprintf(file, "%.17g ", cascade[x]);
    if (x % 10 == 0) std::fputc('\n', file);
  }
}

}  // namespace

void routingclass::WriteSubChannels(std::FILE* file, int m, const char* owner, int number) {
  Channel& channel = channels_[static_cast<std::size_t>(m)];
  const int K = n_sub_intervals_;
  for (int s = 1; s <= channel.table.reach_count; ++s) {
    for (int j = 1; j <= K; ++j) std::fprintf(file, "%.17g ", channel.Qaus(s, j));
    std::fprintf(file, " (wqtab[%s %d].Qaus[subchannel %d][1..%d])\n", owner, number, s, K);
    std::fprintf(file, "%.17g (wqtab[%s %d].qvzuq[subchannel %d])\n", channel.qvzuq[static_cast<std::size_t>(s)], owner,
                 number, s);
    std::fprintf(file, "%d (wqtab[%s %d%ssubchannel %d])\n", channel.fill_position[static_cast<std::size_t>(s)], owner,
                 number, kFillPositionItem, s);
    for (int t = 0; t <= setup_.n_tracers; ++t) {
      std::fprintf(file, "%.17g ", channel.overlap_store[t][static_cast<std::size_t>(s)]);
    }
    std::fprintf(file, "(wqtab[%s %d%ssubchannel %d][0..%d])\n", owner, number, kOverlapStoreItem, s, setup_.n_tracers);
    if (setup_.n_tracers == 0) continue;
    for (int t = 1; t <= setup_.n_tracers; ++t) {
      for (int j = 1; j <= K; ++j)
        std::fprintf(file, "%.17g ", channel.outflow_concentration[t][channel.QausIndex(s, j)]);
    }
    std::fprintf(file, "(wqtab[%s %d%ssubchannel %d][1..%d][1..%d])\n", owner, number, kOutflowConcentrationItem, s,
                 setup_.n_tracers, K);
  }
}

void routingclass::WriteStorageContent(std::FILE* file) {
  const int T = setup_.n_tracers;
  TranslationCascades& cascades = *translation_cascade_;
  std::fprintf(file, "%d (routing subbasin with tributaries", setup_.own_code);
  for (int m = 1; m <= setup_.counts.ol; ++m)
    std::fprintf(file, " %d", channels_[static_cast<std::size_t>(m)].source_code);
  std::fputc('\n', file);
  ForEachTributary([&](int m, int b) {
    for (int t = 0; t <= T; ++t) {
      std::fprintf(file, "%d %d (tracer/flow index and tributary subbasin)\n", t, b);
      WriteCascade(file, cascades(t, b));
      std::fputc('\n', file);
    }
    WriteSubChannels(file, m, "local tributary", m);
    if (!river_records_.empty()) {
      const RiverflowRecord& record = river_records_[static_cast<std::size_t>(b)];
      for (int t = 0; t <= T; ++t) std::fprintf(file, "%.17g ", record.flow_mm[static_cast<std::size_t>(t)]);
      std::fprintf(file, "(riverflow_table[%d].flow_mm[%d])\n", b, T + 1);
      std::fprintf(file, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", record.flowm3s, record.speed, b);
    }
  });
  for (int j = 1; j <= setup_.counts.zl; ++j) {
    const int m = setup_.counts.ol + setup_.counts.sumtrib + j;
    const int b = FlowIndex(m);
    for (int t = 0; t <= T; ++t) {
      std::fprintf(file, "%d %d (tracer/flow index and external inflow)\n", t, b);
      WriteCascade(file, cascades(t, b));
    }
    std::fputc('\n', file);
    // The lines of the object's channel j; then those of the inflow's own channel, without
    // which a restart could not continue its routing, unless channel j is that channel.
    WriteSubChannels(file, j, "local tributary", j);
    if (m != j) WriteSubChannels(file, m, "inflow channel", j);
  }
  std::fprintf(file, "%d (number of reservoirs)\n", reservoir_count());
  for (int k = 1; k <= reservoir_count(); ++k) {
    for (double v : reservoirs_[static_cast<std::size_t>(k)].content()) std::fprintf(file, "%.17g ", v);
    std::fprintf(file, " (reservoir %d)\n", k);
  }
  if (!demand_.empty()) {
    std::fprintf(file, "%.17g %s\n", irrigation_debt_mm_, kIrrigationDebtLabel);
    if (setup_.n_tracers > 0) {
      for (int t = 1; t <= setup_.n_tracers; ++t) {
        std::fprintf(file, "%.17g ", irrigation_debt_mass_[static_cast<std::size_t>(t)]);
      }
      std::fprintf(file, "%s\n", kIrrigationTracerDebtLabel);
    }
  }
  std::fputs("\n\n", file);
}

bool routingclass::ReadStorageContent(std::FILE* file, const std::string& name) {
  const int T = setup_.n_tracers;
  const int K = n_sub_intervals_;
  TranslationCascades& cascades = *translation_cascade_;
  StateReader in(file, name, log());
  bool complete = true;
  if (in.Int() != setup_.own_code) in.Mismatch("subbasin code", 1);
  in.RestOfLine();
  const auto read_cascades = [&](int b) {
    for (int t = 0; t <= T; ++t) {
      ++in.position;
      const int tracer = in.Int();
      const int index = in.Int();
      if (tracer != t) in.Mismatch("tracer code", in.position);
      if (index != b) in.Mismatch("tributary index", in.position);
      in.RestOfLine();
      std::vector<double>& cascade = cascades(t, b);
      for (std::size_t x = 1; x < cascade.size(); ++x) cascade[x] = in.Real();
    }
  };
  // The discharges of every sub-channel of channel m, each followed by its fill position
  // and its overlap store where the file holds them.
  const auto read_sub_channels = [&](int m) {
    Channel& channel = channels_[static_cast<std::size_t>(m)];
    std::string line;
    for (int s = 1; s <= channel.table.reach_count; ++s) {
      const auto ss = static_cast<std::size_t>(s);
      for (int j = 1; j <= K; ++j) channel.Qaus(s, j) = in.Real();
      in.RestOfLine();
      channel.qvzuq[ss] = in.Real();
      in.RestOfLine();
      ++in.position;
      if (ReadLineWith(file, kFillPositionItem, line)) {
        if (std::sscanf(line.c_str(), "%d", &channel.fill_position[ss]) != 1) in.Fail("a fill position", in.LastLine());
      } else {
        complete = false;
      }
      ++in.position;
      std::vector<double> store(static_cast<std::size_t>(T) + 1, 0.0);
      if (ReadLineWith(file, kOverlapStoreItem, line)) {
        if (!ParseOverlapStore(line, store)) in.Fail("the overlap store", in.LastLine());
      } else {
        complete = false;
      }
      for (int t = 0; t <= T; ++t) channel.overlap_store[t][ss] = store[static_cast<std::size_t>(t)];
      // The concentrations of the linear storages: a file without them starts the storages
      // with those of the channel's start state.
      if (T == 0 || !ReadLineWith(file, kOutflowConcentrationItem, line)) continue;
      std::vector<double> concentrations(static_cast<std::size_t>(T * K));
      if (!ParseOverlapStore(line, concentrations)) in.Fail("the outflow concentrations", in.LastLine());
      for (int t = 1; t <= T; ++t) {
        for (int j = 1; j <= K; ++j) {
          channel.outflow_concentration[t][channel.QausIndex(s, j)] =
              concentrations[static_cast<std::size_t>((t - 1) * K + j - 1)];
        }
      }
    }
  };
  // Whether the next line names `item`; the file stays where the line begins.
  const auto next_line_names = [&](const std::string& item) {
    const long start = std::ftell(file);
    std::string line;
    const bool names = ReadLine(file, line) && line.find(item) != std::string::npos;
    std::fseek(file, start, SEEK_SET);
    return names;
  };
  ForEachTributary([&](int m, int b) {
    read_cascades(b);
    read_sub_channels(m);
    if (!river_records_.empty()) {
      RiverflowRecord& record = river_records_[static_cast<std::size_t>(b)];
      for (int t = 0; t <= T; ++t) record.flow_mm[static_cast<std::size_t>(t)] = in.Real();
      in.RestOfLine();
      record.flowm3s = in.Real();
      record.speed = in.Real();
      in.RestOfLine();
      in.position += 2;
    }
  });
  for (int j = 1; j <= setup_.counts.zl; ++j) {
    const int m = setup_.counts.ol + setup_.counts.sumtrib + j;
    read_cascades(FlowIndex(m));
    in.RestOfLine();
    // Files of earlier versions hold only the inflow channel's own lines, under its number.
    if (m != j && next_line_names("(wqtab[local tributary " + std::to_string(m) + "]")) {
      read_sub_channels(m);
      continue;
    }
    read_sub_channels(j);
    if (m == j || channels_[static_cast<std::size_t>(m)].table.reach_count == 0) continue;
    if (next_line_names(kInflowChannelItem)) {
      read_sub_channels(m);
    } else {
      complete = false;
    }
  }
  if (in.Int() != reservoir_count()) in.Mismatch("reservoir code", in.position + 1);
  in.RestOfLine();
  for (int k = 1; k <= reservoir_count(); ++k) {
    SP_class& reservoir = reservoirs_[static_cast<std::size_t>(k)];
    for (double& v : reservoir.content()) v = in.Real();
    // A reservoir holds no negative volume and no negative tracer concentration: the run
    // would route water that is not there.
    for (std::size_t j = 0; j < reservoir.content().size(); ++j) {
      if (reservoir.content()[j] < 0) {
        in.Negative(j == 0 ? "the volume [m3] of reservoir " + std::to_string(k)
                           : "the concentration of tracer " + std::to_string(j) + " in reservoir " + std::to_string(k),
                    reservoir.content()[j], LineAtPosition(file));
      }
    }
    in.RestOfLine();
    // A lake's level and the ponding of its cells follow the stored volume, as they do
    // after every routing step: the ponding the soil model stored holds the lake before the
    // last routing step, and a lake that kept it would restart with other water.
    reservoir.SetLevelFromVolume(reservoir.content()[0]);
  }
  irrigation_debt_mm_ = ReadIrrigationDebt(file);
  if (!std::isfinite(irrigation_debt_mm_)) {
    in.NotFinite("the irrigation water owed", irrigation_debt_mm_, LineAtPosition(file));
  }
  if (!ReadIrrigationTracerDebt(file, irrigation_debt_mass_)) {
    fatal(log(), kStorageSectionError, "error reading the irrigation tracer owed in file ", name, ", line ",
          LineAtPosition(file), ": expected ", T, " finite numbers before \"", kIrrigationTracerDebtLabel, "\"");
  }
  return complete;
}

void abflussmodellklasse::ReadStorageContent(const std::string& file, int read_code) {
  if (ModuleSwitch == 0 || rank() != 0) return;
  storage_file_ = file.substr(0, 1199);
  if (file.empty() || read_code == 0 || read_code == 2 || read_code == 4) return;
  const std::string path = PrefixPath(input_directory(), storage_file_);
  FilePtr in(std::fopen(path.c_str(), "rt"));
  if (!in) {
    log() << "FATAL: error opening storage content file " << path << "[end-entry]";
    RaiseError(kStorageFileOpenError);
  }
  for (;;) {
    char line[1201];
    if (std::fgets(line, sizeof line, in.get()) == nullptr) {
      log() << "FATAL: error looking for the section "
            << "routing_model"
            << " in " << path << "[end-entry]";
      RaiseError(kStorageSectionError);
    }
    if (std::string_view(line).find("routing_model") != std::string_view::npos) break;
  }
  bool complete = true;
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    complete = object->ReadStorageContent(in.get(), path) && complete;
  }
  if (!complete) {
    log() << "INFO: the routing state in " << path
          << " holds the discharges of the sub-channels without their fill positions and overlap stores: the fill "
             "positions and the sub-channels of the inflow channels keep the state of the start-up routing, the "
             "overlap stores and the irrigation water owed and offered start at 0"
          << "[end-entry]";
  }
  // The application hands the irrigation's demand over after the state is read: the
  // offers are read whenever the file holds them.
  ReadIrrigationOffers(in.get(), path);
}

void abflussmodellklasse::WriteIrrigationOffers(std::FILE* file) {
  const int n = subbasins_.zone_count;
  for (const auto& [offer, label] : {std::pair{&irrigation_offers_.rivers(), kRiverOfferLabel},
                                     {&irrigation_offers_.reservoirs(), kReservoirOfferLabel}}) {
    for (int t = 0; t <= n_tracers_; ++t) {
      for (int i = 1; i <= n; ++i) std::fprintf(file, "%.17g ", (*offer)[t][static_cast<std::size_t>(i)]);
      std::fprintf(file, "%s %d)\n", label, t);
    }
  }
}

void abflussmodellklasse::ReadIrrigationOffers(std::FILE* file, const std::string& name) {
  const int n = subbasins_.zone_count;
  // The lines after the last routing object up to the next section; files written
  // before the offers were kept have none, and the irrigation starts without them.
  for (std::string line; ReadLine(file, line) && !line.starts_with('[');) {
    for (const auto& [offer, label] : {std::pair{&irrigation_offers_.rivers(), kRiverOfferLabel},
                                       {&irrigation_offers_.reservoirs(), kReservoirOfferLabel}}) {
      const char* at = std::strstr(line.c_str(), label);
      int t = -1;
      if (at == nullptr || std::sscanf(at + std::strlen(label), "%d", &t) != 1 || t < 0 || t > n_tracers_) continue;
      const std::span<double> values = (*offer)[t];
      const char* next = line.c_str();
      for (int i = 1; i <= n; ++i) {
        char* end = nullptr;
        values[static_cast<std::size_t>(i)] = std::strtod(next, &end);
        if (end == next || end > at) {
          log() << "FATAL: error reading the irrigation water offered to sub-basin " << i << " in file " << name
                << ", line " << LineAtPosition(file) - 1 << ": the line \"" << label << " " << t
                << ")\" holds fewer than " << n << " values"
                << "[end-entry]";
          RaiseError(kStorageSectionError);
        }
        if (!std::isfinite(values[static_cast<std::size_t>(i)])) {
          log() << "FATAL: error reading the irrigation water offered to sub-basin " << i << " in file " << name
                << ", line " << LineAtPosition(file) - 1 << ": " << values[static_cast<std::size_t>(i)]
                << " is no finite number"
                << "[end-entry]";
          RaiseError(kStorageSectionError);
        }
        next = end;
      }
    }
  }
}

void abflussmodellklasse::HandStoredLakesToCells(const std::string& file, int read_code) {
  // Every process takes part: the owners of the lake cells receive the ponding that the
  // stored lake volumes give on process 0. A ponding grid written at the end of the
  // earlier run holds the lake before its last routing step.
  if (!lake_cells_.bound() || file.empty() || read_code == 0 || read_code == 2 || read_code == 4) return;
  ScatterLakePonding();
}

void abflussmodellklasse::WriteStorageContent() {
  const bool named = !storage_file_.empty();
  const std::string path = StorageContentWritePath(named ? storage_file_ : std::string("storage.ftz"));
  FilePtr out(std::fopen(path.c_str(), "wt"));
  if (!out) {
    if (named) {
      log() << "WARNING: couldn't open file \"" << path
            << "\" \n(model version doesn't support this feature or write access error)"
            << "[end-entry]";
    } else {
      log() << "WARNING: couldn't open file " << path
            << " \n(no filename was given or model version \ndoesn't support this feature or the current user has "
               "no write access)"
            << "[end-entry]";
    }
    return;
  }
  std::fputs("[routing_model]\n", out.get());
  for (const std::unique_ptr<routingclass>& object : routing_objects_) object->WriteStorageContent(out.get());
  if (irrigation_offers_.has_demand()) WriteIrrigationOffers(out.get());
  std::fputc('\n', out.get());
  // A section cut by a full disk must not pass for the state of the run.
  const bool written = std::ferror(out.get()) == 0;
  if (std::fclose(out.release()) != 0 || !written) {
    log() << "FATAL: error writing the section [routing_model] of the storage content file " << path
          << "[end-entry]";
    RaiseError(kWriteErrorCode);
  }
  wrote_storage_content_ = true;
}

}  // namespace tolvo
