// The viewer's coordinate conversions against tables built over the whole
// zoomed picture plus the client, the way the viewer first built them: the
// tables it keeps now cover only what is visible, and every conversion must
// still give the same number at every zoom, origin and point.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_helpers.h"
#include "tests/view/pixel_oracle.h"
#include "view/pixoranview.h"

using namespace pixoran;

namespace {

// One axis of the whole-picture tables: zoomed pixel -> column and column ->
// first zoomed pixel, n = zoomed + client pixels, m = Trunc((n + 1) / zoom
// factor) columns.
struct TWholeAxis {
  double ZoomF = 1, ZoomInv = 1;
  int32_t Zoomed = 0, Client = 0, Offset = 0, First = 0, Origin = 0;
  std::vector<int32_t> PixToCol, ColToPix;
  int32_t Start = 0, Columns = 0;

  TWholeAxis(double zoom, int32_t zoomed, int32_t client, int32_t extent, int32_t offset, int32_t first, int32_t origin,
             bool exist)
      : ZoomF(zoom / 100.0),
        ZoomInv(100.0 / zoom),
        Zoomed(zoomed),
        Client(client),
        Offset(offset),
        First(first),
        Origin(origin) {
    if (!exist) return;
    Columns = TruncToInt32(client * ZoomInv);
    const int64_t n = int64_t{zoomed} + client;
    const int64_t m = TruncToInt32((n + 1) * ZoomInv);
    PixToCol.assign(static_cast<size_t>(n + 1), 0);
    ColToPix.assign(static_cast<size_t>(m + 1), 0);
    const int32_t last = std::max(extent - 1, 0);
    if (zoom > 100.0) {
      for (int64_t j = n; j >= 0; --j) {
        const int32_t col = std::min<int32_t>(TruncToInt32(j * ZoomInv), static_cast<int32_t>(m));
        ColToPix[static_cast<size_t>(col)] = static_cast<int32_t>(j);
        PixToCol[static_cast<size_t>(j)] = std::min(col, last);
      }
    } else {
      for (int64_t k = m; k >= 0; --k) {
        const int32_t pix = TruncToInt32(k * ZoomF);
        ColToPix[static_cast<size_t>(k)] = pix;
        if (pix <= n) PixToCol[static_cast<size_t>(pix)] = std::min(static_cast<int32_t>(k), last);
      }
    }
    Start = std::clamp<int32_t>(Snap(origin), 0, static_cast<int32_t>(PixToCol.size()) - 1);
  }

