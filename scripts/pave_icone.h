// The keypad motif of web/icone.png (scripts/icone.py) on its 44-unit grid, shared by the
// build-time drawings of the tray and desktop icons.
#pragma once

#include <cmath>

namespace pave {

constexpr int GRILLE = 44;
// The keypad covers columns 4 to 39 and rows 8 to 35; its corners are quarter circles.
constexpr double X0 = 4, Y0 = 8, X1 = 40, Y1 = 36, RAYON = 4;
constexpr int COLONNES[3][2] = {{10, 16}, {19, 25}, {28, 34}};  // holes, end excluded
constexpr int RANGEES[2][2] = {{14, 20}, {24, 30}};
constexpr int PALES[2] = {20, 23};  // the rows under the top holes and over the bottom ones
constexpr double OPACITE_PALE = 0x33 / 255.0;

inline bool dans_rectangle_arrondi(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
  const double cx = std::fmin(std::fmax(x, x0 + r), x1 - r);
  const double cy = std::fmin(std::fmax(y, y0 + r), y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

inline bool dans_pave(double x, double y) { return dans_rectangle_arrondi(x, y, X0, Y0, X1, Y1, RAYON); }

// Within the keypad's outline: 0 in a hole, the pale opacity on a pale row, 1 elsewhere.
inline double encre_interieure(double x, double y) {
  for (const auto& c : COLONNES) {
    if (x < c[0] || x >= c[1]) continue;
    for (const auto& r : RANGEES)
      if (y >= r[0] && y < r[1]) return 0;
    for (int p : PALES)
      if (y >= p && y < p + 1) return OPACITE_PALE;
  }
  return 1;
}

// The ink's opacity at a point of the grid.
inline double encre(double x, double y) { return dans_pave(x, y) ? encre_interieure(x, y) : 0; }

}  // namespace pave
