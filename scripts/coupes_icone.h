// The keypad's rows and columns fitted to whole pixels at the small sides, shared by the tray
// pixmaps and the symbolic icon: margin, border, hole and bar across; border and middle bar
// down (the height centres itself). At 16 to 24 a drawing is only ink or nothing, corners
// cut square by one pixel, so that nothing blurs the holes. From 32 up the corners are
// sampled and the rows beside the middle bar are pale, as on the 44-unit grid.
#pragma once

namespace pave {

struct Coupe {
  int cote, marge, bord, trou, barre, bord_haut, barre_milieu;
  bool fine;

  int x0() const { return marge; }
  int x1() const { return cote - marge; }
  int y0() const { return (cote - hauteur()) / 2; }
  int y1() const { return y0() + hauteur(); }
  int hauteur() const { return 2 * bord_haut + 2 * trou + barre_milieu; }
  int colonne(int i) const { return x0() + bord + i * (trou + barre); }  // a hole's first
  int rangee(int j) const { return y0() + bord_haut + j * (trou + barre_milieu); }
};

inline constexpr Coupe COUPES[] = {
    {16, 1, 2, 2, 2, 2, 2, false}, {22, 1, 2, 4, 2, 3, 2, false}, {24, 1, 3, 4, 2, 3, 2, false},
    {32, 3, 4, 4, 3, 4, 4, true},  {48, 5, 7, 6, 3, 7, 4, true},
};

}  // namespace pave