  int32_t Snap(int32_t o) const {
    if (o < 0) return 0;
    if (o < Zoomed && static_cast<size_t>(o) < PixToCol.size()) {
      const int32_t c = PixToCol[static_cast<size_t>(o)];
      if (c >= 0 && static_cast<size_t>(c) < ColToPix.size()) return ColToPix[static_cast<size_t>(c)];
    }
    return o;
  }
  int32_t ToBitmap(int32_t x) const {
    const int32_t d = x - Offset;
    if (d >= 0 && d < Client && static_cast<size_t>(Start) + d < PixToCol.size())
      return PixToCol[static_cast<size_t>(Start + d)];
    return TruncToInt32(d * ZoomInv + First);
  }
  int32_t ToScreen(int32_t x) const {
    const int32_t d = x - First;
    if (d >= 0 && d < Columns && static_cast<size_t>(x) < ColToPix.size())
      return ColToPix[static_cast<size_t>(x)] - Start + Offset;
    return RoundToInt32((x + static_cast<double>(RoundToInt32(-Snap(Origin) * ZoomInv))) * ZoomF + Offset);
  }
};

// Every conversion of both axes, at every client pixel and column around
// the visible range and at points outside it, against the whole tables.
void ExpectSameAsWholeTables(TPixoranView& v) {
  const bool exist = v.VisibleClientWidth() > 0 && v.VisibleClientHeight() > 0 && v.GetPXBitmap()->Width() > 0 &&
                     v.GetPXBitmap()->Height() > 0;
  const TWholeAxis ax(v.Zoom(), v.ZoomedWidth(), v.VisibleClientWidth(), v.ExtentWidth(), v.OffsetX(),
                      v.VisibleColumn(), v.ViewX(), exist);
  const TWholeAxis ay(v.Zoom(), v.ZoomedHeight(), v.VisibleClientHeight(), v.ExtentHeight(), v.OffsetY(),
                      v.VisibleRow(), v.ViewY(), exist);
  int failures = 0;
  auto check = [&](const char* what, int32_t at, int32_t got, int32_t want) {
    if (got == want || ++failures > 10) return;
    ADD_FAILURE() << what << "(" << at << ") = " << got << ", whole tables give " << want << " at zoom " << v.Zoom()
                  << " origin " << v.ViewX() << "," << v.ViewY();
  };
  for (int32_t x = -7; x < v.ClientWidth() + 7; ++x) check("ScreenToBitmapX", x, v.ScreenToBitmapX(x), ax.ToBitmap(x));
  for (int32_t y = -7; y < v.ClientHeight() + 7; ++y) check("ScreenToBitmapY", y, v.ScreenToBitmapY(y), ay.ToBitmap(y));
  auto columns = [](int32_t first, int32_t count, int32_t extent) {
    std::vector<int32_t> c;
    for (int32_t x = first - 5; x < first + count + 5; ++x) c.push_back(x);
    for (int32_t x : {0, 1, extent / 3, extent - 1, extent, extent + 1, -100}) c.push_back(x);
    return c;
  };
  for (int32_t x : columns(v.VisibleColumn(), v.VisibleImageWidth(), v.ExtentWidth()))
    check("BitmapToScreenX", x, v.BitmapToScreenX(x), ax.ToScreen(x));
  for (int32_t y : columns(v.VisibleRow(), v.VisibleImageHeight(), v.ExtentHeight()))
    check("BitmapToScreenY", y, v.BitmapToScreenY(y), ay.ToScreen(y));
  // SnapView over the visible range, around the origin and anywhere.
  std::vector<int32_t> origins = {-3,
                                  0,
                                  1,
                                  2,
                                  v.ZoomedWidth() - 1,
                                  v.ZoomedWidth(),
                                  v.ZoomedHeight() - 1,
                                  v.ZoomedHeight(),
                                  v.ZoomedWidth() / 2,
                                  v.ZoomedHeight() / 3};
  for (int32_t o = -2; o < 300; ++o) origins.push_back(v.ViewX() + o);
  for (int32_t o = -2; o < 300; ++o) origins.push_back(v.ViewY() + o);
  for (int32_t o = 0; o < v.ZoomedWidth(); o += std::max(1, v.ZoomedWidth() / 997)) origins.push_back(o);
  for (int32_t o : origins) {
    check("SnapViewX", o, v.SnapViewX(o), ax.Snap(o));
    check("SnapViewY", o, v.SnapViewY(o), ay.Snap(o));
  }
}

void SetPicture(TPixoranView& v, int32_t w, int32_t h) {
  TPXBitmap* b = v.GetPXBitmap();
  b->Allocate(w, h, pxBGR24);
  b->Fill(0x336699);
  v.Update();
}

TEST(PixoranViewTables, ConversionsMatchWholePictureTablesAtEveryZoomAndOrigin) {
  struct TCase {
    int32_t W, H, ImgW, ImgH;
    bool Centre;
  };
  for (const TCase c :
       {TCase{240, 160, 1000, 700, true}, TCase{197, 131, 613, 409, false}, TCase{300, 200, 120, 90, true}}) {
    SCOPED_TRACE(testing::Message() << c.ImgW << "x" << c.ImgH << " in " << c.W << "x" << c.H);
    TPixoranView v;
    v.SetBounds(0, 0, c.W, c.H);
    v.SetCenter(c.Centre);
    SetPicture(v, c.ImgW, c.ImgH);
    for (double z : {2.0, 8.0, 27.3, 33.0, 92.0, 100.0, 108.0, 133.7, 250.0, 400.0, 1600.0, 3333.3}) {
      v.SetZoom(z);
      int32_t mx = 0, my = 0;
      v.GetMaxViewXY(mx, my);
      for (const auto& [ox, oy] : std::vector<std::pair<int32_t, int32_t>>{
               {0, 0}, {1, 2}, {37, 11}, {mx / 3, my / 2}, {mx / 2 + 1, my / 3 + 1}, {mx - 1, my - 1}, {mx, my}}) {
        v.SetViewXY(ox, oy);
        ExpectSameAsWholeTables(v);
      }
    }
  }
}

// The wheel from the fit zoom upwards, zooming at the mouse, scrolling a little
// between notches: every step converts as the whole tables do.
TEST(PixoranViewTables, WheelNotchesFromFitConvertAsWholeTables) {
  TPixoranView v;
  v.SetBounds(0, 0, 256, 144);
  SetPicture(v, 800, 533);
  v.ZoomToFit();
  v.MouseWheelParams().ZoomAtMousePosition = true;
  for (int notch = 0; notch < 40; ++notch) {
    v.ApplyMouseWheel(-120, 40 + 5 * notch, 30 + 2 * notch, false);
    if (notch % 3 == 0) v.ScrollHorz(TPixoranView::saLineForward, 0);
    ExpectSameAsWholeTables(v);
  }
}

}  // namespace

