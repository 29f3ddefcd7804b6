#include "measure/contour.h"

#include "measure/scan_decode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bertkit {
namespace {

// Cell index of a point: trunc(offset / size), clamped to the grid. A zero-width or
// zero-height box (all points on one X or one Y) puts every point into index 0.
int cell_index(double offset, double size, int last) {
  const double k = offset / size;
  if (!(k > 0)) return 0;
  if (k >= last) return last;
  return static_cast<int>(k);
}

}  // namespace

int ContourGrid::Weight(double z) {
  int d = 0;
  for (double v = z; std::floor(v) < 1.0 && d < 400; v *= 10.0) ++d;
  return d;
}

int ContourGrid::Analyse(int columns, const double* x, const double* y, const double* z,
                         std::size_t n, double* centre) {
  return Run<false>(columns, x, y, z, n, centre);
}

int ContourGrid::AnalyseValid(int columns, const double* x, const double* y, const double* z,
                              std::size_t n, double* centre) {
  return Run<true>(columns, x, y, z, n, centre);
}

template <bool kValidOnly>
int ContourGrid::Run(int columns, const double* x, const double* y, const double* z, std::size_t n,
                     double* centre) {
  // The lists of the last analysis go back to the spares with their storage.
  for (auto& g : groups_) {
    g.clear();
    spare_.push_back(std::move(g));
  }
  groups_.clear();
  contour_.clear();
  selected_ = 0;
  columns_ = columns;

  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = max_x;
  // The bounding box of the valid points (a NaN coordinate leaves it as it is, as fmin
  // and fmax would), and their indices for the binning.
  if (valid_.size() < n) valid_.resize(n);
  uint32_t* const index = valid_.data();
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (kValidOnly ? !scan::valid_point(z[i]) : z[i] == 0.0) continue;
    index[count++] = static_cast<uint32_t>(i);
    const double xi = x[i], yi = y[i];
    if (xi < min_x) min_x = xi;
    if (xi > max_x) max_x = xi;
    if (yi < min_y) min_y = yi;
    if (yi > max_y) max_y = yi;
  }
  if (count == 0) return kFailed;
  const double w = (max_x - min_x) / columns, h = (max_y - min_y) / kRows;
  if (w > 1e13 || h > 1e13) return kFailed;

  const std::size_t width = static_cast<std::size_t>(columns) + 1;
  grid_.resize(kRows + 1);
  for (auto& row : grid_) {
    row.resize(width);
    std::fill(row.begin(), row.end(), Cell{});
  }
  for (std::size_t k = 0; k < count; ++k) {
    const uint32_t i = index[k];
    const int r = cell_index(y[i] - min_y, h, kRows);
    const int c = cell_index(x[i] - min_x, w, columns);
    Cell& cell = grid_[r][c];
    cell.occupied = 1;
    cell.x = x[i], cell.y = y[i], cell.z = z[i];
  }
  for (int r = 0; r <= kRows; ++r)
    for (int c = 0; c <= columns; ++c) grid_[r][c].row = r, grid_[r][c].column = c;
  Label();

  // The largest occupied region, the first among equals.
  std::size_t best = 0, size = 0;
  bool any = false;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    if (!groups_[g].front()->occupied) continue;
    if (!any || groups_[g].size() > size) best = g, size = groups_[g].size(), any = true;
  }
  if (!any) return kFailed;
  selected_ = best;
  contour_.assign(groups_[best].begin(), groups_[best].end());
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    if (g == best || !groups_[g].front()->occupied) continue;
    if (groups_[g].size() >= size / 5) contour_.insert(contour_.end(), groups_[g].begin(), groups_[g].end());
  }

  // Row centres; a row whose cells all weigh 0 (Z' = 1 everywhere) has no centre and is
  // left out.
  double sum_dy[kRows + 1] = {}, sum_d[kRows + 1] = {};
  for (const Cell* cell : contour_) {
    const int d = Weight(cell->z);
    sum_dy[cell->row] += d * cell->y;
    sum_d[cell->row] += d;
  }
  double total = 0;
  int rows = 0;
  for (int r = 0; r <= kRows; ++r) {
    if (sum_d[r] == 0) continue;
    total += sum_dy[r] / sum_d[r];
    ++rows;
  }
  if (rows == 0) return kFailed;
  *centre = total / rows;
  return kOk;
}

// Regions of equal occupancy, 4-connected, labelled in row-major order of their first cell;
// each grows depth first through next column, previous column, next row, previous row.
void ContourGrid::Label() {
  labels_ = 0;
  pending_ = 0;
  start_occupancy_ = grid_[0][0].occupied;
  const int rows = kRows + 1, cols = columns_ + 1;
  // The links first: each pair of neighbours of equal occupancy, both ways. Which cells
  // form a region, and so the links, the labels (row-major order of a region's first
  // cell) and the lists, do not depend on the order in which a region is walked.
  for (int r = 0; r < rows; ++r) {
    Cell* row = grid_[r].data();
    Cell* below = r + 1 < rows ? grid_[r + 1].data() : nullptr;
    for (int c = 0; c < cols; ++c) {
      Cell& cell = row[c];
      if (c + 1 < cols && row[c + 1].occupied == cell.occupied)
        cell.link_next_column = row[c + 1].link_prev_column = 1;
      if (below != nullptr && below[c].occupied == cell.occupied)
        cell.link_next_row = below[c].link_prev_row = 1;
    }
  }
  std::vector<Cell*>& stack = stack_;
  for (int r0 = 0; r0 < rows; ++r0) {
    for (int c0 = 0; c0 < cols; ++c0) {
      Cell& first = grid_[r0][c0];
      if (first.visited) continue;
      const int label = labels_++;
      stack.assign(1, &first);
      first.visited = 1;
      while (!stack.empty()) {
        Cell* cell = stack.back();
        stack.pop_back();
        cell->label = label;
        const int r = cell->row, c = cell->column;
        auto visit = [&](Cell& next) {
          if (next.visited) return;
          next.visited = 1;
          stack.push_back(&next);
        };
        if (cell->link_prev_row) visit(grid_[r - 1][c]);
        if (cell->link_next_row) visit(grid_[r + 1][c]);
        if (cell->link_prev_column) visit(grid_[r][c - 1]);
        if (cell->link_next_column) visit(grid_[r][c + 1]);
      }
    }
  }
  // One cell list per region, each cell once, in row-major order.
  while (groups_.size() < static_cast<std::size_t>(labels_)) {
    if (spare_.empty()) {
      groups_.emplace_back();
    } else {
      groups_.push_back(std::move(spare_.back()));
      spare_.pop_back();
    }
  }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) groups_[grid_[r][c].label].push_back(&grid_[r][c]);
}

}  // namespace bertkit
