/*
 * Reads the groundwater flow and tuning sections of the control file into GroundwaterSettings, and
 * derives each layer's old-heads file name from its heads name. ReadGroundwaterSection reads its
 * items in a fixed order: solver, iteration limits and relaxation, layer count, control point, an
 * optional ponding flag line, then four outputs per layer. ReadGroundwaterTuning scans the tuning
 * lines for one key.
 */
#include "subsurface/groundwater/groundwater_settings.h"

#include "framework/error_code.h"
#include "framework/grid_file_format.h"
#include "subsurface/soil/tuning_section.h"

namespace tolvo {

std::string OldHeadsName(const std::string& heads_name) {
  // Only a dot of the file's own name counts: one in a folder name is no extension.
  const std::size_t slash = heads_name.rfind('/');
  const std::size_t dot = heads_name.rfind('.');
  // Example: "heads.asc" has its dot at index 5 and no slash, giving "heads" + "_old" + ".asc".
  // "gw.v2/heads" has its dot before the slash, so "_old" is appended.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return heads_name + "_old";
  return heads_name.substr(0, dot) + "_old" + heads_name.substr(dot);
}

namespace {

// Reads the name before the write code, so the two items must follow each other in that order.
LayerOutput ReadLayerOutput(modelobject& reader, const std::string& name_item, const std::string& code_item) {
  LayerOutput out;
  reader.ReadItem(out.name, name_item);
  reader.ReadItem(out.write_code, code_item);
  return out;
}

// Row and column 0 pass, because "0 0" marks no control point. The row is checked first, so with
// both out of range it is the row error that is raised.
void CheckControlPoint(modelobject& reader, const std::string& section, int row, int col) {
  const GridGeometry& g = reader.geometry();
  if (row < 0 || row > g.nrows) {
    reader.log() << "FATAL: in modul " << section << ":\n"
                 << "row index (" << row << ") for output-cell must be between " << 1 << " and " << g.nrows
                 << " (Input as row col) or 0 0 "
                 << "[end-entry]";
    RaiseError(kControlRowError);
  }
  if (col < 0 || col > g.ncols) {
    reader.log() << "FATAL: in modul " << section << ":\n"
                 << "column index (" << col << ") for output-cell must be between " << 1 << " and " << g.ncols
                 << " (Input as row col) "
                 << "[end-entry]";
    RaiseError(kControlColumnError);
  }
}

}  // namespace

void ReadGroundwaterSection(modelobject& reader, const std::string& section, GroundwaterSettings& s) {
  // The leading space lets each item key be built as "<item> in <section>".
  const std::string in = " " + section;
  reader.ReadItem(s.method_number, "method in" + in);
  s.method = s.method_number == 1   ? HeadSolver::kPointIteration
             : s.method_number == 2 ? HeadSolver::kRowImplicit
                                    : HeadSolver::kNone;
  reader.ReadItem(s.max_iterations, "maxiter in" + in);
  reader.ReadItem(s.max_error, "maxerror_allowed in" + in);
  reader.ReadItem(s.alpha, "alpha in" + in);
  reader.ReadItem(s.sor_parameter, "sor-parameter in" + in);
  // A relaxation parameter of 0 or below selects adaptive relaxation rather than a fixed value.
  s.adaptive_relaxation = s.sor_parameter <= 0;
  reader.ReadItem(s.grid_read_code, "grid read parameter in" + in);
  reader.ReadItem(s.n_layers, "number of layers in" + in);
  if (s.n_layers < 0) {
    reader.ControlFileValueError("[" + section + "]", "number of layers in" + in, s.n_layers,
                                 "0 or more aquifer layers");
  }
  reader.ReadItemPair(s.control_row, s.control_col, "control_row/column for control point fluxes in" + in);
  reader.ReadItem(s.control_file, "name of the control point file  ");
  // The output directory is prefixed before the range check, so the stored path is complete even
  // when the check then fails.
  s.control_file = PrefixPath(reader.output_directory(), s.control_file);
  CheckControlPoint(reader, section, s.control_row, s.control_col);

  // The optional flag line counts only when its first token is exactly 0 or 1; any other
  // line is the first heads name.
  const std::optional<std::string> flag = reader.control_file().PeekToken();
  s.pond_flag_given = flag && (*flag == "0" || *flag == "1");
  // Example: a line "1 ..." sets pond_flag_given and use_pond_flag to 1. A line "heads.asc" sets
  // neither and is left unread for the first layer.
  s.use_pond_flag = s.pond_flag_given && *flag == "1" ? 1 : 0;
  if (s.pond_flag_given) {
    reader.control_file().ReadToken();
    reader.control_file().SkipLine();
  }

  // Index 0 stays default so that layer n sits at index n; two layers give three entries.
  s.layers.assign(static_cast<std::size_t>(s.n_layers) + 1, AquiferLayerOutputs());
  for (int n = 1; n <= s.n_layers; ++n) {
    AquiferLayerOutputs& l = s.layers[static_cast<std::size_t>(n)];
    l.heads =
        ReadLayerOutput(reader, "name of grid with hydraulic heads in" + in, "Writegrid (hydraulic heads) in" + in);
    l.flow_x =
        ReadLayerOutput(reader, "name of grid with x-transmissivities in" + in, "Writegrid x-transmissivities in" + in);
    l.flow_y =
        ReadLayerOutput(reader, "name of grid with y-transmissivities in" + in, "Writegrid y-transmissivities in" + in);
    l.balance = ReadLayerOutput(reader, "name of grid with balances in" + in, "Writegrid balances in" + in);
    l.old_heads_name = OldHeadsName(l.heads.name);
  }
}

void ReadGroundwaterTuning(modelobject& reader, GroundwaterSettings& s) {
  ReadTuningLines(reader, [&](const std::string& line) {
    // Any line containing the key matches, and a later match overwrites an earlier one.
    if (line.find("frozenDepthScaling") != std::string::npos)
      s.frozen_depth_scaling = TuningValue(reader, line, "[groundwater_tuning]", "frozenDepthScaling");
  });
}

}  // namespace tolvo
