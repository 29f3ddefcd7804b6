// Eye-contour analysis: finds the boundary region of an eye in a coarse grid and returns its
// vertical centre. Pure computation.
//
// The valid points (Z' != 0) are binned into a grid of 26 rows x (columns + 1) cells over
// their bounding box; the 4-connected regions of equal occupancy are labelled in row-major
// order of their first cell; the largest occupied region, joined by every other occupied
// region of at least a fifth of its size, is the contour. Each of its cells weighs d, the
// number of decades below 1 of its Z' (0 for Z' = 1, 2 for 0.05, 3 for 0.001); each grid
// row's centre is the d-weighted mean of the cells' Y, and the result is the mean of the
// row centres.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bertkit {

class ContourGrid {
 public:
  static constexpr int kFailed = 5;  // analysis status meaning "no centre"
  static constexpr int kOk = 0;
  static constexpr int kRows = 25;

  struct Cell {
    uint8_t visited = 0, occupied = 0;
    int label = 0;
    double x = 0, y = 0, z = 0;
    uint8_t link_next_row = 0, link_prev_row = 0, link_prev_column = 0, link_next_column = 0;
    int column = 0, row = 0;
  };

  // Runs the analysis over n points; `columns` is the grid's C (35 on board type 5816, 75 on
  // the others). On success stores the centre (mV) in *centre and returns kOk; returns
  // kFailed and leaves *centre untouched when there is no valid point, the box is too large,
  // no region is occupied, or no row of the contour carries weight.
  int Analyse(int columns, const double* x, const double* y, const double* z, std::size_t n,
              double* centre);
  // The same analysis over Z' = Z at the valid points of an eye scan (scan::valid_point)
  // and 0 elsewhere, without building Z'.
  int AnalyseValid(int columns, const double* x, const double* y, const double* z, std::size_t n,
                   double* centre);

  // Results of the last analysis, for inspection.
  int Columns() const { return columns_; }
  const std::vector<std::vector<Cell>>& Grid() const { return grid_; }
  const std::vector<std::vector<const Cell*>>& Groups() const { return groups_; }
  std::size_t Selected() const { return selected_; }
  const std::vector<const Cell*>& Contour() const { return contour_; }

  // Decades below 1 of a non-zero ratio: how often it is multiplied by 10 before its floor
  // reaches 1 (bounded, so a value that never gets there ends the count).
  static int Weight(double z);

 private:
  template <bool kValidOnly>
  int Run(int columns, const double* x, const double* y, const double* z, std::size_t n, double* centre);
  void Label();

  // Kept from one analysis to the next, so that an analysis of the same grid size
  // allocates nothing.
  std::vector<std::vector<const Cell*>> groups_;  // one cell list per region, by label
  std::vector<std::vector<Cell>> grid_;
  std::vector<const Cell*> contour_;
  std::vector<uint32_t> valid_;  // the indices of the valid points
  std::vector<Cell*> stack_;     // the labelling's cells to visit
  std::vector<std::vector<const Cell*>> spare_;  // emptied lists, with their storage
  std::size_t selected_ = 0;
  int columns_ = 0;
  int labels_ = 0;
  int pending_ = 0;
  uint8_t start_occupancy_ = 0;
};

}  // namespace bertkit
