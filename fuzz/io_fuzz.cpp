// Fuzz target of the I/O component: every input is loaded by its content
// through TPixoranIO (the format detection, the registry's dispatch and the
// record steps), and a picture that loads is saved through every writer,
// PostScript and PDF included, with the record the load filled in; each
// file written must load again by its content at the picture's size.
#include <QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/kopxutils_bitmap.h"
#include "fuzz/fuzz_support.h"
#include "io/formats/jpeg/jpegfilt.h"
#include "io/pixoranio.h"
#include "io/pxformats.h"
#include "platform/streams.h"

using namespace pixoran;

namespace {

struct TWriter {
  int32_t type;
  bool readsBack;  // the file loads again by its content at the same size
};

// WBMP has no signature to detect it by; an icon is saved at the sizes its
// record asks for; PostScript and PDF are written only. A build without OpenJPEG refuses the JPEG 2000 saves.
constexpr TWriter kWriters[] = {{ioBMP, true},   {ioPCX, true}, {ioDCX, true}, {ioTIFF, true}, {ioGIF, true},
                                {ioJPEG, true},  {ioPNG, true}, {ioTGA, true}, {ioPXM, true},  {ioICO, false},
                                {ioWBMP, false}, {ioJP2, true}, {ioJ2K, true}, {ioPS, false},  {ioPDF, false}};

// The largest side a JPEG file can hold.
constexpr int32_t kMaxJpegSide = 65500;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixoran::fuzzing::UseTempFilesForLargeImages();
  // The PostScript and PDF writers draw through Qt's GUI classes.
  static QGuiApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "io_fuzz";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
  TPixoranIO io;
  TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
  io.LoadFromStream(in);
  TPXBitmap& picture = *io.PXBitmap();
  if (io.Aborting() || picture.Width() <= 0 || picture.Height() <= 0) return 0;
  // Every writer runs on each picture and most files load again: the
  // pixels a round of fifteen writers can afford under the sanitizers
  // bound the picture. Their cost grows with the pixels and, in the icon
  // writer's resampling most, with the rows, never with their square: a
  // 1 x 65536 picture costs about twice a 256 x 256 one, so any shape
  // within the bound is saved.
  if (int64_t{picture.Width()} * picture.Height() > (1 << 16)) return 0;
  const int32_t w = picture.Width(), h = picture.Height();
  for (const TWriter& writer : kWriters) {
    if (!FindFileFormatInfo(writer.type)) continue;
    TMemoryStream out;
    io.SetAborting(false);
    try {
      io.SaveToStream(out, writer.type);
    } catch (const EPXJpegException&) {
      // The codec refuses a side past the format's 65,500 and raises it
      // (after setting Aborting); it must refuse nothing smaller.
      if (writer.type != ioJPEG || !io.Aborting() || (w <= kMaxJpegSide && h <= kMaxJpegSide)) std::abort();
      continue;
    }
    // A writer may refuse a picture (an icon's size, say), but must say so.
    if (io.Aborting() || !writer.readsBack) continue;
    if (out.Size() == 0) std::abort();
    TPixoranIO back;
    out.SetPosition(0);
    back.LoadFromStream(out);
    if (back.Aborting() || back.PXBitmap()->Width() != w || back.PXBitmap()->Height() != h) {
      std::fprintf(stderr, "io_fuzz: %d x %d saved as type %d reads back %s as %d x %d (%s)\n", w, h, writer.type,
                   back.Aborting() ? "failing" : "", back.PXBitmap()->Width(), back.PXBitmap()->Height(),
                   back.LastResultText().c_str());
      std::abort();
    }
  }
  return 0;
}