namespace {

// A picture whose every pixel says where it is.
void SetCoordinatePicture(TPixoranView& v, int32_t w, int32_t h) {
  TPXBitmap* b = v.GetPXBitmap();
  b->Allocate(w, h, pxBGR24);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      r[3 * x] = static_cast<uint8_t>(x);
      r[3 * x + 1] = static_cast<uint8_t>(y);
      r[3 * x + 2] = static_cast<uint8_t>((x >> 8) * 16 + (y >> 8));
    }
  }
  v.Update();
}

// The grabbed client pixel against the picture's pixel the conversions
// name there.
void ExpectPictureAt(TPixoranView& v, const QImage& img, int32_t x, int32_t y) {
  const int32_t ix = v.ScreenToBitmapX(x), iy = v.ScreenToBitmapY(y);
  ASSERT_TRUE(ix >= 0 && iy >= 0 && ix < v.GetPXBitmap()->Width() && iy < v.GetPXBitmap()->Height())
      << ix << "," << iy << " at zoom " << v.Zoom();
  const uint8_t* p = v.GetPXBitmap()->Scanline(iy) + 3 * ix;
  const QRgb got = img.pixel(x + v.FrameWidth(), y + v.FrameWidth());
  EXPECT_EQ(got & 0xFFFFFF, qRgb(p[2], p[1], p[0]) & 0xFFFFFFu)
      << "client " << x << "," << y << " shows image " << ix << "," << iy << " at zoom " << v.Zoom();
}

// The back buffer against the pixel oracle: layer 0 is the picture coded
// with its coordinates (extent w x h); with layers placed by position, the
// given upper layers too. Every client pixel is checked.
::testing::AssertionResult BufferMatchesOracle(TPixoranView& v, int32_t w, int32_t h,
                                               std::vector<oracle::TLayerPlace> upper = {}, double tolerance = 0) {
  (void)v.Widget()->grab();
  TBitmap& buffer = v.BackBuffer();
  if (buffer.Width() != v.ClientWidth() || buffer.Height() != v.ClientHeight())
    return ::testing::AssertionFailure() << "back buffer not client-sized";
  const oracle::TAxis ax(v.Zoom(), w, v.ClientWidth(), v.ViewX()), ay(v.Zoom(), h, v.ClientHeight(), v.ViewY());
  std::vector<oracle::TLayerPlace> layers = {{0, 0, w, h, 0}};
  layers.insert(layers.end(), upper.begin(), upper.end());
  const TColor bg = ColorToRGB(v.Background());
  const uint8_t background[3] = {static_cast<uint8_t>(bg >> 16), static_cast<uint8_t>(bg >> 8),
                                 static_cast<uint8_t>(bg)};
  std::string report;
  const int64_t wrong = oracle::Compare(
      ax, ay, v.LayersSameSize(), layers, background, buffer.Width(), buffer.Height(),
      [&buffer](int32_t y) { return buffer.ScanLine(y); }, 3, tolerance, report);
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << report;
}

