/*
 * Finds section headers of a control file that the model does not read, and suggests the closest
 * known name for each. SectionHeaders collects the bracketed first token of each line.
 * WarnUnknownSections drops the headers the run sought, the fixed names and the numbered rule
 * headers. For each header that is left, NearestName picks the closest of the sought and fixed
 * names by an edit distance that ignores case.
 */
#include "framework/control_file_sections.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <numeric>

#include "framework/control_file_stream.h"

namespace tolvo {

namespace {

// The sections the model reads under a fixed name, whether or not this run looks for them
// (a switched-off sub-model skips its sub-sections). Sections named after the run's own
// objects (meteorological inputs, routing objects) are known by the search itself.
constexpr std::array<std::string_view, 40> kFixedSections{
    "[ExternalCoupling]",   "[LayeredSnowModel]",      "[LayeredSnowProperties]",
    "[RegionalSuperposition]", "[SiltingUpModel]",     "[SpinUp]",
    "[SurfaceRoutingModel]", "[coordinates]",          "[elevation_model]",
    "[evapotranspiration]", "[groundwater_flow]",      "[groundwater_tuning]",
    "[heat_transfer]",      "[ice_firn]",              "[interception_model]",
    "[irrigation]",         "[irrigation_table]",      "[lake_model]",
    "[landuse_table]",      "[meteo_data_count]",      "[meteo_names]",
    "[model_time]",         "[multilayer_landuse]",    "[output_interval]",
    "[output_list]",        "[permafrost]",            "[precipitation_correction]",
    "[radiation_correction]", "[region_transition_distance]", "[routing_model]",
    "[snow_model]",         "[soil_surface_groundwater_substeps]", "[soil_table]",
    "[special_output]",     "[standard_grids]",        "[substance_transport]",
    "[unsatzon_model]",     "[unsatzon_tuning]",       "[variable_grids]",
    "[zone_grid]"};

// Rule tables of reservoirs and abstractions: "[abstraction_rule_reservoir_<code>]".
constexpr std::array<std::string_view, 2> kNumberedSections{"[abstraction_rule_reservoir_",
                                                            "[abstraction_rule_abstraction_"};

bool IsFixed(std::string_view header) {
  if (std::find(kFixedSections.begin(), kFixedSections.end(), header) != kFixedSections.end()) return true;
  return std::any_of(kNumberedSections.begin(), kNumberedSections.end(), [&](std::string_view prefix) {
    // At least one character must sit between the prefix and the last character, and all of them
    // must be digits. "[abstraction_rule_reservoir_12]" passes, while
    // "[abstraction_rule_reservoir_]" and "[abstraction_rule_reservoir_1a]" fail.
    return header.starts_with(prefix) && header.size() > prefix.size() + 1 &&
           std::all_of(header.begin() + static_cast<std::ptrdiff_t>(prefix.size()), header.end() - 1,
                       [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; });
  });
}

// The distance is computed with two rows: previous holds the distances from the first i−1 letters
// of a to every prefix of b. For example, "[LayerdSnowModel]" and "[LayeredSnowModel]" are at
// distance 1.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const auto lower = [](char ch) { return std::tolower(static_cast<unsigned char>(ch)); };
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // A letter pair costs nothing when the letters match without case, so "[Lake_Model]" and
      // "[lake_model]" are at distance 0.
      const std::size_t change = previous[j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      current[j] = std::min({change, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  // After the final swap, previous holds the last row. With an empty a the loop never runs and the
  // result is b.size().
  return previous[b.size()];
}

}  // namespace

std::vector<std::string> SectionHeaders(const std::string& path) {
  std::vector<std::string> headers;
  ControlFileStream file(path);
  // A file that cannot be opened yields no headers, so nothing is warned.
  if (!file.is_open()) return headers;
  while (std::optional<std::string> token = file.ReadToken()) {
    file.SkipLine();
    // SkipLine limits the check to the first token of each line, and the size test excludes "[]".
    if (token->size() > 2 && token->front() == '[' && token->back() == ']') headers.push_back(*token);
  }
  return headers;
}

std::string NearestName(std::string_view name, const std::set<std::string, std::less<>>& candidates) {
  std::string nearest;
  std::size_t best = std::string::npos;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(name, candidate);
    // The strict comparison keeps the first candidate in sorted order on a tie. With no
    // candidates, best stays npos and "" is returned.
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

void WarnUnknownSections(DiagnosticsLog& log, const std::string& path,
                         const std::set<std::string, std::less<>>& sought) {
  std::set<std::string, std::less<>> known(sought.begin(), sought.end());
  // Numbered rule headers are accepted but are never offered as suggestions, because only these
  // fixed names are added.
  known.insert(kFixedSections.begin(), kFixedSections.end());
  for (const std::string& header : SectionHeaders(path)) {
    if (sought.contains(header) || IsFixed(header)) continue;
    log << "WARNING: section " << header << " of the control file " << path
        << " is read by no part of the model: its values are not used. The nearest section name the model knows is "
        << NearestName(header, known) << "[end-entry]";
  }
}

}  // namespace tolvo
