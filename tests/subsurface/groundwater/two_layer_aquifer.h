#pragma once
// Two aquifer layers of 3 × 4 cells for the tests of the tracer mixing.

#include <deque>
#include <vector>

#include "framework/matrix.h"
#include "subsurface/groundwater/groundwater_kernels.h"

namespace tolvo::test {

// Two confined layers of 3 × 4 cells of one zone for the mixing tests: heads falling east
// and south in the top layer and rising east in the lower one, closed borders, 30 m and
// 20 m thick. The lower layer's x transmissivity, the storage coefficients and the top
// layer's leakage are the case's. The grids stay where they are while more are added.
struct TwoLayerAquifer {
  static constexpr int kRows = 3, kCols = 4;
  using CellValue = double (*)(int, int);
  std::deque<Grid> grids;
  AquiferDomain domain;
  std::vector<AquiferLayer> layers = std::vector<AquiferLayer>(3);

  template <typename Value>
  Grid& make(Value value) {
    Grid& g = grids.emplace_back(1, kRows, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) g(r, c) = value(r, c);
    }
    return g;
  }

  TwoLayerAquifer(double lower_tx, double top_storage, double lower_storage, CellValue top_leakage) {
    domain = {.zone = make([](int, int) { return 1.0; }).view(), .cellsize = 100, .nrows = kRows, .ncols = kCols};
    for (int n = 1; n <= 2; ++n) {
      AquiferLayer& l = layers[static_cast<std::size_t>(n)];
      Grid& h = make([n](int r, int c) { return n == 1 ? 60 - 0.5 * c - 0.3 * r : 40 + 0.4 * c; });
      l.h = h.view();
      l.h_old = h.view();
      l.tx = make([n, lower_tx](int, int) { return n == 1 ? 1e-2 : lower_tx; }).view();
      l.ty = make([](int, int) { return 2e-2; }).view();
      l.qx = make([](int, int c) { return c < kCols ? 0.0 : kNodata; }).view();
      l.qy = make([](int r, int) { return r < kRows ? 0.0 : kNodata; }).view();
      l.top = make([n](int, int) { return n == 1 ? 80.0 : 45.0; }).view();
      l.thickness = make([n](int, int) { return n == 1 ? 30.0 : 20.0; }).view();
      l.storage = make([=](int, int) { return n == 1 ? top_storage : lower_storage; }).view();
      l.leakage = make([n, top_leakage](int r, int c) { return n == 1 ? top_leakage(r, c) : 0.0; }).view();
    }
  }
};

}  // namespace tolvo::test