TPixoranView& OracleView(TPixoranView& v, bool sameSize, int32_t cw, int32_t ch, int32_t w, int32_t h) {
  v.SetBorderStyle(bsNone);
  v.SetScrollBars(ssNone);
  v.SetBounds(0, 0, cw, ch);
  v.SetLayersSameSize(sameSize);
  v.SetBackground(static_cast<TColor>(0x5A3C1E));
  oracle::FillCoordinates(*v.GetPXBitmap(), w, h);
  v.Update();
  return v;
}

// Wheel notches from the fit zoom to the largest zoom the view takes, and
// zooms far above at origins inside: every client pixel shows the picture's
// pixel the geometry rules name, or the background, in the program's mode
// (layers placed by position) and the plain one.
TEST(PixoranViewTables, PictureDrawnAtEveryZoomUpToTheLargest) {
  for (bool sameSize : {true, false}) {
    SCOPED_TRACE(sameSize ? "layers the same size" : "layers placed by position");
    TPixoranView v;
    OracleView(v, sameSize, 400, 300, 1200, 800);
    v.ZoomToFit();
    int notches = 0;
    for (;; ++notches) {
      ASSERT_TRUE(BufferMatchesOracle(v, 1200, 800));
      const double before = v.Zoom();
      v.ApplyMouseWheel(-120, v.ClientWidth() / 2, v.ClientHeight() / 2, false);
      if (v.Zoom() == before) break;
    }
    EXPECT_GT(notches, 150);
    EXPECT_GT(v.Zoom(), 1.0e7);
    for (double z : {2.0e6, 1.7e6, 4.0e4, 1.0e7, 66.6667, 33.3, 12.5}) {
      v.SetZoom(z);
      int32_t mx = 0, my = 0;
      v.GetMaxViewXY(mx, my);
      for (const auto& [ox, oy] : std::vector<std::pair<int32_t, int32_t>>{{mx / 3, my / 2}, {mx, my}, {0, 1}}) {
        v.SetViewXY(ox, oy);
        EXPECT_TRUE(BufferMatchesOracle(v, 1200, 800)) << "zoom " << z;
      }
    }
  }
}

// Zooms just under (and at, and just over) 100 %: a picture smaller than
// the client, centred, and one larger, scrolled; both layer modes.
TEST(PixoranViewTables, PictureDrawnJustUnderOneHundredPercent) {
  for (bool sameSize : {true, false})
    for (const auto& [w, h] : {std::pair{300, 200}, std::pair{1200, 800}}) {
      SCOPED_TRACE(testing::Message() << (sameSize ? "same size " : "placed ") << w << "x" << h);
      TPixoranView v;
      OracleView(v, sameSize, 400, 300, w, h);
      for (double z : {99.79, 99.0, 99.5, 99.9, 99.99, 98.0, 100.0, 100.01, 100.5}) {
        v.SetZoom(z);
        int32_t mx = 0, my = 0;
        v.GetMaxViewXY(mx, my);
        for (const auto& [ox, oy] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {mx / 2 + 1, my / 3}, {mx, my}}) {
          v.SetViewXY(ox, oy);
          EXPECT_TRUE(BufferMatchesOracle(v, w, h)) << "zoom " << z;
        }
      }
    }
}

