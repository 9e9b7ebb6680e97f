// The second reading of the routing description: the routing objects, their channels and
// the network records.
#include <algorithm>
#include <string>

#include "framework/control_file_stream.h"
#include "framework/error_code.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_network.h"

namespace tolvo {
namespace {

bool HasKeyword(const std::string& line, std::string_view keyword) { return line.find(keyword) != std::string::npos; }

// A line without "TG" that holds any of the other keywords continues the current block. A "TG"
// line starts the next block even if it also holds other keywords.
bool BelongsToBlock(const std::string& line) {
  return !HasKeyword(line, "TG") && (HasKeyword(line, "SUMTRIB") || HasKeyword(line, "OL") || HasKeyword(line, "AL") ||
                                     HasKeyword(line, "ZL") || HasKeyword(line, "SP"));
}

}  // namespace

// Each line after a block's "TG" line must exist: reaching the end of the file inside the
// description is fatal, with the caller's message.
std::string abflussmodellklasse::NextDescriptionLine(const char* eof_message, bool& had_line_end) {
  std::optional<std::string> line = control_file().ReadLine(had_line_end);
  if (!line) {
    log() << eof_message << "[end-entry]";
    RaiseError(kRoutingDescriptionError);
  }
  return *line;
}

void abflussmodellklasse::CheckBlockLine(const std::string& line, bool had_line_end) {
  // A line that ReadLine returned with no line end, or one longer than kMaxDescriptionLine
  // characters, is refused before it joins a block.
  if (!had_line_end || line.size() > kMaxDescriptionLine) {
    log() << "FATAL: string is too long (max. " << 1200 << " chars):\n" << line << "[end-entry]";
    RaiseError(kRoutingLineTooLong);
  }
}

void abflussmodellklasse::SkipToDescription() {
  FindSection("[" + section() + "]", true);
  // Skips the lines between the section header and the first "TG" line: seven fixed ones plus one
  // per gauge descriptor. With 2 descriptors, 9 lines are skipped; a negative count adds none.
  const int n_lines = 7 + std::max(routing_settings_.n_gauge_descriptors, 0);
  for (int i = 0; i < n_lines; ++i) {
    bool had_line_end = false;
    if (!control_file().ReadLine(had_line_end)) {
      log() << "FATAL: error searching the second time for routing descriptions\nthe first run was ok., but not "
               "the second"
            << "[end-entry]";
      RaiseError(kRoutingDescriptionError);
    }
  }
}

void abflussmodellklasse::BuildRoutingObjects() {
  SkipToDescription();
  bool had_line_end = false;
  // If this line holds no "TG", the loop below runs zero times, and no routing object is built.
  std::optional<std::string> first = control_file().ReadLine(had_line_end);
  if (!first) {
    log() << "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)"
          << "[end-entry]";
    RaiseError(kRoutingDescriptionError);
  }
  std::string current = *first;
  const SubbasinCodes codes{.code_index = subbasins_.code_index,
                            .n_subbasins = subbasins_.zone_count,
                            .largest_code = subbasins_.largest_code};
  // One counter serves all blocks, so routing_target_.tributaries lists the tributaries of the
  // whole description in reading order, from entry 1.
  int tributary_position = 0;
  // k numbers the blocks from 1 and becomes each block's object number. The line that ended the
  // previous block is tested here as the start of the next one.
  for (int k = 1; HasKeyword(current, "TG"); ++k) {
    log() << "reading routing description " << k << "[end-entry]";
    CheckBlockLine(current, had_line_end);
    std::string text = current;
    for (;;) {
      std::string line = NextDescriptionLine(
          "FATAL: unexpected end of control file reached reading routing descriptions", had_line_end);
      // The line that ends the block (and perhaps the description) is not interpreted.
      if (!BelongsToBlock(line)) {
        current = std::move(line);
        break;
      }
      CheckBlockLine(line, had_line_end);
      // Lines are appended as returned, with no separator added here. ReadBlock searches keywords
      // and "=" signs across the joined text.
      text += line;
    }
    // The length is checked on the complete block, before any entry is read.
    if (text.size() > kMaxBlockText) {
      log() << "FATAL: routing description " << k << " holds " << text.size() << " characters (max. " << kMaxBlockText
            << " chars)"
            << "[end-entry]";
      RaiseError(kRoutingLineTooLong);
    }
    // counts_.zl, the "ZL" count of the first reading, bounds the inflow codes of every block.
    const BlockEntries entries = ReadBlock(text, k, codes, counts_.zl, log());
    // A block of no entry routes nothing: most often its lines were lost or misspelt, and
    // the discharge of the sub-basin's tributaries then never reaches it.
    const BlockCounts& n = entries.counts;
    if (n.ol + n.sumtrib + n.zl + n.al + n.sp == 0) {
      log() << "WARNING: routing description " << k << " (TG " << entries.own_code << ") in " << control_file_name()
            << " holds no entry (OL, SUMTRIB, ZL, AL or SP): sub-basin " << entries.own_code
            << " routes no channel, inflow, abstraction or reservoir"
            << "[end-entry]";
    }
    // Blocks are built in reading order; the cycle and order checks below need every block's
    // targets, so they come after the loop.
    BuildRoutingObject(k, text, entries, codes, tributary_position);
  }
  RefuseRoutingCycles();
  WarnAboutRoutingOrder();
}

void abflussmodellklasse::BuildRoutingObject(int k, const std::string& text, const BlockEntries& entries,
                                             const SubbasinCodes& codes, int& tributary_position) {
  const int own = codes.Index(entries.own_code);
  const std::string where = "FATAL: routing description " + std::to_string(k) + ", entry ";
  // A sub-basin takes at most one routing description; a second "TG" with the same code is fatal.
  if (routing_target_.object_number[static_cast<std::size_t>(own)] != 0) {
    log() << where << "TG " << entries.own_code << ": sub-basin " << entries.own_code
          << " already has routing description " << routing_target_.object_number[static_cast<std::size_t>(own)]
          << "[end-entry]";
    RaiseError(kRoutingEntryError);
  }
  const GridGeometry& g = geometry();
  RoutingObjectSetup setup{.control_file = control_file_name(),
                           .n_subbasins = subbasins_.zone_count,
                           .dt_min = TimeStep,
                           .area_km2 = entries.area_km2,
                           .scale_factor = entries.scale_factor,
                           .counts = entries.counts,
                           .own_code = entries.own_code,
                           .abfrel = &abfrel_,
                           .code_index = subbasins_.code_index,
                           .n_tracers = n_tracers_,
                           .tracers = tracers_,
                           .grids = grids(),
                           .zones = subbasins_.zones,
                           .column_ranges = subbasins_.column_ranges,
                           .largest_code = subbasins_.largest_code,
                           .geometry = g,
                           .strip = strip(),
                           .lake_model = lake_flow_control_,
                           .lake_cells = &lake_cells_.store(),
                           .readgrids = readgrids_,
                           .input_directory = input_directory(),
                           .output_directory = output_directory()};
  routing_objects_.push_back(std::make_unique<routingclass>(log(), setup));
  routingclass& object = *routing_objects_.back();
  // The number is recorded only once the object exists, so object_number names the block that
  // built the object.
  routing_target_.object_number[static_cast<std::size_t>(own)] = k;

  // A sub-basin drains into one place only.
  const auto add_tributary = [&](int code, const std::string& entry) {
    const int index = codes.Index(code);
    const int earlier = routing_target_.target[static_cast<std::size_t>(index)];
    // Routing the same sub-basin a second time, from this block or an earlier one, is refused; the
    // message names the sub-basin it already flows into.
    if (earlier != 0) {
      log() << where << entry << ": sub-basin " << code << " already flows into sub-basin "
            << subbasins_.zones[static_cast<std::size_t>(earlier)].zonenwert << "[end-entry]";
      RaiseError(kRoutingEntryError);
    }
    // The pre-increment puts the first tributary of the description in entry 1; entry 0 stays
    // unused.
    routing_target_.tributaries[static_cast<std::size_t>(++tributary_position)] = index;
    routing_target_.target[static_cast<std::size_t>(index)] = own;
  };

  const ModelDate& start = settings().start_date;
  // m repeats ReadBlock's channel numbering: the "OL", "SUMTRIB" and "ZL" channels in the order of
  // entries.channels, then each "AL" and each "SP" continuing the count.
  int m = 0;
  for (const ChannelEntry& channel : entries.channels) {
    ++m;
    switch (channel.kind) {
      case ChannelKind::kTributary:
        add_tributary(channel.source_code, "OL " + std::to_string(channel.source_code));
        break;
      case ChannelKind::kGroup:
        add_tributary(channel.source_code, "SUMTRIB " + std::to_string(channel.source_code));
        // Every member of a group becomes a tributary of this sub-basin. Its error messages are
        // named by the group's first code.
        for (int code : channel.code_list) add_tributary(code, "SUMTRIB " + std::to_string(channel.source_code));
        break;
      case ChannelKind::kInflow: object.SetInflow(m, channel.inflow, start); break;
    }
    // Every channel, inflows included, is initialised. The last argument is false only for an
    // inflow channel.
    object.InitChannel(m, channel.source_code, channel.code_list, routing_settings_.n_sub_intervals,
                       ObservedSubstitution, channel.values, routing_settings_.table_range,
                       channel.kind != ChannelKind::kInflow);
  }
  for (std::size_t at : entries.abstraction_at) {
    // An abstraction entry is given only its start offset in the block text.
    object.SetAblaufModus(++m, text, at, routing_settings_.n_sub_intervals, start);
  }
  // The values of an entry end where the next entry of the block begins.
  std::vector<std::size_t> starts = entries.abstraction_at;
  starts.insert(starts.end(), entries.reservoir_at.begin(), entries.reservoir_at.end());
  // With "AL" at 40 and "SP" at 100 and 160, the starts are {40, 100, 160}: the reservoir at 100
  // reads up to 160, and the one at 160 reads to the end of the text.
  std::sort(starts.begin(), starts.end());
  for (std::size_t at : entries.reservoir_at) {
    // upper_bound finds the first start strictly after this reservoir's own offset.
    const auto next = std::upper_bound(starts.begin(), starts.end(), at);
    object.SetSpeicherParams(++m, text, at, next == starts.end() ? text.size() : *next,
                             routing_settings_.n_sub_intervals);
  }
  object.SetSubIntervalCount(routing_settings_.n_sub_intervals);
}

void abflussmodellklasse::RefuseRoutingCycles() {
  const int n = subbasins_.zone_count;
  const auto code_of = [&](int index) {
    return static_cast<long long>(subbasins_.zones[static_cast<std::size_t>(index)].zonenwert);
  };
  for (int i = 1; i <= n; ++i) {
    // Every sub-basin drains into one place only: a chain of more than n steps returns to
    // a sub-basin it has passed; the chain from i is a circle when it returns to i.
    int at = routing_target_.target[static_cast<std::size_t>(i)];
    // At most n steps are taken. A chain that runs into a circle not through i would otherwise
    // loop; it stops without returning to i and is left to a member of that circle.
    for (int step = 0; at != 0 && at != i && step < n; ++step) {
      at = routing_target_.target[static_cast<std::size_t>(at)];
    }
    if (at != i) continue;
    // With target[2] = 3 and target[3] = 2, the chain from i = 2 goes to 3 and back to 2. For
    // codes 20 and 30, the log reads "20 -> 30 -> 20".
    std::string circle = std::to_string(code_of(i));
    for (at = routing_target_.target[static_cast<std::size_t>(i)]; at != i;
         at = routing_target_.target[static_cast<std::size_t>(at)]) {
      circle += " -> " + std::to_string(code_of(at));
    }
    log() << "FATAL: the routing description routes in a circle: sub-basin " << circle << " -> " << code_of(i)
          << "; the outflow of a sub-basin cannot flow back into it"
          << "[end-entry]";
    RaiseError(kRoutingCycle);
  }
}

void abflussmodellklasse::WarnAboutRoutingOrder() {
  const int n = subbasins_.zone_count;
  for (int i = 1; i <= n; ++i) {
    const int into = routing_target_.target[static_cast<std::size_t>(i)];
    if (into == 0) continue;
    const int receiving = routing_target_.object_number[static_cast<std::size_t>(into)];
    const int own = routing_target_.object_number[static_cast<std::size_t>(i)];
    // A sub-basin without a routing object has object number 0, which never exceeds receiving, so
    // only routed tributaries are compared. receiving is the block that listed i, never 0.
    if (own > receiving) {
      log() << "WARNING: routing description " << receiving << " (TG "
            << subbasins_.zones[static_cast<std::size_t>(into)].zonenwert << ") comes before routing description "
            << own << " (TG " << subbasins_.zones[static_cast<std::size_t>(i)].zonenwert
            << ") of its tributary: it takes the tributary's unrouted runoff of the step"
            << "[end-entry]";
    }
  }
}

}  // namespace tolvo
