/*
 * Reads the "[soil_table]" section of the control file into a SoilTable, one SoilRecord per soil
 * type after a header entry whose code is the type count. Each entry is either a parameter block,
 * parsed by ParseBlock into horizons and per-layer values, or an old one-line entry, parsed by
 * ParseOneLineEntry into one uniform horizon. Both forms fill the per-layer arrays, check the
 * retention parameters, derive thickness and conductivity per layer and then build the layer
 * tables. Inside a block, reading helpers throw BlockReadFailure, and ParseBlock turns it into one
 * fatal error. One-line entries and the table reader call fatal directly.
 */
#include "tables/soil_table.h"

#include <cctype>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "tables/parameter_block.h"

namespace tolvo {

namespace {

// The soil model's conversion of the macropore rates from mm/h to m/s.
constexpr double kMillimetresPerHourToMetresPerSecond = 3600000.0;
// ln of the smallest conductivity of frozen soil when "KMinFrozenSoil" is 0 or less.
constexpr double kLogKMinFrozenSoilFloor = -27.631;
// Thickness (m) of the top layer of a one-line entry.
constexpr double kOneLineTopLayer = 0.05;
// Most layers a soil type may have: every layer carries freezing tables of about 24 kB,
// so a count beyond this is a typing error, not a soil column.
constexpr int kMaxSoilLayers = 10000;

bool IsWordChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_'; }

// Position of an assignment of `key` in `text`: the key standing as a whole word,
// followed after blanks by "=". Keys of the soil table therefore never match inside a
// longer word ("ksat" is not found in "ksat_topmodel = ...") nor in free text. With
// `last` the last such assignment, otherwise the first.
std::optional<std::size_t> FindAssignment(std::string_view text, std::string_view key, bool last) {
  // Keeps the latest match so far, so with `last` the loop runs to the end of the text and returns
  // the final assignment.
  std::optional<std::size_t> found;
  // Searches again from p + 1, so every occurrence is tried, overlapping ones included.
  for (std::size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, p + 1)) {
    // A word character before the match means the key is the tail of a longer name, e.g. "myksat".
    if (p > 0 && IsWordChar(text[p - 1])) continue;
    std::size_t after = p + key.size();
    if (after < text.size() && IsWordChar(text[after])) continue;
    while (after < text.size() &&
           (text[after] == ' ' || text[after] == '\t' || text[after] == '\r' || text[after] == '\n')) {
      ++after;
    }
    // A key followed by anything but "=" (a mention in free text) is skipped, and the next
    // occurrence is tried.
    if (after >= text.size() || text[after] != '=') continue;
    found = p;
    if (!last) break;
  }
  return found;
}

// The value text of an assignment of `key`: from after its "=" to the first ";" (or the
// "}" that closes the block, or the end of the text). Nothing when the key is not
// assigned.
std::optional<std::string_view> AssignedValue(std::string_view text, std::string_view key, bool last = false) {
  const std::optional<std::size_t> position = FindAssignment(text, key, last);
  if (!position) return std::nullopt;
  // The first "=" after the key's position is the one FindAssignment checked, because only blanks
  // lie between them.
  const std::size_t equals = text.find('=', *position);
  const std::string_view rest = text.substr(equals + 1);
  // With no ";" or "}", find_first_of gives npos and the value runs to the end of the text.
  return rest.substr(0, rest.find_first_of(";}"));
}

double ValueOr(std::string_view text, std::string_view key, double default_value) {
  const std::optional<std::string_view> value = AssignedValue(text, key);
  // An unassigned key gives the default. An assigned key is always handed to ReadNumber, whatever
  // its value text.
  return value ? ReadNumber(*value) : default_value;
}

// Reads the whole of `token` as a number; nothing when any character is left over.
std::optional<double> WholeNumber(std::string_view token) {
  std::string_view rest = token;
  // ScanNumber consumes what it reads from `rest`. Anything left, as in "3.5x", rejects the token.
  const std::optional<double> value = ScanNumber(rest);
  if (!value || !rest.empty()) return std::nullopt;
  return value;
}

std::optional<int> WholeInteger(std::string_view token) {
  std::string_view rest = token;
  // As WholeNumber: "12" gives 12, while "12a" or "1.5" give nothing because characters remain.
  const std::optional<int> value = ScanInteger(rest);
  if (!value || !rest.empty()) return std::nullopt;
  return value;
}

void Fill(std::vector<double>& values, double value) { values.assign(values.size(), value); }

// The retention curve of a layer needs a van Genuchten n above 1 (m = 1 − 1/n is then
// positive) and a saturated content not below the residual one. Returns the entry text of
// the first layer that breaks either, "" when every layer holds.
std::string RetentionFault(int code, int layers, const std::vector<double>& theta_sat,
                           const std::vector<double>& theta_res, const std::vector<double>& n) {
  // Starts at layer 1, since entry 0 only copies layer 1.
  for (int l = 1; l <= layers; ++l) {
    const auto i = static_cast<std::size_t>(l);
    std::ostringstream text;
    // Written as a negated comparison so that a NaN n, for which every comparison is false, is
    // also reported.
    if (!(n[i] > 1)) {
      text << "soil type " << code << ", layer " << l << ": Par_n is " << n[i]
           << "; the van Genuchten n must be greater than 1";
    } else if (!(theta_sat[i] >= theta_res[i])) {
      text << "soil type " << code << ", layer " << l << ": theta_sat (" << theta_sat[i] << ") is less than theta_res ("
           << theta_res[i] << ")";
    }
    // The first layer with a fault ends the scan; a layer that holds leaves the stream empty.
    if (!text.str().empty()) return text.str();
  }
  return {};
}

}  // namespace

