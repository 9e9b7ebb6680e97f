/*
 * Builds the land-use table from the control file's [landuse_table] section. ReadLanduseTable
 * reads the announced entry count, then reads each entry either from one line or from a
 * brace-delimited block, and finally chooses table-wide balance days. Slot 0 of the records holds
 * a record coded with the entry count, which later also carries the chosen reset and write days.
 * The entries are appended after it, so their indices run from 1.
 */
#include "tables/landuse_table.h"

#include <string>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "tables/parameter_block.h"

namespace tolvo {

// Slot 0 is coded n, and the entries are coded 1..n.
LanduseTable::LanduseTable(int n) {
  records_.reserve(static_cast<std::size_t>(n) + 1);
  records_.emplace_back(n);
  for (int j = 1; j <= n; ++j) records_.emplace_back(j);
}

// Only slot 0 exists at first; ReadLanduseTable adds each entry through AppendEntry as it is read.
LanduseTable LanduseTable::Announced(int n) {
  LanduseTable table(0);
  table.records_[0] = LanduseRecord(n);
  return table;
}

// For each day, the first entry with a value of 1 or more wins. For example, reset days -1, 120,
// 90 give 120; if no entry gives one, the days are 1 and 365.
void LanduseTable::SetBalanceDays() {
  int reset = 1;
  int write = 365;
  for (const LanduseRecord& entry : entries()) {
    if (entry.GetJDVegetationResetForBalance() >= 1) {
      reset = entry.GetJDVegetationResetForBalance();
      break;
    }
  }
  for (const LanduseRecord& entry : entries()) {
    if (entry.GetJDVegetationWriteForBalance() >= 1) {
      write = entry.GetJDVegetationWriteForBalance();
      break;
    }
  }
  records_[0].SetJDVegetationResetForBalance(reset);
  records_[0].SetJDVegetationWriteForBalance(write);
}

namespace {

[[noreturn]] void TableFailure(DiagnosticsLog& log, const std::string& text) {
  fatal(log, kTableEntryError, "[landuse_table]: ", text);
}

// The method word itself only has to be non-empty. The line must also contain "method" and "{".
bool BeginsBlock(std::string_view line, std::string_view method_word) {
  return !method_word.empty() && line.find("method") != std::string_view::npos &&
         line.find('{') != std::string_view::npos;
}

}  // namespace

LanduseTable ReadLanduseTable(modelobject& reader) {
  DiagnosticsLog& log = reader.log();
  reader.FindSection("[landuse_table]", true);
  int n = 0;
  reader.ReadItem(n, "number of landuse classes in [landuse_table] ");
  // A negative count is fatal; a count of 0 gives a table with only slot 0.
  if (n < 0) TableFailure(log, "the number of entries must not be negative, it is " + std::to_string(n));

  LanduseTable table = LanduseTable::Announced(n);
  ControlFileStream& file = reader.control_file();
  for (int j = 1; j <= n; ++j) {
    const std::optional<std::string> line = ReadControlLine(file);
    if (!line) {
      TableFailure(log, "the control file ends before entry " + std::to_string(j) + " of " + std::to_string(n));
    }
    LanduseRecord& record = table.AppendEntry();
    const std::optional<std::string_view> method_word = LanduseMethodWordIn(*line);
    // A line naming a method and opening a brace starts a block. Any other line is parsed as a
    // one-line entry.
    if (method_word && BeginsBlock(*line, *method_word)) {
      const std::optional<std::string> block = CollectBlockText(file, *line);
      if (!block) {
        TableFailure(log,
                     "the control file ends inside entry " + std::to_string(j) + " (no \"}\" after \"" + *line + "\")");
      }
      record.ParseBlock(log, *block, *method_word);
    } else {
      record.ParseLine(log, *line);
    }
  }
  // Runs after all entries are read, because it scans all of them.
  table.SetBalanceDays();
  return table;
}

}  // namespace tolvo