// A layer placed by position is drawn over its own rectangle and no further:
// the picture as layer 0 and a smaller layer inside it, at the fit zoom and
// at zooms and origins where rounding differs.
TEST(PixoranViewTables, PlacedLayerDrawnWithinItsRectangle) {
  TPixoranView v;
  OracleView(v, false, 400, 300, 1200, 800);
  const int32_t idx = v.AddLayer();
  ASSERT_EQ(idx, 1);
  TPXLayer& layer = *v.GetLayer(1);
  oracle::FillCoordinates(*layer.Bitmap(), 301, 203, 2048);
  layer.PosX = 217;
  layer.PosY = 131;
  v.Update();
  const std::vector<oracle::TLayerPlace> upper = {{217, 131, 301, 203, 2048}};
  v.ZoomToFit();
  EXPECT_TRUE(BufferMatchesOracle(v, 1200, 800, upper)) << "fit zoom " << v.Zoom();
  for (double z : {66.6667, 33.3, 50.0, 75.5, 99.79, 100.0, 133.3, 250.0, 1700.0}) {
    v.SetZoom(z);
    int32_t mx = 0, my = 0;
    v.GetMaxViewXY(mx, my);
    for (const auto& [ox, oy] :
         std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {mx / 5, my / 4}, {mx / 2 + 1, my / 3}, {mx, my}}) {
      v.SetViewXY(ox, oy);
      EXPECT_TRUE(BufferMatchesOracle(v, 1200, 800, upper)) << "zoom " << z;
    }
  }
}

// With each zoom filter the filtered picture lies where the unfiltered one
// does: the same client pixels show it, each naming a pixel at most a
// column or so (the filter's reach) from the one the rules name. Also for
// layers placed by position with a display size of their own, one larger
// and one smaller than its bitmap, where the rules name the bitmap's pixel
// under each client pixel's place in the image; unfiltered there, exactly
// that pixel.
TEST(PixoranViewTables, FilteredPictureLiesWhereTheUnfilteredOneDoes) {
  struct TCase {
    const char* Name;
    bool SameSize;
    std::vector<oracle::TLayerPlace> Upper;  // display size, coded base, bitmap size
  };
  const std::vector<TCase> cases = {
      {"same size", true, {}},
      {"placed", false, {}},
      {"placed, own display sizes",
       false,
       {{7, 5, 70, 55, 2048, 40, 31}, {146, 109, 47, 38, 1024, 90, 61}, {-9, -6, 31, 23, 3072, 45, 17}}},
  };
  for (const TCase& c : cases)
    for (int f = c.Upper.empty() ? rfTriangle : rfNone; f <= rfBicubic; ++f) {
      SCOPED_TRACE(testing::Message() << c.Name << ", filter " << f);
      TPixoranView v;
      OracleView(v, c.SameSize, 400, 300, 200, 150);
      for (const oracle::TLayerPlace& l : c.Upper) {
        TPXLayer& layer = *v.GetLayer(v.AddLayer());
        oracle::FillCoordinates(*layer.Bitmap(), l.BW, l.BH, l.Base);
        layer.PosX = l.PosX;
        layer.PosY = l.PosY;
        layer.Width = l.W;
        layer.Height = l.H;
      }
      v.SetZoomFilter(static_cast<TResampleFilter>(f));
      for (double z : {1700.0, 12345.0, 250.0, 133.3, 99.5, 66.6667, 40.0}) {
        v.SetZoom(z);
        int32_t mx = 0, my = 0;
        v.GetMaxViewXY(mx, my);
        for (const auto& [ox, oy] : std::vector<std::pair<int32_t, int32_t>>{
                 {0, 0}, {mx / 3 + 7, my / 2 + 5}, {mx / 8 + 3, my / 9 + 2}, {mx, my}}) {
          v.SetViewXY(ox, oy);
          const double reach = f == rfNone ? 0.0 : oracle::FilterReach(100.0 / z);
          EXPECT_TRUE(BufferMatchesOracle(v, 200, 150, c.Upper, reach)) << "zoom " << z;
          // The interpolating resamplers give a column's colour at its
          // centre: over the client each layer's named columns then
          // average out at the rules' own, where a picture squeezed or
          // stretched onto the client drifts by a good part of a column.
          if (f < rfFastLinear || z < 1000.0) continue;
          const oracle::TAxis ax(v.Zoom(), 200, v.ClientWidth(), v.ViewX());
          const oracle::TAxis ay(v.Zoom(), 150, v.ClientHeight(), v.ViewY());
          std::vector<oracle::TLayerPlace> layers = {{0, 0, 200, 150, 0}};
          layers.insert(layers.end(), c.Upper.begin(), c.Upper.end());
          TBitmap& buffer = v.BackBuffer();
          const oracle::TLayout layout(ax, ay, c.SameSize, layers, buffer.Width(), buffer.Height());
          std::vector<double> sum(layers.size(), 0.0);
          std::vector<int64_t> n(layers.size(), 0);
          for (int32_t y = 0; y < buffer.Height(); ++y) {
            const uint8_t* row = buffer.ScanLine(y);
            for (int32_t x = 0; x < buffer.Width(); ++x)
              if (const oracle::TExpect e = layout.At(x, y); e.Layer >= 0) {
                int32_t gx = 0, gy = 0;
                oracle::Decode(row + 3 * x, gx, gy);
                sum[static_cast<size_t>(e.Layer)] +=
                    static_cast<double>(gx) - static_cast<double>(e.X + layers[static_cast<size_t>(e.Layer)].Base);
                ++n[static_cast<size_t>(e.Layer)];
              }
          }
          EXPECT_GT(std::accumulate(n.begin(), n.end(), int64_t{0}), 0);
          for (size_t i = 0; i < layers.size(); ++i) {
            if (n[i] == 0) continue;
            EXPECT_LT(std::abs(sum[i] / static_cast<double>(n[i])), 0.12)
                << "layer " << i << " at zoom " << z << " over " << n[i] << " pixels";
          }
        }
      }
    }
}

