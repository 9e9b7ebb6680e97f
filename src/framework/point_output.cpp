/*
 * Reads the [special_output] section of the control file into one SpecialOutputFile per file
 * block, then passes each step's collection, grid scaling and flushing on to all of them. The
 * section is read only when the module is switched on, and DeleteModule writes the rows still
 * buffered before it drops the files.
 */
#include "framework/point_output.h"

#include <exception>
#include <optional>
#include <string>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_table.h"
#include "framework/point_output_text.h"

namespace tolvo {

SpecialOutputClass::SpecialOutputClass(DiagnosticsLog& log, StatisticsRegistry& /*registry*/,
                                       const ModelSettings& settings, int sub_steps)
    : teilmodellklasse(log, "special_output", settings, 1, false), soil_sub_steps_(sub_steps) {
  // With the module off, the constructor returns before it reads the section or closes the control
  // file.
  if (ModuleSwitch == 0) return;
  try {
    log << "file "
        << "teilmod"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    ReadFileBlocks();
  } catch (const ErrorCode&) {
    throw;
  } catch (const std::exception& error) {
    fatal(log, kPointOutputError, "Error in section [special_output]: ", error.what());
  }
  CloseControlFile();
}

void SpecialOutputClass::ReadFileBlocks() {
  bool had_line_end = false;
  std::optional<std::string> line = control_file().ReadLine(had_line_end);
  while (line && line->find_first_not_of(" \t\r") == std::string::npos) line = control_file().ReadLine(had_line_end);
  if (!line || GetKeyValue(*line, "numfiles", file_count_) != KeyStatus::kFound) {
    fatal(log(), kPointOutputError,
          "Error in section [special_output]: expected numfiles=<number of files>; after the time step, "
          "found: ",
          (line ? *line : std::string("(end of file)")));
  }
  const int regions_index = FindGrid("MPIRegions", false);
  // Without an MPIRegions grid the view stays empty, and the entities then own none of their
  // points.
  const ConstGridView regions = regions_index > 0 ? ConstGridView((*grids())[regions_index].values) : ConstGridView();
  for (int f = 1; f <= file_count_; ++f) {
    // The first line opens the block; its braces are not counted.
    std::optional<std::string> text = control_file().ReadLine(had_line_end);
    std::string block = text ? *text + "\n" : std::string();
    int depth = 1;
    // Each line counts at most one "{" and one "}", so a line with both leaves the depth as it
    // was; the block ends with the line that brings the depth back to 0.
    while (text && (depth > 0 || block.find('}') == std::string::npos)) {
      text = control_file().ReadLine(had_line_end);
      if (!text) break;
      if (text->find('{') != std::string::npos) ++depth;
      if (text->find('}') != std::string::npos) --depth;
      block += *text + "\n";
    }
    if (!text) {
      fatal(log(), kPointOutputError,
            "Error in section [special_output]: the control file ends inside the block of file ", f, " of ",
            file_count_);
    }
    files_.emplace_back(block, *this, regions, soil_sub_steps_);
  }
}

void SpecialOutputClass::CollectAll(const ModelDate& date, int in_substep, int substep) {
  for (SpecialOutputFile& file : files_) file.Collect(date, in_substep, substep);
}

void SpecialOutputClass::ScaleGrid(std::string_view identifier, double factor) {
  for (SpecialOutputFile& file : files_) file.ScaleGrid(identifier, factor);
}

void SpecialOutputClass::FlushAll() {
  for (SpecialOutputFile& file : files_) {
    // Flush reduces the rows over all processes, so this test must come out the same on each.
    if (file.rows_held() > 0) file.Flush();
  }
}

void SpecialOutputClass::DeleteModule() {
  FlushAll();
  files_.clear();
  teilmodellklasse::DeleteModule();
}

}  // namespace tolvo