// --- parameter blocks ----------------------------------------------------------------------

void SoilRecord::ParseBlock(DiagnosticsLog& log, std::string_view block_text) {
  if (block_text.find("MultipleHorizons") == std::string_view::npos) {
    // ReadSoilTable also hands over blocks recognised only by "method" or "{", so such a block
    // without "MultipleHorizons" ends here.
    fatal(log, kTableEntryError, "soil table definition method unknown ", std::string(block_text));
  }
  const std::string_view searched = BlockBody(block_text);
  try {
    // Every BlockReadFailure thrown by ParseBlockBody or its helpers is caught just below. A
    // non-empty detail is logged first, then one fatal error reports the code and the searched
    // body.
    ParseBlockBody(log, block_text, searched);
  } catch (const BlockReadFailure& failure) {
    if (!failure.detail.empty()) log << "FATAL: " << failure.detail << "[end-entry]";
    fatal(log, kTableEntryError, "Soil table code ", GetCode(), ": some values could not be read\n",
          std::string(searched));
  }
}

void SoilRecord::ParseBlockBody(DiagnosticsLog& log, std::string_view block_text, std::string_view searched) {
  // The code first, so that an entry whose name cannot stand is reported by its own code.
  std::string_view head_text = block_text;
  // Reads from a copy of the text, so ReadBlockHead below starts again at the beginning of the
  // block.
  if (const std::optional<int> code = ScanInteger(head_text)) SetCode(*code);
  const BlockHead head = ReadBlockHead(block_text);
  // A name written against the brace ("loam{") ends before it.
  SetName(head.name.substr(0, head.name.find('{')));
  // Checked after code and name are set, so the report names the entry's own code.
  if (block_text.find('{') == std::string_view::npos) throw BlockReadFailure{"the entry has no \"{\""};
  method = 0;

  // The horizon structure must be known before any per-horizon list is read, because
  // ReadHorizonValues spreads numbers by layersPerHorizon.
  layerCount = ReadHorizonLayers(searched);
  AllocateLayerArrays();
  for (const auto& [key, values] : {std::pair<const char*, std::vector<double>*>{"ksat", &ksat},
                                    {"theta_sat", &theta_sat},
                                    {"theta_res", &theta_res},
                                    {"alpha", &alpha},
                                    {"Par_n", &Par_n},
                                    {"thickness", &thickness}}) {
    // These six keys are required. A missing one throws with an empty detail, so only the generic
    // "could not be read" error appears.
    if (!ReadHorizonValues(searched, key, *values)) throw BlockReadFailure{};
  }
  if (std::string fault = RetentionFault(GetCode(), layerCount, theta_sat, theta_res, Par_n); !fault.empty()) {
    throw BlockReadFailure{std::move(fault)};
  }

  // The default is layer 1's thickness as read, before the scaling below.
  EvapMaxDepth = ValueOr(searched, "EvapMaxDepth", thickness[1]);
  ThicknessScaling = ValueOr(searched, "ThicknessScaling", 1);
  if (ThicknessScaling != 1) {
    log << "INFO: Soil layers for soil type " << GetCode() << " will be scaled by a factor of " << ThicknessScaling
        << "[end-entry]";
  }
  totalDepth = 0;
  // Scales entry 0 too, so it stays equal to layer 1. totalDepth then sums only layers
  // 1..layerCount.
  for (int l = 0; l <= layerCount; ++l) thickness[l] *= ThicknessScaling;
  for (int l = 1; l <= layerCount; ++l) totalDepth += thickness[l];

  ReadGrainSizeDist(log, searched);
  double* const su_par[] = {&SU_PAR00, &SU_PAR01, &SU_PAR02, &SU_PAR03, &SU_PAR04, &SU_PAR05,
                            &SU_PAR06, &SU_PAR07, &SU_PAR08, &SU_PAR09, &SU_PAR10};
  for (int k = 0; k <= 10; ++k) {
    // Builds the keys "SU_PAR00" to "SU_PAR09" and then "SU_PAR10". Each one missing gives 0.
    const std::string key = (k < 10 ? "SU_PAR0" : "SU_PAR") + std::to_string(k);
    *su_par[k] = ValueOr(searched, key, 0);
  }
  if (!ReadHorizonValues(searched, "Par_tau", Par_tau)) Fill(Par_tau, 0.5);
  if (!ReadHorizonValues(searched, "k_recession", k_recession)) Fill(k_recession, 1);

  PMacroThresh = ValueOr(searched, "PMacroThresh", 1000);
  MacroCapacity = ValueOr(searched, "MacroCapacity", 0);
  CapacityRedu = ValueOr(searched, "CapacityRedu", 1.0);
  MacroDepth = ValueOr(searched, "MacroDepth", 1.0);
  if (!ReadHorizonValues(searched, "DryHeatCapacity", DryHeatCapacity)) Fill(DryHeatCapacity, -1);
  if (!ReadHorizonValues(searched, "DryDensity", DryDensity)) Fill(DryDensity, -1);
  if (!ReadHorizonValues(searched, "DryThermalConduct", DryThermalConduct)) Fill(DryThermalConduct, -1);
  if (const std::optional<std::string_view> value = AssignedValue(searched, "KMinFrozenSoil")) {
    KMinFrozenSoil = ReadNumber(*value);
    // Without the key, both fields keep their defaults (-1 and -20). A value of 0 or less takes
    // the fixed floor, because the logarithm needs a positive argument.
    logKMinFrozenSoil = KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : kLogKMinFrozenSoilFloor;
  }
  // The conversion is applied after the defaults are taken: the default 1000 becomes 1000 /
  // 3600000 ≈ 2.78e-4.
  PMacroThresh /= kMillimetresPerHourToMetresPerSecond;
  MacroCapacity /= kMillimetresPerHourToMetresPerSecond;

  maxratio = ValueOr(searched, "maxratio", 1000);
  FCap = ValueOr(searched, "FCap", 25);
  mSB = ValueOr(searched, "mSB", 35);
  ksat_topmodel = ValueOr(searched, "ksat_topmodel", 0.00001);
  suction = ValueOr(searched, "suction", 300);
  // With the defaults FCap 25 and mSB 35 this gives (35 − 25) · 0.01 = 0.1.
  storageRange = (mSB - FCap) * 0.01;
  if (!ReadHorizonValues(searched, "Par_m", Par_m)) {
    // Without Par_m, each layer derives m = 1 − 1/n, e.g. n = 2 gives 0.5. RetentionFault has
    // already ensured n > 1 for layers 1..layerCount.
    for (int l = 0; l <= layerCount; ++l) Par_m[l] = Par_n[l] == 0 ? 0 : 1 - 1 / Par_n[l];
  }
  MaxInterflowDepth = ValueOr(searched, "MaxInterflowDepth", 2);

  // Runs last but one, after every per-layer parameter and the thickness scaling are final.
  BuildLayerTables();
  // Multiplies ksat by k_recession^d, so k_recession must already be read or filled with 1, which
  // leaves ksat unchanged.
  ReduceConductivityWithDepth();
}