// At a zoom whose whole tables would take some 200 MB (a 6000 x 4000
// picture at 500 000 %), the viewer's tables hold the client's pixels and
// the columns they show, and the client shows the picture.
TEST(PixoranViewTables, HighZoomTablesFollowTheClientNotTheZoom) {
  TPixoranView v;
  v.SetBorderStyle(bsNone);
  v.SetScrollBars(ssNone);
  v.SetBounds(0, 0, 400, 300);
  v.SetLegacyBitmap(false);
  SetCoordinatePicture(v, 6000, 4000);
  v.SetZoom(500000.0);
  ASSERT_EQ(v.Zoom(), 500000.0);
  v.SetViewXY(v.ZoomedWidth() / 2, v.ZoomedHeight() / 3);
  const QImage img = v.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int32_t pixX = 0, colX = 0, pixY = 0, colY = 0;
  v.CoordTableLengths(pixX, colX, pixY, colY);
  EXPECT_EQ(pixX, 400);
  EXPECT_EQ(pixY, 300);
  EXPECT_EQ(colX, 1);  // a column is 5000 pixels wide
  EXPECT_EQ(colY, 1);
  EXPECT_GT(v.VisibleClientWidth(), 400);  // what the tables once held
  // Still the column under each client pixel, and its colour there.
  EXPECT_EQ(v.ScreenToBitmapX(v.OffsetX()), v.ViewX() / 5000);
  EXPECT_EQ(v.ScreenToBitmapY(v.OffsetY() + 299), (v.SnapViewY(v.ViewY()) + 299) / 5000);
  ExpectPictureAt(v, img, 200, 150);
  ExpectPictureAt(v, img, 399, 299);
  // Back at the fit zoom the same buffers hold the client's pixels again.
  v.ZoomToFit();
  v.CoordTableLengths(pixX, colX, pixY, colY);
  EXPECT_EQ(pixX, v.VisibleClientWidth());
  EXPECT_LE(colX, v.VisibleImageWidth());
  EXPECT_GT(colX, v.VisibleImageWidth() * 99 / 100);
}

}  // namespace
