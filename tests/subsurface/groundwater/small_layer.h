#pragma once
// A small aquifer layer for the tests of the groundwater kernels and their components.

#include "framework/matrix.h"
#include "subsurface/groundwater/groundwater_kernels.h"

namespace tolvo::test {

// One layer of nrows x ncols cells of 10 m, 10 m thick, k 1e-4 m/s, S 0.1, top 50 m,
// head 40 m, every cell in zone 1.
struct SmallLayer {
  SmallLayer(int nrows, int ncols) : nrows(nrows), ncols(ncols) {
    for (Grid* g : {&zone, &h, &h_old, &h_prev, &iterate, &tx, &ty, &qx, &qy, &balance, &leakage, &top, &thickness, &kx,
                    &ky, &storage, &fixed_head, &fixed_flux, &kolmation}) {
      *g = Grid(1, nrows, ncols, nrows);
    }
    zone.fill(1);
    h.fill(40);
    h_old.fill(40);
    h_prev.fill(40);
    iterate.fill(40);
    top.fill(50);
    thickness.fill(10);
    kx.fill(1e-4);
    ky.fill(1e-4);
    storage.fill(0.1);
    fixed_head.fill(kNodata);
    fixed_flux.fill(kNodata);
    kolmation.fill(1e-6);
  }
  AquiferDomain domain(bool close_borders = false) {
    return {.zone = zone.view(), .cellsize = 10, .nrows = nrows, .ncols = ncols, .close_zone_borders = close_borders};
  }
  AquiferLayer layer() {
    return {.h = h.view(),
            .h_old = h_old.view(),
            .h_prev = h_prev.view(),
            .iterate = iterate.view(),
            .tx = tx.view(),
            .ty = ty.view(),
            .qx = qx.view(),
            .qy = qy.view(),
            .balance = balance.view(),
            .leakage = leakage.view(),
            .top = top.view(),
            .thickness = thickness.view(),
            .kx = kx.view(),
            .ky = ky.view(),
            .storage = storage.view(),
            .fixed_head = fixed_head.view(),
            .fixed_flux = fixed_flux.view(),
            .kolmation = kolmation.view(),
            .ns_heads = {},
            .ew_heads = {},
            .mixing_water = {}};
  }
  RowRange rows() const { return {1, nrows}; }

  int nrows, ncols;
  Grid zone, h, h_old, h_prev, iterate, tx, ty, qx, qy, balance, leakage, top, thickness, kx, ky, storage, fixed_head,
      fixed_flux, kolmation;
};

}  // namespace tolvo::test