int SoilRecord::ReadHorizonLayers(std::string_view searched) {
  // The last "layers" assignment counts, matching the last-assignment rule of ReadHorizonValues.
  const std::optional<std::string_view> value = AssignedValue(searched, "layers", true);
  if (!value) throw BlockReadFailure{};
  const std::vector<std::string_view> tokens = SplitTokens(*value, " \t\r\n;,");
  if (tokens.empty()) throw BlockReadFailure{"\"layers\" of soil type " + std::to_string(GetCode()) + " is empty"};
  // One token per horizon: "layers = 3 2;" gives horizonCount 2 and layersPerHorizon {5, 3, 2},
  // and the function returns 5.
  horizonCount = static_cast<int>(tokens.size());
  layersPerHorizon.assign(static_cast<std::size_t>(horizonCount) + 1, 0);
  // Summed in long long, so many large counts are compared with the limit rather than overflowing
  // an int.
  long long total = 0;
  for (int h = 1; h <= horizonCount; ++h) {
    const std::optional<int> count = WholeInteger(tokens[static_cast<std::size_t>(h - 1)]);
    if (!count || *count < 1) {
      throw BlockReadFailure{"\"layers\" of soil type " + std::to_string(GetCode()) + ": \"" +
                             std::string(tokens[static_cast<std::size_t>(h - 1)]) +
                             "\" is not a number of layers (a whole number of at least 1 per horizon)"};
    }
    layersPerHorizon[static_cast<std::size_t>(h)] = *count;
    total += *count;
  }
  // The limit bounds AllocateLayerArrays, which sizes every per-layer array by this total.
  if (total > kMaxSoilLayers) {
    throw BlockReadFailure{"soil type " + std::to_string(GetCode()) + " has more than " +
                           std::to_string(kMaxSoilLayers) + " layers"};
  }
  layersPerHorizon[0] = static_cast<int>(total);
  return layersPerHorizon[0];
}

