// A pixel oracle for the viewer: a picture whose every pixel names its own
// column and row, and, written out from the viewer's geometry rules, which
// picture pixel each client pixel must show. Nothing here asks the view how
// it converts: the view gives only its zoom, origin and client size, which
// are state, and its back buffer, which is checked.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/kopxutils_bitmap.h"

namespace pixoran::oracle {

// Columns and rows are named modulo 4096: blue and green carry their low
// bytes, red their high nibbles (column above row).
inline void Code(int32_t x, int32_t y, uint8_t* bgr) {
  bgr[0] = static_cast<uint8_t>(x & 255);
  bgr[1] = static_cast<uint8_t>(y & 255);
  bgr[2] = static_cast<uint8_t>((((x >> 8) & 15) << 4) | ((y >> 8) & 15));
}
inline void Decode(const uint8_t* bgr, int32_t& x, int32_t& y) {
  x = bgr[0] | ((bgr[2] >> 4) << 8);
  y = bgr[1] | ((bgr[2] & 15) << 8);
}

// A 24-bit picture coded with its coordinates, plus base on both.
inline void FillCoordinates(TPXBitmap& b, int32_t w, int32_t h, int32_t base = 0) {
  b.Allocate(w, h, pxBGR24);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int32_t x = 0; x < w; ++x) Code(x + base, y + base, r + 3 * x);
  }
}

inline int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// One axis of the view, from its zoom, the picture's extent, the client
// size and the origin (ViewX or ViewY), with the picture centred.
struct TAxis {
  double Zoom, F, Inv;  // zoom, zoom / 100, 100 / zoom (as the view keeps them)
  int64_t Extent, Client, Origin;
  int64_t Zoomed = 0;   // Round(extent x zoom / 100)
  int64_t Offset = 0;   // centring offset
  int64_t Snapped = 0;  // first zoomed pixel of the column under the origin
  int64_t Drawn = 0;    // client pixels from Offset showing the picture

  TAxis(double zoom, int64_t extent, int64_t client, int64_t origin)
      : Zoom(zoom), F(zoom / 100.0), Inv(100.0 / zoom), Extent(extent), Client(client), Origin(origin) {
    Zoomed = RoundEven(static_cast<double>(extent) * F);
    const int64_t displayed = std::min(client, Zoomed);
    Offset = displayed < client ? (client - displayed) / 2 : 0;
    Snapped = origin < 0 ? 0 : origin < Zoomed ? PixelOf(ColumnOf(origin)) : origin;
    // The visible rectangle: first column, image width, client width.
    if (Zoomed <= 0) return;
    const double ratio = static_cast<double>(extent) / static_cast<double>(Zoomed);
    const int64_t first = RoundEven(static_cast<double>(Snapped) * ratio);
    int64_t image = RoundEven(ratio * static_cast<double>(displayed));
    if (first + image > extent) --image;
    int64_t visible = displayed;
    if (zoom > 100.0) {
      visible = static_cast<int64_t>(std::floor(static_cast<double>(image) * F));
      if (visible < displayed && first + image < extent) visible = static_cast<int64_t>(std::floor(++image * F));
    }
    Drawn = std::clamp<int64_t>(std::min(visible, client - Offset), 0, std::max<int64_t>(visible, 0));
  }

  // The column a zoomed pixel shows: Trunc(j x 100 / zoom) above 100 %, the
  // smallest column landing on it at 100 % and below.
  int64_t ColumnOf(int64_t j) const {
    if (Zoom > 100.0) return static_cast<int64_t>(std::floor(static_cast<double>(j) * Inv));
    int64_t k = static_cast<int64_t>(std::floor(static_cast<double>(j) * Inv)) - 2;
    while (static_cast<int64_t>(std::floor(static_cast<double>(k) * F)) < j) ++k;
    while (static_cast<int64_t>(std::floor(static_cast<double>(k - 1) * F)) >= j) --k;
    return k;
  }
  // The first zoomed pixel of a column.
  int64_t PixelOf(int64_t c) const {
    if (Zoom <= 100.0) return static_cast<int64_t>(std::floor(static_cast<double>(c) * F));
    int64_t j = static_cast<int64_t>(std::floor(static_cast<double>(c) * F)) - 2;
    while (ColumnOf(j) < c) ++j;
    while (ColumnOf(j - 1) >= c) --j;
    return j;
  }
  int64_t ZoomedPixelAt(int64_t x) const { return Snapped + (x - Offset); }

