#!/usr/bin/env python3
"""Writes web/icone.png: the keypad motif of the menu-bar icon, 180 x 180, 8-bit RGB, no alpha.

The motif is drawn on a 44-unit grid (a rounded keypad pierced by six holes, with a faint
row under the top holes and above the bottom ones) and scaled up with 4 x 4 supersampling.
Run once; the output is committed. Only the standard library is used.
"""
import os
import struct
import zlib

TAILLE = 180
GRILLE = 44
ECHANTILLONS = 4
FOND = (0xF2, 0xF0, 0xEA)
ENCRE = (0x23, 0x26, 0x2B)

PAVE = (4.0, 8.0, 40.0, 36.0)  # x0, y0, x1, y1 in grid units
RAYON = 4.0
COLONNES = ((10, 16), (19, 25), (28, 34))
TROUS = ((14, 20), (24, 30))
PALES = (20, 23)  # rows drawn at opacity 0x33 under the top holes and above the bottom ones


def dans_pave(x, y):
    x0, y0, x1, y1 = PAVE
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    cx = min(max(x, x0 + RAYON), x1 - RAYON)
    cy = min(max(y, y0 + RAYON), y1 - RAYON)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RAYON ** 2


def opacite(x, y):
    if not dans_pave(x, y):
        return 0.0
    for c0, c1 in COLONNES:
        if c0 <= x < c1:
            for r0, r1 in TROUS:
                if r0 <= y < r1:
                    return 0.0
            for r in PALES:
                if r <= y < r + 1:
                    return 0x33 / 0xFF
    return 1.0


def pixels():
    echelle = GRILLE / TAILLE
    lignes = []
    for py in range(TAILLE):
        ligne = bytearray([0])  # filter type: none
        for px in range(TAILLE):
            a = 0.0
            for sy in range(ECHANTILLONS):
                for sx in range(ECHANTILLONS):
                    x = (px + (sx + 0.5) / ECHANTILLONS) * echelle
                    y = (py + (sy + 0.5) / ECHANTILLONS) * echelle
                    a += opacite(x, y)
            a /= ECHANTILLONS * ECHANTILLONS
            ligne += bytes(round(f * (1 - a) + e * a) for f, e in zip(FOND, ENCRE))
        lignes.append(bytes(ligne))
    return b"".join(lignes)


def morceau(type_, donnees):
    return (struct.pack(">I", len(donnees)) + type_ + donnees
            + struct.pack(">I", zlib.crc32(type_ + donnees) & 0xFFFFFFFF))


def png():
    ihdr = struct.pack(">IIBBBBB", TAILLE, TAILLE, 8, 2, 0, 0, 0)  # 8-bit RGB, no interlace
    return (b"\x89PNG\r\n\x1a\n" + morceau(b"IHDR", ihdr)
            + morceau(b"IDAT", zlib.compress(pixels(), 9)) + morceau(b"IEND", b""))


if __name__ == "__main__":
    cible = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "icone.png")
    with open(cible, "wb") as f:
        f.write(png())
    print(f"{os.path.normpath(cible)}: {os.path.getsize(cible)} bytes")