bool SoilRecord::ReadHorizonValues(std::string_view searched, std::string_view key,
                                   std::vector<double>& per_layer) const {
  const std::optional<std::string_view> value = AssignedValue(searched, key, true);
  if (!value) return false;
  // Resized here, so an array keeps its earlier size and contents when the key is absent and the
  // caller's fill applies.
  per_layer.assign(static_cast<std::size_t>(layerCount) + 1, 0.0);
  std::string_view rest = *value;
  double number = 0;
  bool ended = false;
  int l = 1;
  for (int h = 1; h <= horizonCount; ++h) {
    // Once the list is used up (blanks and line ends at its end included) its last number
    // holds for the remaining horizons; a text that is not a number reads as 0.
    if (!ended) {
      number = ScanNumber(rest).value_or(0.0);
      // Once only blanks remain, the number just read is reused for all later horizons. With
      // layers "2 3" and "ksat = 5;", all five layers get 5. Numbers beyond horizonCount are never
      // read.
      ended = rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
    }
    for (int k = 0; k < layersPerHorizon[static_cast<std::size_t>(h)]; ++k)
      per_layer[static_cast<std::size_t>(l++)] = number;
  }
  // Keeps the rule that entry 0 copies layer 1. ReadHorizonLayers guarantees at least one layer in
  // a block.
  if (layerCount >= 1) per_layer[0] = per_layer[1];
  return true;
}