  // The picture's column at client pixel x, -1 where the picture is not.
  int64_t PictureColumn(int64_t x) const {
    const int64_t d = x - Offset;
    if (d < 0 || d >= Drawn) return -1;
    return std::min(ColumnOf(Snapped + d), Extent - 1);
  }
  // The column of a layer placed at pos, size image pixels wide, at client
  // pixel x, -1 where it is not: it covers its Round zoomed size from the
  // first pixel of its first column. Shown at its bitmap's width (bsize 0 or
  // equal), each pixel shows the column the picture's tables give it; shown
  // at a width of its own, the bitmap's column under the pixel's left edge,
  // Trunc((j x 100 / zoom - pos) x bsize / size).
  int64_t LayerColumn(int64_t x, int64_t pos, int64_t size, int64_t bsize = 0) const {
    const int64_t j = ZoomedPixelAt(x), start = PixelOf(pos);
    if (j < start || j >= start + RoundEven(static_cast<double>(size) * F)) return -1;
    if (bsize != 0 && bsize != size) {
      const double at = (static_cast<double>(j) * Inv - static_cast<double>(pos)) * static_cast<double>(bsize) /
                        static_cast<double>(size);
      if (at < 0) return -1;
      const int64_t u = static_cast<int64_t>(at);
      return u < bsize ? u : -1;
    }
    // Over the picture the tables name at most its last column.
    const int64_t c = j >= 0 && j < Zoomed ? std::min(ColumnOf(j), Extent - 1) : ColumnOf(j);
    const int64_t u = c - pos;
    return u >= 0 && u < size ? u : -1;
  }
};

// How far from the named column a zoom filter may reach, given the layer
// columns one client pixel spans: its neighbour's colour at most when a
// column covers a pixel or more, else the columns the pixel spans and one.
inline double FilterReach(double columnsPerPixel) { return columnsPerPixel <= 1.0 ? 1.0 : columnsPerPixel + 1.0; }

// What a client pixel must show: a picture pixel of a layer, or background.
struct TExpect {
  int32_t Layer = -1;  // -1: background
  int32_t X = 0, Y = 0;
};

// A layer as the oracle sees it: its position and display size in image
// pixels, the base its coordinates were coded with, and its bitmap's size
// (0: the display size). Layers drawn like the picture (layers the same
// size) have no position.
struct TLayerPlace {
  int32_t PosX = 0, PosY = 0, W = 0, H = 0, Base = 0;
  int32_t BW = 0, BH = 0;
  int32_t BitmapW() const { return BW != 0 ? BW : W; }
  int32_t BitmapH() const { return BH != 0 ? BH : H; }
  bool OwnSize() const { return BitmapW() != W || BitmapH() != H; }
};

// Which layer pixel every client pixel must show, the upper layers over
// the lower.
struct TLayout {
  const std::vector<TLayerPlace>& Layers;
  std::vector<std::vector<int64_t>> Us, Vs;  // each layer's column at every client column, row at every row

  TLayout(const TAxis& ax, const TAxis& ay, bool sameSize, const std::vector<TLayerPlace>& layers, int32_t width,
          int32_t height)
      : Layers(layers), Us(layers.size()), Vs(layers.size()) {
    for (size_t i = 0; i < layers.size(); ++i) {
      const TLayerPlace& l = layers[i];
      for (int32_t x = 0; x < width; ++x)
        Us[i].push_back(sameSize ? ax.PictureColumn(x) : ax.LayerColumn(x, l.PosX, l.W, l.BitmapW()));
      for (int32_t y = 0; y < height; ++y)
        Vs[i].push_back(sameSize ? ay.PictureColumn(y) : ay.LayerColumn(y, l.PosY, l.H, l.BitmapH()));
    }
  }
  // The layer's pixel (without its base) in X, Y.
  TExpect At(int32_t x, int32_t y) const {
    for (size_t i = Layers.size(); i-- > 0;) {
      const int64_t u = Us[i][static_cast<size_t>(x)], v = Vs[i][static_cast<size_t>(y)];
      if (u >= 0 && v >= 0 && u < Layers[i].BitmapW() && v < Layers[i].BitmapH())
        return TExpect{static_cast<int32_t>(i), static_cast<int32_t>(u), static_cast<int32_t>(v)};
    }
    return TExpect{};
  }
};

