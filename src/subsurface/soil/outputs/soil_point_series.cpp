/*
 * Builds a point series sized so that one record's date and values fill about 2 MiB of buffer, at
 * least one record.
 */
#include "subsurface/soil/outputs/soil_point_series.h"

#include <algorithm>

namespace tolvo {
namespace {

constexpr long kBufferBytes = 2097152;
constexpr long kDateBytes = 32;

}  // namespace

// Each record takes width * 8 bytes of values plus 32 of date; e.g. width 10 gives 2097152 / 112 =
// 18724 records.
PointSeries::PointSeries(std::string file, int width)
    : file_(std::move(file)),
      capacity_(std::max(1L, kBufferBytes / (static_cast<long>(width) * 8 + kDateBytes))),
      width_(width) {}

}  // namespace tolvo