void SoilRecord::ReadGrainSizeDist(DiagnosticsLog& log, std::string_view searched) {
  if (!AssignedValue(searched, "GrainSizeDist")) return;
  std::vector<double> fractions(8, 0.0);
  // Reads up to exactly seven numbers. Text after the seventh is not checked.
  std::string_view rest = *AssignedValue(searched, "GrainSizeDist");
  for (std::size_t k = 1; k <= 7; ++k) {
    const std::optional<double> value = ScanNumber(rest);
    if (!value)
      throw BlockReadFailure{"parameter \"GrainSizeDist\" holds " + std::to_string(k - 1) + " numbers, 7 expected"};
    fractions[k] = *value;
  }
  // Logs the specific message with the code and body, then throws an empty failure, so ParseBlock
  // adds only its generic fatal error.
  const auto refuse = [&](const char* text) {
    log << "FATAL: Grainsize distribution: " << text << GetCode() << "\n" << std::string(searched) << "[end-entry]";
    throw BlockReadFailure{};
  };
  if (fractions[1] <= 0) refuse("fraction of sand must be > 0 \nsoil type: ");
  double sum = 0;
  for (std::size_t k = 1; k <= 7; ++k) {
    if (fractions[k] < 0) refuse("all grain size fractions must be >= 0 (sand must be >0)\nsoil type: ");
    sum += fractions[k];
  }
  // The tolerance allows rounding, e.g. 0.33 + 0.33 + 0.34 passes; a sum of 0.999 fails.
  if (std::fabs(sum - 1.0) > 0.0001) {
    refuse("sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: ");
  }
  sand = fractions[1];
  silt = fractions[2];
  clay = fractions[3];
  stones1 = fractions[4];
  stones2 = fractions[5];
  stones3 = fractions[6];
  stones4 = fractions[7];
}

void SoilRecord::AllocateLayerArrays() {
  const std::size_t n = static_cast<std::size_t>(layerCount) + 1;
  for (std::vector<double>* values : {&ksat, &thickness, &theta_sat, &theta_res, &Par_n, &Par_m, &alpha, &Par_tau,
                                      &k_recession, &DryHeatCapacity, &DryDensity, &DryThermalConduct}) {
    // assign resets every entry to 0, so values from an earlier parse of the same record do not
    // survive.
    values->assign(n, 0.0);
  }
}

void SoilRecord::BuildLayerTables() {
  conductivityTableSize = kSuctionStepCount;
  retentionTableSize = kSuctionStepCount;
  // Cleared so that BuildHydraulicTables allocates the tables afresh for the current layerCount.
  thetaTable = {};
  for (int l = 0; l <= layerCount; ++l) BuildHydraulicTables(l);
  // The freezing tables are only sized here, freezingSteps+1 entries per layer;
  // BuildFreezingTables fills them.
  liquidFractionTable = LayerTables(layerCount, freezingSteps + 1);
  liquidFractionSlopeTable = LayerTables(layerCount, freezingSteps + 1);
  freezingShiftTable = LayerTables(layerCount, freezingSteps + 1);
}

void SoilRecord::ReduceConductivityWithDepth() {
  // z: depth (m) of the layer's centre below the soil surface; d: below the top of its
  // horizon. Layers whose centre lies deeper than MaxInterflowDepth keep their ksat.
  double z = 0;
  int l = 1;
  for (int h = 1; h <= horizonCount; ++h) {
    double d = 0;
    for (int k = 0; k < layersPerHorizon[static_cast<std::size_t>(h)]; ++k, ++l) {
      // The distance between the centres of layers l−1 and l. For layer 1 it is the depth of its
      // own centre.
      const double step = l == 1 ? thickness[1] / 2 : (thickness[l - 1] + thickness[l]) / 2;
      // Depth below the top of the horizon, restarted at each horizon. With layers of 0.1 and 0.2
      // m in horizon 1 and 0.3 m in horizon 2, d is 0.05, 0.2, 0.15 while z is 0.05, 0.2, 0.45.
      d = k == 0 ? thickness[l] / 2 : d + step;
      z += step;
      // z still grows for skipped layers, so once one layer lies too deep, every layer below it
      // does too.
      if (z > MaxInterflowDepth) continue;
      ksat[l] *= std::pow(k_recession[l], d);
    }
  }
}