// Compares a client-sized BGR buffer (rows through rowAt, pixelBytes per
// pixel) with the oracle; filterTolerance > 0 accepts a coded position that
// far from the expected one (a zoom filter mixes neighbours), for a layer
// shown at a size of its own the filter's reach over its columns, but still
// wants the picture exactly where it must be. Returns the number of wrong
// pixels; the first few go into report.
template <class RowAt>
int64_t Compare(const TAxis& ax, const TAxis& ay, bool sameSize, const std::vector<TLayerPlace>& layers,
                const uint8_t background[3], int32_t width, int32_t height, RowAt rowAt, int pixelBytes,
                double filterTolerance, std::string& report) {
  int64_t wrong = 0;
  std::ostringstream out;
  const TLayout layout(ax, ay, sameSize, layers, width, height);
  std::vector<std::pair<double, double>> reach;
  for (const TLayerPlace& l : layers) {
    if (!sameSize && l.OwnSize())
      reach.emplace_back(FilterReach(l.BitmapW() / (l.W * ax.F)), FilterReach(l.BitmapH() / (l.H * ay.F)));
    else reach.emplace_back(filterTolerance, filterTolerance);
  }
  // Each layer's columns and, per row, its row and extent, fetched once.
  const size_t n = layers.size();
  std::vector<const int64_t*> us(n);
  std::vector<int64_t> v(n), bw(n), bh(n);
  for (size_t i = 0; i < n; ++i) {
    us[i] = layout.Us[i].data();
    bw[i] = layers[i].BitmapW();
    bh[i] = layers[i].BitmapH();
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = rowAt(y);
    for (size_t i = 0; i < n; ++i) v[i] = layout.Vs[i][static_cast<size_t>(y)];
    for (int32_t x = 0; x < width; ++x) {
      TExpect e;
      for (size_t i = n; i-- > 0;) {
        const int64_t u = us[i][x];
        if (u >= 0 && v[i] >= 0 && u < bw[i] && v[i] < bh[i]) {
          e = TExpect{static_cast<int32_t>(i), static_cast<int32_t>(u + layers[i].Base),
                      static_cast<int32_t>(v[i] + layers[i].Base)};
          break;
        }
      }
      const uint8_t* p = row + static_cast<int64_t>(pixelBytes) * x;
      bool ok;
      int32_t gx = 0, gy = 0;
      Decode(p, gx, gy);
      if (e.Layer < 0) {
        ok = p[0] == background[0] && p[1] == background[1] && p[2] == background[2];
      } else if (filterTolerance > 0) {
        const auto [rx, ry] = reach[static_cast<size_t>(e.Layer)];
        auto near = [](int32_t got, int32_t want, double r) { return std::abs(static_cast<double>(got) - want) <= r; };
        ok = near(gx, e.X % 4096, rx) && near(gy, e.Y % 4096, ry);
      } else {
        ok = gx == e.X % 4096 && gy == e.Y % 4096;
      }
      if (!ok) {
        if (++wrong <= 5) {
          out << "client " << x << "," << y << ": want ";
          if (e.Layer < 0) out << "background";
          else out << "layer " << e.Layer << " pixel " << e.X << "," << e.Y;
          out << ", got " << gx << "," << gy << " (" << int{p[2]} << " " << int{p[1]} << " " << int{p[0]} << ")\n";
        }
      }
    }
  }
  if (wrong) out << wrong << " wrong pixels; zoom " << ax.Zoom << " origin " << ax.Origin << "," << ay.Origin << "\n";
  report = out.str();
  return wrong;
}

}  // namespace pixoran::oracle
