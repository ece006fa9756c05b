// The viewer's coordinate mapping as a value, against the layout and
// conversion rules written out here: the zoomed size, the centring offset,
// the visible area, whole coordinate tables filled column by column (or
// pixel by pixel) from the zoom factors, the conversions through them
// inside the visible client and by the formulas outside it, the largest
// origin and zooming about the centre. The mapping keeps only the stretch of
// the tables the client shows and works the rest out on demand; every
// number must still be the one of the rules.
#include "view/pxviewmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace pixoran;

namespace {

int32_t Trunc(double v) { return static_cast<int32_t>(v); }
// Halves to even, as the library rounds.
int32_t Round(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// One axis laid out by the rules, with its whole tables.
struct TRuleAxis {
  double Zoom = 100, F = 1, Inv = 1;  // zoom, zoom / 100 and 100 / zoom as stored
  int32_t Extent = 0, Client = 0, Origin = 0;
  int32_t Zoomed = 0, Displayed = 0, Offset = 0, Snapped = 0, First = 0, ImageSize = 0, ClientSize = 0;
  bool Tables = false;
  int64_t N = -1, M = -1;  // last zoomed pixel and last column of the tables
  std::vector<int32_t> PixToCol, ColToPix;

  // Zoomed pixels 0..n and columns 0..Trunc((n + 1) x 100 / zoom): above
  // 100 % a pixel shows Trunc(j x 100 / zoom) cut to the last column and a
  // column starts at the first pixel showing it; at 100 % and below column
  // k starts at Trunc(k x zoom / 100) and a pixel shows the first column
  // starting on it. Entries nothing reaches stay 0.
  void Fill(int64_t n) {
    N = n;
    M = Trunc((n + 1) * Inv);
    const int32_t last = std::max(Extent - 1, 0);
    PixToCol.assign(static_cast<size_t>(N + 1), 0);
    ColToPix.assign(static_cast<size_t>(M + 1), 0);
    std::vector<bool> set(static_cast<size_t>(std::max(N, M) + 1), false);
    if (Zoom > 100.0) {
      for (int64_t j = 0; j <= N; ++j) {
        const int32_t c = Trunc(j * Inv);
        PixToCol[static_cast<size_t>(j)] = std::min(c, last);
        if (c <= M && !set[static_cast<size_t>(c)]) {
          set[static_cast<size_t>(c)] = true;
          ColToPix[static_cast<size_t>(c)] = static_cast<int32_t>(j);
        }
      }
    } else {
      for (int64_t k = 0; k <= M; ++k) {
        const int32_t p = Trunc(k * F);
        ColToPix[static_cast<size_t>(k)] = p;
        if (p <= N && !set[static_cast<size_t>(p)]) {
          set[static_cast<size_t>(p)] = true;
          PixToCol[static_cast<size_t>(p)] = std::min(static_cast<int32_t>(k), last);
        }
      }
    }
  }
  int32_t Snap(int32_t o) const {
    if (o < 0) return 0;
    if (Tables && o < Zoomed && o <= N) return ColToPix[static_cast<size_t>(PixToCol[static_cast<size_t>(o)])];
    return o;
  }

  TRuleAxis(double zoom, int32_t extent, int32_t client, bool centre, int32_t origin, bool imageEmpty)
      : Zoom(zoom), F(zoom / 100.0), Inv(100.0 / zoom), Extent(extent), Client(client), Origin(origin) {
    Zoomed = Round(extent * F);
    Displayed = std::min(client, Zoomed);
    Offset = centre && Displayed < client ? (client - Displayed) / 2 : 0;
    // The snap below the zoomed size does not depend on how far past it
    // the tables reach: tables longer than any the layout makes give it.
    Tables = !imageEmpty;
    if (Tables) Fill(int64_t{Zoomed} + 2 * client + 4);
    Snapped = Snap(origin);
    if (Zoomed != 0) {
      const double ratio = static_cast<double>(extent) / Zoomed;
      First = Round(Snapped * ratio);
      ImageSize = Round(ratio * Displayed);
      if (First + ImageSize > extent) --ImageSize;
    }
    ClientSize = Displayed;
    if (zoom > 100.0) {
      ClientSize = Trunc(ImageSize * F);
      if (ClientSize < Displayed && First + ImageSize + 1 <= extent) ClientSize = Trunc(++ImageSize * F);
    }
    Tables = !imageEmpty && ClientSize > 0;
    N = M = -1;
    PixToCol.clear();
    ColToPix.clear();
    if (Tables) Fill(int64_t{Zoomed} + ClientSize);
  }

  int32_t ToImage(int32_t x) const {
    const int32_t d = x - Offset;
    if (Tables && d >= 0 && d < ClientSize && Snapped + d <= N) return PixToCol[static_cast<size_t>(Snapped + d)];
    return Trunc(d * Inv + First);
  }
  int32_t ToClient(int32_t c) const {
    const int32_t d = c - First;
    if (Tables && d >= 0 && d < Trunc(ClientSize * Inv) && c <= M)
      return ColToPix[static_cast<size_t>(c)] - Snapped + Offset;
    return Round((c + static_cast<double>(Round(-Snapped * Inv))) * F + Offset);
  }
  // Without tables the client's first pixel is taken for zoomed pixel 0.
  int64_t ColumnAt(int32_t x) const {
    const int64_t j = int64_t{x} - Offset + (Tables ? Snapped : 0);
    if (Tables && j >= 0 && j < Zoomed && j <= N) return PixToCol[static_cast<size_t>(j)];
    return static_cast<int64_t>(std::floor(j * Inv));
  }
};

struct TCase {
  double Zoom;
  int32_t ExtentW, ExtentH, ClientW, ClientH;
  bool Centre;
};

// Zooms below 1, at 1, above 1 and between whole factors, on pictures that
// fit the client, overflow it by a little and by a lot.
const TCase kCases[] = {
    {25.0, 613, 409, 120, 90, true},   {33.3, 200, 150, 160, 120, false}, {66.6667, 90, 70, 160, 120, true},
    {100.0, 300, 200, 160, 120, true}, {100.0, 100, 80, 160, 120, true},  {108.0, 150, 110, 160, 120, false},
    {150.0, 97, 61, 160, 120, true},   {250.5, 80, 50, 101, 77, true},    {400.0, 37, 23, 160, 120, false},
    {1600.0, 41, 29, 160, 120, true},  {3333.3, 7, 5, 160, 120, false},   {8.0, 2000, 1500, 160, 120, true},
};

// Lays the mapping out as the viewer does, twice over so the visible area
// is snapped by the tables of its own layout.
TPXViewMapping LaidOut(const TCase& c, int32_t ox, int32_t oy, bool imageEmpty = false) {
  TPXViewMapping m;
  m.X.Extent = c.ExtentW;
  m.Y.Extent = c.ExtentH;
  m.SetZoom(c.Zoom);
  m.X.Origin = ox;
  m.Y.Origin = oy;
  m.ComputeExtent(c.ClientW, c.ClientH, c.Centre);
  for (int pass = 0; pass < 2; ++pass) {
    m.ComputeVisibleRect();
    m.RebuildTables(imageEmpty, c.ClientW, c.ClientH);
  }
  return m;
}

// The rules' largest origin: Trunc(extent x zoom / 100), with half a pixel
// more when it passes the client by over 10; none when the control holds
// the zoomed picture, or when it shows no further column.
void RuleMaxOrigin(const TCase& c, int32_t controlW, int32_t controlH, int32_t& mx, int32_t& my) {
  const double f = c.Zoom / 100.0, inv = 100.0 / c.Zoom;
  int32_t a = Trunc(c.ExtentW * f), b = Trunc(c.ExtentH * f);
  if (c.ClientW + 10 < a || c.ClientH + 10 < b) {
    a = Trunc((c.ExtentW + 0.5) * f);
    b = Trunc((c.ExtentH + 0.5) * f);
  }
  mx = my = 0;
  if (a <= 0 || b <= 0 || (controlW >= a && controlH >= b)) return;
  mx = std::max(a - c.ClientW, 0);
  my = std::max(b - c.ClientH, 0);
  if (Trunc(mx * inv) == 0) mx = 0;
  if (Trunc(my * inv) == 0) my = 0;
}

std::vector<std::pair<int32_t, int32_t>> Origins(const TCase& c) {
  int32_t mx = 0, my = 0;
  RuleMaxOrigin(c, c.ClientW + 4, c.ClientH + 4, mx, my);
  return {{0, 0}, {1, 2}, {mx / 3, my / 2}, {mx / 2 + 1, my / 3 + 1}, {mx, my}};
}

void ExpectAxis(const TPXViewMapping& m, const TPXViewAxis& a, const TRuleAxis& r, int32_t client, const char* name) {
  SCOPED_TRACE(name);
  ASSERT_EQ(a.Zoomed, r.Zoomed);
  ASSERT_EQ(a.Displayed, r.Displayed);
  ASSERT_EQ(a.Offset, r.Offset);
  ASSERT_EQ(a.SnappedOrigin(), r.Snapped);
  ASSERT_EQ(a.First, r.First);
  ASSERT_EQ(a.ImageSize, r.ImageSize);
  ASSERT_EQ(a.ClientSize, r.ClientSize);
  ASSERT_EQ(a.Tables.Exist(), r.Tables);
  int failures = 0;
  auto check = [&](const char* what, int32_t at, int64_t got, int64_t want) {
    if (got != want && ++failures <= 8)
      ADD_FAILURE() << what << "(" << at << ") = " << got << ", the rules give " << want;
  };
  // Client positions well before the picture to well past the client (and
  // past the visible client size, which runs past the client at a high zoom).
  const int32_t to = std::max(client, r.Offset + r.ClientSize) + 9;
  for (int32_t x = -9; x < to; ++x) {
    check("ScreenToBitmap", x, m.ScreenToBitmap(a, x), r.ToImage(x));
    check("ColumnAtClient", x, m.ColumnAtClient(a, x), r.ColumnAt(x));
  }
  for (int32_t c = -5; c < r.Extent + 5; ++c) check("BitmapToScreen", c, m.BitmapToScreen(a, c), r.ToClient(c));
  for (int32_t o = -3; o < r.Zoomed + 5; ++o) check("Snap", o, a.Snap(o), r.Snap(o));
  // Per client position from -1 past the client: the column on the picture
  // (zoomed pixels 0 to zoomed - 1, left of the visible client's end), -1
  // elsewhere.
  std::vector<int32_t> cols;
  m.ColumnsOnClient(a, client, cols);
  ASSERT_EQ(cols.size(), static_cast<size_t>(client) + 2);
  for (int32_t x = -1; x <= client; ++x) {
    const int64_t j = int64_t{x} - r.Offset + r.Snapped;
    const bool on = r.Tables && x - r.Offset < r.ClientSize && j >= 0 && j < r.Zoomed;
    check("ColumnsOnClient", x, cols[static_cast<size_t>(x + 1)], on ? r.PixToCol[static_cast<size_t>(j)] : -1);
  }
}

TEST(ViewMapping, LayoutAndConversionsFollowTheRulesAtEveryZoomAndOrigin) {
  for (const TCase& c : kCases) {
    for (const auto& [ox, oy] : Origins(c)) {
      SCOPED_TRACE(testing::Message() << "zoom " << c.Zoom << ", " << c.ExtentW << "x" << c.ExtentH << " in "
                                      << c.ClientW << "x" << c.ClientH << (c.Centre ? " centred" : "") << ", origin "
                                      << ox << "," << oy);
      const TPXViewMapping m = LaidOut(c, ox, oy);
      EXPECT_EQ(m.Zoom(), c.Zoom);
      EXPECT_EQ(m.Factor(), c.Zoom / 100.0);
      EXPECT_EQ(m.Inverse(), 100.0 / c.Zoom);
      ExpectAxis(m, m.X, TRuleAxis(c.Zoom, c.ExtentW, c.ClientW, c.Centre, ox, false), c.ClientW, "x");
      ExpectAxis(m, m.Y, TRuleAxis(c.Zoom, c.ExtentH, c.ClientH, c.Centre, oy, false), c.ClientH, "y");
      // The kept stretch of the tables never runs past the client.
      EXPECT_LE(static_cast<int64_t>(m.X.Tables.PixToCol.size()), c.ClientW);
      EXPECT_LE(static_cast<int64_t>(m.Y.Tables.PixToCol.size()), c.ClientH);
    }
  }
}

// Without tables (an empty image) every conversion is the formula.
TEST(ViewMapping, WithoutTablesConversionsAreTheFormulas) {
  for (const TCase& c : {kCases[0], kCases[3], kCases[7]}) {
    const TPXViewMapping m = LaidOut(c, 1, 1, true);
    EXPECT_FALSE(m.X.Tables.Exist());
    ExpectAxis(m, m.X, TRuleAxis(c.Zoom, c.ExtentW, c.ClientW, c.Centre, 1, true), c.ClientW, "x");
  }
}

// Round trips where the rules make them hold: an image column the tables
// map goes to its first client pixel and back to itself at 100 % and above; a client pixel
// on the picture goes to its column and back to itself at 100 % and below, and above
// 100 % to the first pixel of its column, at most the pixel and with the
// next column starting past it.
TEST(ViewMapping, RoundTripsHoldWhereTheRulesSayTheyDo) {
  for (const TCase& c : kCases) {
    for (const auto& [ox, oy] : Origins(c)) {
      SCOPED_TRACE(testing::Message() << "zoom " << c.Zoom << ", origin " << ox << "," << oy);
      const TPXViewMapping m = LaidOut(c, ox, oy);
      const TPXViewAxis& a = m.X;
      // Columns the tables map: Trunc(visible client size x 100 / zoom) from
      // the first visible one (past them the formula rounds).
      const int32_t mapped = Trunc(a.ClientSize * (100.0 / c.Zoom));
      for (int32_t col = a.First; col < std::min(a.First + mapped, a.Extent); ++col) {
        const int32_t x = m.BitmapToScreenX(col);
        if (c.Zoom >= 100.0) {
          ASSERT_EQ(m.ScreenToBitmapX(x), col) << "column " << col;
        } else {
          ASSERT_EQ(m.BitmapToScreenX(m.ScreenToBitmapX(x)), x) << "column " << col;
        }
      }
      // Client pixels on the picture: past it every pixel shows the last column.
      for (int32_t x = a.Offset; x < a.Offset + std::min(a.ClientSize, c.ClientW - a.Offset); ++x) {
        if (a.ZoomedAtClient(x) >= a.Zoomed) break;
        const int32_t col = m.ScreenToBitmapX(x);
        if (c.Zoom <= 100.0) {
          ASSERT_EQ(m.BitmapToScreenX(col), x) << "client " << x;
        } else {
          ASSERT_LE(m.BitmapToScreenX(col), x) << "client " << x;
          if (col + 1 < std::min(a.First + mapped, a.Extent)) {
            ASSERT_GT(m.BitmapToScreenX(col + 1), x) << "client " << x;
          }
        }
      }
    }
  }
}

// At 100 % client and image differ by the offset and the origin alone.
TEST(ViewMapping, AtOneToOneTheMappingIsAShift) {
  for (const TCase& c : {TCase{100.0, 300, 200, 160, 120, true}, TCase{100.0, 60, 40, 160, 120, true}}) {
    const TPXViewMapping m = LaidOut(c, c.ExtentW > c.ClientW ? 17 : 0, 0);
    for (int32_t x = -20; x < c.ClientW + 20; ++x)
      ASSERT_EQ(m.ScreenToBitmapX(x), x - m.X.Offset + m.X.Origin) << "client " << x;
    for (int32_t col = -20; col < c.ExtentW + 20; ++col)
      ASSERT_EQ(m.BitmapToScreenX(col), col + m.X.Offset - m.X.Origin) << "column " << col;
  }
}

TEST(ViewMapping, LargestOriginAndZoomingAboutTheCentreFollowTheRules) {
  for (const TCase& c : kCases) {
    for (const auto& [controlW, controlH] :
         std::vector<std::pair<int32_t, int32_t>>{{c.ClientW + 4, c.ClientH + 4}, {c.ClientW, c.ClientH}}) {
      SCOPED_TRACE(testing::Message() << "zoom " << c.Zoom << ", control " << controlW << "x" << controlH);
      const TPXViewMapping m = LaidOut(c, 0, 0);
      int32_t mx = -1, my = -1, wx = -1, wy = -1;
      m.MaxOrigin(c.ClientW, c.ClientH, controlW, controlH, mx, my);
      RuleMaxOrigin(c, controlW, controlH, wx, wy);
      EXPECT_EQ(mx, wx);
      EXPECT_EQ(my, wy);
    }
    // The column under the client's centre, Round((cx + origin - offset) x
    // 100 / old zoom), stays under it: the origin becomes Trunc(column x
    // new zoom / 100 - cx), clamped to the new zoom's largest origin.
    for (const double z : {c.Zoom * 2, c.Zoom / 3, 100.0, 733.0}) {
      for (const auto& [ox, oy] : Origins(c)) {
        TPXViewMapping m = LaidOut(c, ox, oy);
        const int32_t cx = c.ClientW / 2, cy = c.ClientH / 2;
        const int32_t col = Round((static_cast<double>(cx) + ox - m.X.Offset) * (100.0 / c.Zoom));
        const int32_t row = Round((static_cast<double>(cy) + oy - m.Y.Offset) * (100.0 / c.Zoom));
        m.ZoomKeepingCentre(z, c.ClientW, c.ClientH, c.ClientW + 4, c.ClientH + 4);
        TCase after = c;
        after.Zoom = z;
        int32_t mx = 0, my = 0;
        RuleMaxOrigin(after, c.ClientW + 4, c.ClientH + 4, mx, my);
        EXPECT_EQ(m.Zoom(), z);
        EXPECT_EQ(m.X.Origin, std::clamp(Trunc(col * z / 100.0 - cx), 0, mx)) << "zoom " << c.Zoom << " -> " << z;
        EXPECT_EQ(m.Y.Origin, std::clamp(Trunc(row * z / 100.0 - cy), 0, my)) << "zoom " << c.Zoom << " -> " << z;
      }
    }
  }
}

// The first zoomed pixel of any column, negative ones too: the first pixel
// j whose column Floor(j x 100 / zoom) reaches it, and at 100 % and below
// Floor(c x zoom / 100).
TEST(ViewMapping, FirstZoomedPixelOfAColumn) {
  for (const double z : {8.0, 33.3, 100.0, 108.0, 250.5, 400.0, 3333.3}) {
    TPXViewMapping m;
    m.SetZoom(z);
    const double inv = 100.0 / z;
    for (int64_t c :
         {int64_t{-1000}, int64_t{-7}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{5}, int64_t{99}, int64_t{12345}}) {
      const int64_t j = m.FirstZoomedPixel(c);
      if (z <= 100.0) {
        EXPECT_EQ(j, static_cast<int64_t>(std::floor(c * (z / 100.0)))) << "zoom " << z << " column " << c;
      } else {
        EXPECT_GE(std::floor(j * inv), c) << "zoom " << z << " column " << c;
        EXPECT_LT(std::floor((j - 1) * inv), c) << "zoom " << z << " column " << c;
      }
    }
  }
}

// Edges of the displayed picture, the clamps the mouse uses, and the zooms
// that would take the picture or the tables out of int32.
TEST(ViewMapping, PictureEdgesAndZoomsThatFit) {
  const TPXViewMapping m = LaidOut(TCase{150.0, 60, 40, 160, 120, true}, 0, 0);
  const TPXViewAxis& a = m.X;  // 90 zoomed pixels centred in 160: 35..125
  ASSERT_EQ(a.Offset, 35);
  ASSERT_EQ(a.Displayed, 90);
  struct TEdge {
    int32_t X, Clamped, Outside;
    bool On;
  };
  for (const TEdge e :
       {TEdge{0, 35, -35, false}, TEdge{34, 35, -1, false}, TEdge{35, 35, 0, true}, TEdge{124, 124, 0, true},
        TEdge{125, 125, 0, false}, TEdge{126, 125, 1, false}, TEdge{400, 125, 275, false}}) {
    EXPECT_EQ(a.ClampToPicture(e.X), e.Clamped) << e.X;
    EXPECT_EQ(a.Outside(e.X), e.Outside) << e.X;
    EXPECT_EQ(a.OnPicture(e.X), e.On) << e.X;
  }
  // The first and last columns sit at the picture's ends.
  EXPECT_EQ(m.BitmapToScreenX(0), 35);
  EXPECT_EQ(m.ScreenToBitmapX(124), 59);
  EXPECT_EQ(m.ScreenToBitmapX(35), 0);
  int32_t from = 0, to = 0;
  m.ShownColumns(a, from, to);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, Trunc(90 * (100.0 / 150.0)));

  TPXViewMapping big;
  big.X.Extent = big.Y.Extent = 100000;
  // 100000.5 x 9990 + 802 stays below 10^9 pixels; 100000.5 x 10000 does not.
  EXPECT_TRUE(big.Fits(100.0, 800, 600));
  EXPECT_TRUE(big.Fits(999000.0, 800, 600));
  EXPECT_FALSE(big.Fits(1.0e6, 800, 600));
  EXPECT_FALSE(big.Fits(0.0, 800, 600));
  EXPECT_FALSE(big.Fits(-5.0, 800, 600));
  EXPECT_FALSE(big.Fits(std::nan(""), 800, 600));
  EXPECT_FALSE(big.Fits(INFINITY, 800, 600));
}

// Client pixels the client holds of the visible ones, past the offset.
TEST(ViewMapping, ShownPixels) {
  struct TRow {
    int32_t Visible, Client, Offset, Want;
  };
  for (const TRow r : {TRow{100, 160, 30, 100}, TRow{200, 160, 0, 160}, TRow{200, 160, 10, 150}, TRow{50, 40, 60, 0},
                       TRow{0, 160, 0, 0}, TRow{-5, 160, 0, 0}}) {
    TPXViewAxis a;
    a.ClientSize = r.Visible;
    a.Offset = r.Offset;
    EXPECT_EQ(a.ShownPixels(r.Client), r.Want) << r.Visible << " " << r.Client << " " << r.Offset;
  }
}

}  // namespace