// --- one-line entries ----------------------------------------------------------------------

void SoilRecord::ParseOneLineEntry(DiagnosticsLog& log, std::string_view line) {
  const auto fail = [&]() {
    // Every read error of a one-line entry ends in this single fatal error with kSoilTableError.
    // Specific causes are logged just before it.
    fatal(log, kSoilTableError, "soil table code ", GetCode(), ": some values could not be read\n", std::string(line));
  };
  const std::vector<std::string_view> tokens = SplitTokens(line, " \t\r\n");
  const auto integer = [&](std::size_t k) {
    // A missing token (index past the end) fails like a malformed one.
    const std::optional<int> value = k < tokens.size() ? WholeInteger(tokens[k]) : std::nullopt;
    if (!value) fail();
    return *value;
  };
  const auto number = [&](std::size_t k) {
    const std::optional<double> value = k < tokens.size() ? WholeNumber(tokens[k]) : std::nullopt;
    if (!value) fail();
    return *value;
  };
  SetCode(integer(0));
  if (tokens.size() < 2) fail();
  if (tokens[1].size() > kMaxEntryNameLength) {
    log << "FATAL: the name of soil type " << GetCode() << " is longer than " << static_cast<int>(kMaxEntryNameLength)
        << " characters"
        << "[end-entry]";
    fail();
  }
  SetName(std::string(tokens[1]));
  FCap = number(2);
  mSB = number(3);
  ksat_topmodel = number(4);
  suction = number(5);
  method = integer(6);
  if (method != 1) {
    log << "FATAL: error reading soil parameters for soil type " << GetCode()
        << ": only old method 1 (van-Genuchten Parameter) is supported in Tolvo newer than 6.4.\n"
        << "Use the new soil type table format instead."
        << "[end-entry]";
    fail();
  }
  const double saturated = number(7);
  const double residual = number(8);
  const double vg_alpha = number(9);
  const double vg_n = number(10);
  // Read before the method and layer checks below, but only used once they pass.
  layerCount = integer(11);
  const double u = number(12);
  maxratio = number(13);
  kReduction = number(14);
  storageRange = (mSB - FCap) * 0.01;
  // At least two layers, because layer 1 is the fixed top layer and layer 2 the rest of the first
  // thickness u.
  if (layerCount < 2 || layerCount > kMaxSoilLayers) {
    log << "FATAL: soil type " << GetCode() << ": a one-line entry needs 2 to " << kMaxSoilLayers << " layers (here "
        << layerCount << ")"
        << "[end-entry]";
    fail();
  }
  // u must be at least 0.1, twice the 0.05 m top layer, so layer 2 (u − 0.05) is at least as thick
  // as layer 1.
  if (u < 0.1) {
    log << "FATAL: \nerror soil type " << GetCode() << ":\nthickness of single layers (here " << u
        << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << kOneLineTopLayer
        << " m)"
        << "[end-entry]";
    fail();
  }

  horizonCount = 1;
  // Entry 0 holds the total, entry 1 the single horizon, as ReadHorizonLayers lays them out.
  layersPerHorizon = {layerCount, layerCount};
  AllocateLayerArrays();
  Fill(theta_sat, saturated);
  Fill(theta_res, residual);
  Fill(alpha, vg_alpha);
  Fill(Par_n, vg_n);
  if (const std::string fault = RetentionFault(GetCode(), layerCount, theta_sat, theta_res, Par_n); !fault.empty()) {
    log << "FATAL: " << fault << "[end-entry]";
    fail();
  }
  // Computed from vg_n directly; RetentionFault has already required vg_n > 1.
  Fill(Par_m, vg_n == 0 ? 0 : 1 - 1 / vg_n);
  Fill(Par_tau, 0.5);
  Fill(k_recession, 1);
  Fill(DryHeatCapacity, -1);
  Fill(DryDensity, -1);
  Fill(DryThermalConduct, -1);
  MaxInterflowDepth = 2;
  ThicknessScaling = 1;

  thickness[1] = kOneLineTopLayer;
  thickness[2] = u - kOneLineTopLayer;
  for (int l = 3; l <= layerCount; ++l) thickness[l] = u;
  thickness[0] = thickness[1];
  totalDepth = 0;
  for (int l = 1; l <= layerCount; ++l) totalDepth += thickness[l];

  // Layer 1's centre lies at 0.025 m, half the top layer.
  ksat[1] = ksat_topmodel * std::pow(kReduction, 0.025);
  ksat[2] = ksat_topmodel * std::pow(kReduction, u / 2);
  for (int l = 3; l <= layerCount; ++l) {
    // (l − 1.5)·u is the centre of layer l ≥ 3, because layers 1 and 2 fill the first u. Below 2 m
    // ksat stays at the previous layer's value: with u = 0.5, layer 6 (d = 2.25) copies layer 5 (d
    // = 1.75).
    const double d = (l - 1.5) * u;
    ksat[l] = d <= 2 ? ksat_topmodel * std::pow(kReduction, d) : ksat[l - 1];
  }
  ksat[0] = ksat[1];

  BuildLayerTables();
}

