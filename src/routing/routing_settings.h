#pragma once
// The values of the section "[routing_model]" that follow its module switch and time
// step, in their order in the file: the range of the waterlevel-discharge tables and the
// number K of sub-intervals of a step, the routed-discharge table's file and code, the
// observed-discharge file with the gauge column of every sub-basin, and the number of
// steps before the goodness-of-fit sums start.

#include <string>
#include <vector>

#include "routing/wq_table.h"

namespace tolvo {

struct DischargeRoutingSettings {
  WQRange table_range;
  int n_sub_intervals = 0;      // K
  std::string statistics_file;  // completed with the output directory by the table
  int statistics_code = 0;
  std::string observed_file;
  int n_gauge_descriptors = 0;  // lines of gauge columns in the section
  // Per sub-basin index 0..n: the value column of its gauge in the observed-discharge
  // file (0: none; columns beyond the file's become 0 when it is opened).
  std::vector<int> gauge_columns;
  int rsquare_offset = 0;
};

}  // namespace tolvo