// --- the table -----------------------------------------------------------------------------

SoilTable ReadSoilTable(modelobject& reader) {
  DiagnosticsLog& log = reader.log();
  // The section is required, so reading stops if it is absent.
  reader.FindSection("[soil_table]", true);
  int count = 0;
  reader.ReadItem(count, "[soil_table]: number of soil types");
  if (count < 0) {
    fatal(log, kSoilTableError, "[soil_table]: the number of soil types must not be negative (here ", count, ")");
  }
  SoilTable table;
  // Each soil type is appended as it is read, so a count that the control file does not
  // hold never asks for memory.
  table.emplace_back(count);

  ControlFileStream& file = reader.control_file();
  for (int j = 1; j <= count; ++j) {
    const std::optional<std::string> line = ReadControlLine(file);
    if (!line) {
      fatal(log, kSoilTableError, "[soil_table]: the control file ends before soil type ", j, " of ", count);
    }
    // The code j is only provisional. Both parsers set the code read from the entry.
    SoilRecord& record = table.emplace_back(j);
    // A line that names the method or opens a brace starts a parameter block that may span several
    // lines. Any other line is a one-line entry.
    const bool block = line->find("MultipleHorizons") != std::string::npos ||
                       line->find("method") != std::string::npos || line->find('{') != std::string::npos;
    if (block) {
      const std::optional<std::string> text = CollectBlockText(file, *line);
      if (!text) {
        fatal(log, kTableEntryError, "Soil table code ", j,
              ": the control file ends inside the parameter block (no \"}\")\n", QuotedExcerpt(*line));
      }
      record.ParseBlock(log, *text);
    } else {
      record.ParseOneLineEntry(log, *line);
    }
    // Each type is compared with the one before it, so by induction all types of the table share
    // one layer count.
    if (j >= 2) {
      const SoilRecord& previous = table[static_cast<std::size_t>(j - 1)];
      if (record.layerCount != previous.layerCount) {
        fatal(log, kSoilTableError, "the numbers of soil layers has to be equal for all soil types\n(here: soil type ",
              record.GetCode(), ": ", record.layerCount, " layers, but soil type ", previous.GetCode(), ": ",
              previous.layerCount, " layers)\n\n");
      }
    }
  }
  // The table holds count + 1 entries: the header and one record per soil type.
  return table;
}

}  // namespace tolvo
