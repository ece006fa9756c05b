// Bitmap container: storage locations, rows, alpha channel, copies, sizes,
// fills and the temporary-file store.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

#include "core/kopxutils.h"
#include "platform/system.h"
#include "testsupport.h"
#include "core/pxfault_internal.h"

using namespace pixoran;

namespace {

using pixoran::testing::TempFolderScope;
using pixoran::testing::ThresholdScope;

// Two to the power of 40 bytes, a threshold no test image comes near, so a bitmap made under it is
// never pushed into a temporary file by its size.
constexpr int64_t kHuge = int64_t{1} << 40;

// A bitmap whose storage lands in the given location: the threshold decides
// between memory and file, the platform bitmap is asked for.
std::unique_ptr<TPXBitmap> Make(TPXLocation loc, int32_t w, int32_t h, TPXPixelFormat f) {
  // A threshold of 0 sends any non-empty image to a file, since a bitmap goes to a file once its
  // bytes pass the threshold; kHuge keeps it in memory. The scope sets the value that a new bitmap
  // copies into its MemoryThreshold at construction.
  ThresholdScope t(loc == pxTempFile ? 0 : kHuge);
  auto b = std::make_unique<TPXBitmap>();
  // The threshold only chooses between memory and file, so the platform location has to be asked
  // for by name.
  if (loc == pxTBitmap) b->SetLocation(pxTBitmap);
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void;
  // the bitmap is still returned after a failure so the caller's own checks report too.
  EXPECT_TRUE(b->Allocate(w, h, f));
  return b;
}

// The byte depends on column byte, row and seed, so a shifted, swapped or stale row shows. The +1
// keeps byte 0 of row 0 off zero, so fresh zeroed storage cannot pass. Example: Pat(2, 2) = 14 +
// 26 + 1 = 41.
uint8_t Pat(int64_t i, int32_t y, int seed = 0) { return static_cast<uint8_t>(i * 7 + y * 13 + seed * 31 + 1); }

// Computed in 64 bits so that a very wide row cannot overflow int32. For 37 pixels of pxBW1 this
// gives 37 bits: four whole bytes and five bits of a fifth.
int64_t PixelBits(TPXBitmap& b) { return static_cast<int64_t>(b.Width()) * b.BitCount(); }

// Writes a pattern into the pixel bits of every row (never the padding).
void Paint(TPXBitmap& b, int seed = 0) {
  const int64_t bits = PixelBits(b);
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    ASSERT_NE(row, nullptr);
    for (int64_t i = 0; i < bits / 8; ++i) row[i] = Pat(i, y, seed);
    if (bits % 8) {
      // Pixels sit most significant bit first, so the high bits of the last byte are pixels. For
      // 37 bits, 37 % 8 = 5 and the mask is 0xFF << 3 = 0xF8; the three low padding bits keep
      // whatever they held.
      const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits % 8));
      row[bits / 8] = static_cast<uint8_t>((row[bits / 8] & ~mask) | (Pat(bits / 8, y, seed) & mask));
    }
  }
}

// True when the pixel bits of every row hold the pattern.
::testing::AssertionResult HasPattern(TPXBitmap& b, int seed = 0) {
  // Returning an AssertionResult lets a failing check name the first wrong row and byte instead of
  // only reporting false.
  const int64_t bits = PixelBits(b);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    if (!row) return ::testing::AssertionFailure() << "no row " << y;
    for (int64_t i = 0; i < bits / 8; ++i)
      if (row[i] != Pat(i, y, seed))
        return ::testing::AssertionFailure() << "row " << y << " byte " << i << " is " << int(row[i]);
    if (bits % 8) {
      const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits % 8));
      // Only the masked pixel bits are compared, so padding bits changed by a copy or a fill are
      // not counted against it.
      if ((row[bits / 8] & mask) != (Pat(bits / 8, y, seed) & mask))
        return ::testing::AssertionFailure() << "row " << y << " last bits";
    }
  }
  return ::testing::AssertionSuccess();
}

// Pixel x is in byte x >> 3 at bit 7 - (x & 7). Example: pixel 9 is bit 6 of byte 1, the 0x40 used
// for the mono bitmap further down.
int Bit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

const char* LocName(TPXLocation l) { return l == pxInMemory ? "memory" : l == pxTempFile ? "file" : "TBitmap"; }
// Every test that loops over this covers memory, temporary file and platform bitmap in that order.
constexpr TPXLocation kLocations[] = {pxInMemory, pxTempFile, pxTBitmap};

}  // namespace

// ------------------------------------------------------------------ bit runs

TEST(BitmapBitRun, MatchesBitByBitCopyForEveryPhase) {
  // A fixed seed, so a failing phase gives the same bytes on every run.
  std::mt19937 rng(7);
  uint8_t src[8], dst[8], ref[8];
  // Start bits 0..15 for source and destination cover every bit phase within a byte twice. With n
  // up to 40 the highest bit touched is 15 + 40 - 1 = 54, still inside the 64 bits of the 8-byte
  // buffers.
  for (int sb = 0; sb < 16; ++sb)
    for (int db = 0; db < 16; ++db)
      for (int n = 0; n <= 40; ++n) {
        // The destination starts as random bytes equal to the reference, so any bit CopyBitRun
        // writes outside the run makes memcmp fail.
        for (int i = 0; i < 8; ++i) src[i] = static_cast<uint8_t>(rng()), dst[i] = ref[i] = static_cast<uint8_t>(rng());
        for (int k = 0; k < n; ++k) {
          const int v = Bit(src, sb + k);
          const int64_t x = db + k;
          // The reference copies one bit at a time: clear bit x in its byte, then set it from the
          // source bit at the same offset into the run.
          ref[x >> 3] = static_cast<uint8_t>((ref[x >> 3] & ~(0x80 >> (x & 7))) | (v << (7 - (x & 7))));
        }
        CopyBitRun(src, sb, dst, db, n);
        ASSERT_EQ(0, std::memcmp(dst, ref, 8)) << sb << " " << db << " " << n;
      }
}

// --------------------------------------------------------------- file buffer

TEST(FileBuffer, TemporaryFileIsGoneFromItsFolderAndReadsZeros) {
  // The two last folders do not exist yet, so opening has to create them.
  const std::string dir = pixoran::testing::MakeTempDir("fb") + "/a/b";
  TempFolderScope folder(dir);  // missing parents are created
  TPXFileBuffer fb;
  ASSERT_TRUE(fb.Open("", 1 << 20));
  EXPECT_TRUE(fb.IsOpen());
  EXPECT_EQ(fb.FileSize(), 1 << 20);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // The folder is empty while the buffer is still open, so the temporary file no longer has an
  // entry there.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_NE(fb.FileName().find("/pixoran"), std::string::npos);
  // The last 4096 bytes of a fresh 1 MB file read back as zeros.
  uint8_t* p = fb.MapBlock(pxaRead, 4096, 0, (1 << 20) - 4096);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0);
  fb.Close();
  EXPECT_FALSE(fb.IsOpen());
}

TEST(FileBuffer, OpenFailsWhenTheFolderCannotBeMade) {
  // Nothing can be created under /proc, so making the folder fails and Open has to report it.
  TempFolderScope folder("/proc/no/such/place");
  TPXFileBuffer fb;
  EXPECT_FALSE(fb.Open("", 100));
  EXPECT_FALSE(fb.IsOpen());
}

TEST(FileBuffer, AccessBitsAndUnmapOrder) {
  TPXFileBuffer fb;
  ASSERT_TRUE(fb.Open("", 64));
  // Block 0 is the only block mapped; after its unmap its address is no longer known to the
  // buffer.
  uint8_t* w = fb.MapBlock(pxaWrite, 8, 5, 8);
  EXPECT_EQ(fb.IndexOfBlock(w), 0);
  std::memset(w, 0xAB, 8);
  fb.UnmapBlock(w);
  EXPECT_EQ(fb.IndexOfBlock(w), -1);
  uint8_t* r = fb.MapBlock(pxaRead, 8, 0, 8);  // read-only: not written back
  // The 0xAB bytes written through the write block reached the file when it was unmapped.
  EXPECT_EQ(r[0], 0xAB);
  r[0] = 0x11;
  fb.UnmapBlock(r);
  // The 0x11 put into the read-only block was never written, and this write-only block is not
  // filled from the file, so it shows zero.
  uint8_t* z = fb.MapBlock(pxaWrite, 8, 0, 8);  // write-only: not read, starts at zero
  EXPECT_EQ(z[0], 0);
  uint8_t* a = fb.MapBlock(pxaRead | pxaWrite, 4, 0, 40);
  // a and b map the same four bytes; whichever is written back last decides what the file holds.
  uint8_t* b = fb.MapBlock(pxaRead | pxaWrite, 4, 0, 40);
  a[0] = 1, b[0] = 2;
  fb.UnmapAll();  // last to first: a's bytes win, z wrote its zeros
  EXPECT_EQ(fb.MapBlock(pxaRead, 4, 0, 40)[0], 1);
  // Offset 0 holds zero rather than 0xAB or 0x11: z's zeros were written back by UnmapAll.
  EXPECT_EQ(fb.MapBlock(pxaRead, 8, 0, 8)[0], 0);
}

TEST(FileBuffer, CopyToWholeFileAndRange) {
  TPXFileBuffer a, b;
  ASSERT_TRUE(a.Open("", 3 << 20));
  ASSERT_TRUE(b.Open("", 4 << 20));
  uint8_t* p = a.MapBlock(pxaWrite, 16, 0, (3 << 20) - 16);
  std::memset(p, 0x5A, 16);
  // p and q are both still mapped and dirty when CopyTo runs, so the copy only sees their bytes if
  // it writes them out first.
  uint8_t* q = a.MapBlock(pxaWrite, 4, 0, 1000);
  std::memset(q, 0x33, 4);
  // The whole file: unmaps the source's blocks first (writing them), and
  // the longer destination keeps its length.
  ASSERT_TRUE(a.CopyTo(b, 3 << 20, 0));
  EXPECT_EQ(b.FileSize(), 4 << 20);
  EXPECT_EQ(b.MapBlock(pxaRead, 16, 0, (3 << 20) - 16)[15], 0x5A);
  EXPECT_EQ(b.MapBlock(pxaRead, 4, 0, 1000)[0], 0x33);
  // A range (more than one 1 MB chunk) at an offset.
  TPXFileBuffer c;
  ASSERT_TRUE(c.Open("", 4 << 20));
  // Copies from byte 500 to the end of the 3 MB source into the same offsets of c, so both the
  // byte at 1000 and the block near 3 MB minus 16 arrive, across three 1 MB chunks.
  ASSERT_TRUE(a.CopyTo(c, (3 << 20) - 500, 500));
  EXPECT_EQ(c.MapBlock(pxaRead, 4, 0, 1000)[3], 0x33);
  EXPECT_EQ(c.MapBlock(pxaRead, 16, 0, (3 << 20) - 16)[0], 0x5A);

  TPXFileBuffer closed;
  // An unopened destination makes CopyTo return false.
  EXPECT_FALSE(a.CopyTo(closed, 10, 0));
}

TEST(FileBuffer, NamedFileIsDeletedOnCloseAndShortReadsRaise) {
  const std::string name = pixoran::testing::MakeTempDir("fbn") + "/rows.tmp";
  TPXFileBuffer fb;
  ASSERT_TRUE(fb.Open(name, 1000));
  // A named file has the requested size on disk as soon as it is open.
  EXPECT_EQ(FileSizeByName(name), 1000);
  // Shrinking the file to 10 bytes behind the buffer's back leaves the block at offset 500 with
  // nothing to read.
  ASSERT_EQ(::truncate(name.c_str(), 10), 0);  // the file lost its rows
  // A short read raises EPXStorageError rather than handing back a block of zeros.
  EXPECT_THROW(fb.MapBlock(pxaRead, 100, 0, 500), EPXStorageError);
  // The failed mapping left no block registered.
  EXPECT_EQ(fb.IndexOfBlock(nullptr), -1);
  fb.Close();
  // Closing deletes the named file as well.
  EXPECT_FALSE(PathExists(name));
}

// ------------------------------------------------------------------ creation

TEST(BitmapCreate, DefaultsAndThreshold) {
  {
    ThresholdScope t(12345);
    TPXBitmap b;
    // The threshold in scope is copied into each bitmap when it is constructed.
    EXPECT_EQ(b.MemoryThreshold, 12345);
    EXPECT_EQ(b.PixelFormat(), pxNone);
    EXPECT_EQ(b.Width() + b.Height() + b.PaletteCount(), 0);
    // An empty bitmap reports the temporary-file location.
    EXPECT_EQ(b.Location(), pxTempFile);
    EXPECT_EQ(b.AccessMode, 3);
    EXPECT_EQ(b.BWConversion, 1);
    EXPECT_EQ(b.MaxColors, 256);
    EXPECT_EQ(b.RowAlign, 32);
    EXPECT_FALSE(b.Full || b.HasAlphaChannel());
    // With no format there are no rows, so any row fetch gives null.
    EXPECT_EQ(b.Scanline(0), nullptr);
  }
  // A threshold of -1 asks for one derived from physical memory: half of the available memory, or
  // 0x2000000 when none can be read. The tolerance of 5% plus 64 MB allows for memory moving
  // between this reading and the bitmap's.
  ThresholdScope t(-1);
  TPXBitmap b;
  const int64_t avail = GetAvailablePhysicalMemory();  // moves a little between two readings
  if (avail == 0) EXPECT_EQ(b.MemoryThreshold, 0x2000000);
  else EXPECT_NEAR(static_cast<double>(b.MemoryThreshold), avail / 2.0, avail * 0.05 + (64 << 20));
}

TEST(BitmapCreate, BitCountRowLenAndZeroContentPerFormat) {
  struct Case {
    TPXPixelFormat f;
    int32_t bits, rowLen;
  } cases[] = {{pxBW1, 1, 4},     {pxPal8, 8, 12}, {pxGray8, 8, 12}, {pxGray16, 16, 20},
               {pxBGR24, 24, 32}, {px32f, 32, 40}, {pxCMYK, 32, 40}};
  for (TPXLocation loc : {pxInMemory, pxTempFile})
    for (const Case& c : cases) {
      auto b = Make(loc, 10, 3, c.f);
      EXPECT_EQ(b->Location(), loc);
      EXPECT_EQ(b->BitCount(), c.bits);
      EXPECT_EQ(b->RowLen(), c.rowLen);
      // Only pxPal8 gets a palette, always of 256 entries.
      EXPECT_EQ(b->PaletteCount(), c.f == pxPal8 ? 256 : 0);
      for (int y = 0; y < 3; ++y) {
        const uint8_t* row = b->Scanline(y);
        ASSERT_NE(row, nullptr);
        for (int i = 0; i < c.rowLen; ++i) ASSERT_EQ(row[i], 0) << LocName(loc) << " " << int(c.f);
      }
      // Rows outside 0..Height-1 give null, on both sides.
      EXPECT_EQ(b->Scanline(3), nullptr);
      EXPECT_EQ(b->Scanline(-1), nullptr);
    }
  TPXBitmap b;
  // RowAlign is counted in bits: 5 pixels of 8 bits are 40 bits, rounded to 48 bits, 6 bytes.
  b.RowAlign = 16;
  ASSERT_TRUE(b.Allocate(5, 2, pxGray8));
  EXPECT_EQ(b.RowLen(), 6);
  b.RowAlign = 8;
  // With 8-bit alignment, 5 pixels of 24 bits are 120 bits, exactly 15 bytes.
  ASSERT_TRUE(b.Allocate(5, 2, pxBGR24));
  EXPECT_EQ(b.RowLen(), 15);
}

TEST(BitmapCreate, LocationIsDecidedByTheThresholdAtEachAllocation) {
  // 10 x 10 pxBGR24: RowLen 32, 320 bytes.
  ThresholdScope t(320);
  TPXBitmap mem;
  mem.SetLocation(pxInMemory);
  ASSERT_TRUE(mem.Allocate(10, 10, pxBGR24));
  EXPECT_EQ(mem.Location(), pxInMemory);  // equal: as asked
  TPXBitmap file;                         // asks for a file
  ASSERT_TRUE(file.Allocate(10, 10, pxBGR24));
  EXPECT_EQ(file.Location(), pxTempFile);  // equal: as asked
  // 10 rows of 32 bytes are 320 bytes; 9 rows are 288 bytes, below the threshold, so memory is
  // used though a file was asked for.
  ASSERT_TRUE(file.Allocate(10, 9, pxBGR24));
  EXPECT_EQ(file.Location(), pxInMemory);  // below: memory
  // The threshold is read from the field at every Allocate, so lowering it to 319 turns the same
  // 320-byte request into a file.
  mem.MemoryThreshold = 319;
  ASSERT_TRUE(mem.Allocate(10, 10, pxBGR24));
  EXPECT_EQ(mem.Location(), pxTempFile);  // one byte more: file
}

TEST(BitmapCreate, MemoryRowsAreBottomUpInOneBlock) {
  auto b = Make(pxInMemory, 7, 5, pxGray8);
  // Memory rows are stored bottom up: row 0 has the highest address and row y sits y * RowLen
  // below it.
  EXPECT_EQ(b->Scanline(0) - b->Scanline(1), b->RowLen());
  EXPECT_EQ(b->Scanline(0) - b->Scanline(4), 4 * b->RowLen());
}

TEST(BitmapCreate, AbsurdSizesAreRefusedAndLeaveTheBitmapEmpty) {
  ThresholdScope t(std::numeric_limits<int64_t>::max());
  TPXBitmap b;
  ASSERT_TRUE(b.Allocate(4, 4, pxGray8));
  // The row would need 24 times the int32 maximum in bits; the refusal also frees the 4 x 4 image
  // held before.
  EXPECT_FALSE(b.Allocate(std::numeric_limits<int32_t>::max(), 1, pxBGR24));  // row over int32
  EXPECT_EQ(b.PixelFormat(), pxNone);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Scanline(0), nullptr);
  // A negative size is refused and leaves the bitmap empty.
  EXPECT_FALSE(b.Allocate(-1, 5, pxGray8));
  EXPECT_EQ(b.Height(), 0);
  // 2^28 x (2^31 - 1) bytes cannot be one memory block anywhere.
  b.SetLocation(pxInMemory);
  EXPECT_FALSE(b.Allocate(1 << 28, std::numeric_limits<int32_t>::max(), pxGray8));
  EXPECT_EQ(b.Width(), 0);
  // Alignments that are not a power of two are refused.
  b.RowAlign = 7;  // not an alignment
  EXPECT_FALSE(b.Allocate(3, 3, pxGray8));
  b.RowAlign = 32;
  // A zero width is accepted but gives no rows.
  EXPECT_TRUE(b.Allocate(0, 5, pxGray8));  // nothing to store
  EXPECT_EQ(b.Scanline(0), nullptr);
}

// Rows of tens of MB in memory (a block of their own on huge pages) behave
// as small ones: zeroed at every allocation, the last row reachable, handed
// over whole, and the allocation hook still counts them.
TEST(BitmapCreate, BigMemoryRowsAreZeroedMovedAndCounted) {
  ThresholdScope t(std::numeric_limits<int64_t>::max());
  TPXBitmap b;
  // Each row is 4001 * 24 = 96024 bits, rounded up to 96032 bits, 12004 bytes; times 2999 rows
  // that is 35,999,996 bytes.
  ASSERT_TRUE(b.Allocate(4001, 2999, pxBGR24));  // 36 MB
  ASSERT_EQ(b.Location(), pxInMemory);
  for (int32_t y : {0, 1500, 2998}) {
    const uint8_t* r = b.Scanline(y);
    EXPECT_TRUE(std::all_of(r, r + b.RowLen(), [](uint8_t v) { return v == 0; })) << y;
  }
  // Every byte, padding included, is set, so any byte that is not zero after the next Allocate
  // comes from old storage.
  for (int32_t y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), 0x5A, static_cast<size_t>(b.RowLen()));
  TPXBitmap c;
  b.TransferTo(c);
  EXPECT_EQ(c.Scanline(2998)[3 * 4001 - 1], 0x5A);
  // Allocating the same size again must give zeroed rows, not reuse the 0x5A ones.
  ASSERT_TRUE(c.Allocate(4001, 2999, pxBGR24));  // fresh rows again, not the old ones
  EXPECT_EQ(c.Scanline(2998)[3 * 4001 - 1], 0);
  EXPECT_EQ(c.Scanline(0)[0], 0);

  // Arming the library's countdown at 1 fails its first allocation: Allocate returns false instead
  // of throwing, and the bitmap is left empty.
  PXArmAllocationFault(1);
  EXPECT_FALSE(c.Allocate(5001, 3001, pxBGR24));
  EXPECT_TRUE(PXAllocationFaultFired());
  // Disarmed before the checks, so allocations made later in the test run normally.
  PXArmAllocationFault(0);
  EXPECT_EQ(c.PixelFormat(), pxNone);
  EXPECT_EQ(c.Scanline(0), nullptr);
}

TEST(BitmapCreate, HugeImageGoesToASparseTemporaryFile) {
  // Under a 1 MB threshold the requested memory location cannot be kept for an image this large.
  ThresholdScope t(1 << 20);
  TPXBitmap b;
  b.SetLocation(pxInMemory);
  ASSERT_TRUE(b.Allocate(100000, 100000, pxBGR24));  // 30 GB: nobody writes that much
  EXPECT_EQ(b.Location(), pxTempFile);
  // Each row is 100000 * 3 = 300000 bytes, already word-aligned, so the file is 300000 * 100000
  // bytes long even though almost none of it is ever written.
  EXPECT_EQ(b.FileBuffer().FileSize(), int64_t{300000} * 100000);
  uint8_t* row = b.Scanline(99999);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[299999], 0);
  row[299999] = 77;
  // Fetching row 0 moves the window off row 99999, so reading it again shows that the 77 was
  // written back to the file.
  b.Scanline(0);
  EXPECT_EQ(b.Scanline(99999)[299999], 77);
}

// ----------------------------------------------------------------- temp rows

TEST(BitmapTempFile, RowPointersAndExtraRows) {
  auto b = Make(pxTempFile, 16, 8, pxGray8);
  ASSERT_EQ(b->Location(), pxTempFile);
  uint8_t* r0 = b->Scanline(0);
  r0[0] = 10;
  uint8_t* r1 = b->Scanline(1);  // r0 is no longer to be used
  r1[0] = 11;
  EXPECT_EQ(b->Scanline(0)[0], 10);
  EXPECT_EQ(b->Scanline(1)[0], 11);

  // Extra rows are mappings of their own, outside the window that Scanline moves.
  uint8_t* e2 = b->MapRowExtra(2);
  uint8_t* e3 = b->MapRowExtra(3);
  e2[5] = 22;
  for (int y = 0; y < 8; ++y) b->Scanline(y);  // extra rows stay valid meanwhile
  e2[6] = 23;
  e3[1] = 33;
  // The argument is an index into the extra mappings, so 0 is e2 (row 2), not row 0.
  b->UnmapRowExtra(0);  // e2 written back
  EXPECT_EQ(b->Scanline(2)[5], 22);
  EXPECT_EQ(b->Scanline(2)[6], 23);
  b->UnmapRowExtra(5);  // out of range: ignored
  b->UnmapAllRows();    // e3 written back
  EXPECT_EQ(b->Scanline(3)[1], 33);

  // Memory and platform bitmaps give the plain row.
  auto m = Make(pxInMemory, 4, 4, pxGray8);
  // Outside a temporary file there is nothing to map and the extra row is the plain row pointer.
  EXPECT_EQ(m->MapRowExtra(2), m->Scanline(2));

  // The access mode restricts reads and write-backs.
  b->Scanline(0)[0] = 5;
  b->AccessMode = pxaRead;
  EXPECT_EQ(b->Scanline(0)[0], 5);
  b->Scanline(0)[0] = 6;  // read-only: dropped
  b->AccessMode = pxaWrite;
  EXPECT_EQ(b->Scanline(0)[0], 0);  // write-only: not read
  b->AccessMode = pxaRead | pxaWrite;
  // Fetching row 1 unmaps the write-only row 0, and that is what writes its zeros back.
  EXPECT_EQ(b->Scanline(1)[0], 11);
  EXPECT_EQ(b->Scanline(0)[0], 0);  // the write-only row was written back as zeros
}

TEST(BitmapTempFile, FullDiskIsAnErrorTheCallerSees) {
  // 1000 one-byte pixels make a row of exactly 1000 bytes, so each file is 100000 bytes and the
  // limit below falls at row 50.
  auto b = Make(pxTempFile, 1000, 100, pxGray8);
  auto dst = Make(pxTempFile, 1000, 100, pxGray8);
  ASSERT_EQ(b->Location(), pxTempFile);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the file-size limit fails with an error instead of killing
  // the test process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 50000;  // rows from 50 on cannot be written
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Made after the limit is set; a memory bitmap has no file, so only the file writes are
  // affected.
  auto mem = Make(pxInMemory, 1000, 100, pxGray8);
  // True only when the call raises EPXStorageError; any other exception still escapes and fails
  // the test.
  auto raises = [](auto&& fn) {
    try {
      fn();
    } catch (const EPXStorageError&) {
      return true;
    }
    return false;
  };
  const bool rowsThrew = raises([&] {
    for (int y = 0; y < 100; ++y) std::memset(b->Scanline(y), 1, 1000);
    b->UnmapAllRows();
  });
  // Rows go back to the file a window at a time: the failure shows once
  // they are flushed.
  const bool fillThrew = raises([&] {
    dst->Fill(3);
    dst->UnmapAllRows();
  });
  const bool copyThrew = raises([&] {
    mem->CopyRectTo(*dst, 0, 0, 0, 0, 1000, 100);
    dst->UnmapAllRows();
  });
  // The limit and the handler are restored before the checks, so a failed expectation cannot leave
  // them in force.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(rowsThrew);
  EXPECT_TRUE(fillThrew);
  EXPECT_TRUE(copyThrew);
  // Row 10 lies at bytes 10000..10999, under the 50000-byte limit, so it reached the file.
  EXPECT_EQ(b->Scanline(10)[0], 1);  // what could be written is there
  EXPECT_EQ(dst->Scanline(10)[0], 0);
}

// Read and write system calls of this process so far, as the kernel counts them.
std::pair<int64_t, int64_t> SyscallsSoFar() {
  // Linux exposes the read and write system call counts of the process here; -1 is kept when a key
  // is missing.
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0, reads = -1, writes = -1;
  while (io >> key >> value) {
    if (key == "syscr:") reads = value;
    if (key == "syscw:") writes = value;
  }
  return {reads, writes};
}

// A tall, narrow picture in a temporary file goes to and from the file a
// window of rows at a time, not a 12-byte row per system call.
TEST(BitmapTempFile, TallNarrowRowsTravelInWindows) {
  // Four BGR24 pixels are 12 bytes, a whole number of words, so 200000 rows come to 2.4 MB.
  constexpr int32_t kRows = 200000;
  auto b = Make(pxTempFile, 4, kRows, pxBGR24);
  ASSERT_EQ(b->Location(), pxTempFile);
  // The y >> 8 term makes rows 256 apart differ, so rows landing at a wrong offset would show.
  auto code = [](int32_t y, int i) { return static_cast<uint8_t>((y * 7 + i * 31 + (y >> 8)) & 0xFF); };
  const auto before = SyscallsSoFar();
  ASSERT_GE(before.first, 0) << "no system call counts in /proc/self/io";
  {
    // Under write-only access the rows are not read from the file first; the scope restores the
    // previous mode when it ends.
    TPXAccessScope writeOnly(*b, pxaWrite);
    for (int32_t y = 0; y < kRows; ++y) {
      uint8_t* row = b->Scanline(y);
      for (int i = 0; i < 12; ++i) row[i] = code(y, i);
    }
    // Flushed inside the scope so that the writes fall between the two counter readings.
    b->UnmapAllRows();
  }
  const auto written = SyscallsSoFar();
  int64_t wrong = 0;
  {
    TPXAccessScope readOnly(*b, pxaRead);
    for (int32_t y = kRows - 1; y >= 0; --y) {  // bottom up, as memory images are walked too
      const uint8_t* row = b->Scanline(y);
      for (int i = 0; i < 12; ++i) wrong += row[i] != code(y, i);
    }
  }
  const auto read = SyscallsSoFar();
  EXPECT_EQ(wrong, 0);
  // 2.4 MB of rows: a few dozen windows, where a call per row made 200,000.
  EXPECT_LT(written.second - before.second, 100);
  EXPECT_LT(read.first - written.first, 100);
}

// -------------------------------------------------------------------- alpha

TEST(BitmapAlpha, FreshChannelIsOpaqueAndFull) {
  for (TPXLocation loc : kLocations) {
    auto b = Make(loc, 10, 10, pxBGR24);
    TPXBitmap* a = b->GetAlphaChannel();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(b->HasAlphaChannel() && a->IsAlpha() && a->Full);
    EXPECT_EQ(a->PixelFormat(), pxGray8);
    EXPECT_EQ(a->Width() * 100 + a->Height(), 1010);
    // Even an image held in the platform bitmap gets its alpha channel in memory or in a file.
    EXPECT_NE(a->Location(), pxTBitmap);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) ASSERT_EQ(b->GetAlpha(x, y), 255);
    // The alpha channel has no alpha channel of its own.
    EXPECT_EQ(a->GetAlphaChannel(), nullptr);
    EXPECT_EQ(b->GetAlphaChannel(), a);
    b->RemoveAlphaChannel();
    EXPECT_FALSE(b->HasAlphaChannel());
  }
}

TEST(BitmapAlpha, FullFollowsWritesBelowTheMaximum) {
  auto b = Make(pxInMemory, 4, 4, pxBGR24);
  TPXBitmap* a = b->GetAlphaChannel();
  b->Full = true;
  // Writing 255 keeps Full set; writing anything less clears it on the channel and on its owner
  // alike.
  b->SetAlpha(1, 1, 255);
  EXPECT_TRUE(a->Full);
  EXPECT_TRUE(b->Full);
  b->SetAlpha(1, 1, 254);
  EXPECT_FALSE(a->Full);
  EXPECT_FALSE(b->Full);
  EXPECT_EQ(b->GetAlpha(1, 1), 254);
  EXPECT_EQ(a->GetAlpha(1, 1), 254);  // on the channel itself: its own bytes
  a->SetAlpha(1, 1, 255);
  // SyncFull recomputes Full from the bytes after the pixel is raised back to 255.
  a->SyncFull();
  EXPECT_TRUE(a->Full);

  auto g = Make(pxInMemory, 3, 1, pxGray8);
  g->Fill(255);
  // SetByte on a gray image keeps its own Full flag the same way SetAlpha does for a channel.
  g->SetByte(0, 0, 255);
  EXPECT_TRUE(g->Full);
  g->SetByte(2, 0, 7);
  EXPECT_FALSE(g->Full);
  EXPECT_EQ(g->GetByte(2, 0), 7);
}

TEST(BitmapAlpha, SyncFullLooksAtPixelsNotPadding) {
  auto g = Make(pxInMemory, 10, 2, pxGray8);  // RowLen 12
  // Only the 10 pixel bytes are set; bytes 10 and 11 of each row are padding and stay zero, yet
  // Full comes out true.
  for (int y = 0; y < 2; ++y) std::memset(g->Scanline(y), 255, 10);
  g->SyncFull();
  EXPECT_TRUE(g->Full);
  g->Scanline(1)[9] = 254;
  g->SyncFull();
  EXPECT_FALSE(g->Full);

  auto bw = Make(pxTempFile, 10, 2, pxBW1);  // 10 bits of 32
  // 0xFF and 0xC0 set bits 0..9, the 10 pixels; the 22 padding bits stay clear.
  for (int y = 0; y < 2; ++y) bw->Scanline(y)[0] = 0xFF, bw->Scanline(y)[1] = 0xC0;
  bw->SyncFull();
  EXPECT_TRUE(bw->Full);
  // 0x80 leaves bit 9 clear, so the last pixel of row 0 is no longer at its maximum.
  bw->Scanline(0)[1] = 0x80;
  bw->SyncFull();
  EXPECT_FALSE(bw->Full);

  // For a float image a value of 1.0 counts as the maximum.
  auto f = Make(pxInMemory, 3, 1, px32f);
  f->Fill(1.0);
  f->Full = false;
  f->SyncFull();
  EXPECT_TRUE(f->Full);
}

// ----------------------------------------------------------------- fill

TEST(BitmapFill, EveryFormatWritesItsPixelAndSetsFull) {
  for (TPXLocation loc : {pxInMemory, pxTempFile}) {
    auto bw = Make(loc, 10, 2, pxBW1);
    bw->Fill(0);
    EXPECT_FALSE(bw->Full);
    EXPECT_EQ(bw->Scanline(1)[0], 0);
    // Filling with 1 sets every byte of the row, padding bits included.
    bw->Fill(1);
    EXPECT_TRUE(bw->Full);
    for (int i = 0; i < bw->RowLen(); ++i) EXPECT_EQ(bw->Scanline(1)[i], 255);

    auto g = Make(loc, 3, 2, pxGray8);
    // Full is judged from the value passed, not the byte written: 0x1FF writes 0xFF bytes but
    // leaves Full false, while 255.9 truncates to 255 and sets it.
    g->Fill(0x1FF);  // low byte
    EXPECT_EQ(g->Scanline(0)[2], 0xFF);
    EXPECT_FALSE(g->Full);
    g->Fill(255.9);  // Trunc
    EXPECT_TRUE(g->Full);

    auto w = Make(loc, 3, 2, pxGray16);
    w->Fill(0x1234);
    // 16-bit samples are stored low byte first; bytes 4 and 5 are the third pixel.
    EXPECT_EQ(w->Scanline(1)[4] | w->Scanline(1)[5] << 8, 0x1234);
    EXPECT_FALSE(w->Full);
    w->Fill(65535);
    EXPECT_TRUE(w->Full);

    auto c = Make(loc, 3, 2, pxBGR24);
    c->Fill(clRed);  // framework colour: red in the low byte
    EXPECT_EQ(c->GetPixel24(2, 1), (TBGR{0, 0, 255}));
    EXPECT_FALSE(c->Full);
    c->Fill(clWindow);  // system colour resolved: white
    EXPECT_EQ(c->GetPixel24(0, 0), (TBGR{255, 255, 255}));
    EXPECT_TRUE(c->Full);

    auto f = Make(loc, 3, 2, px32f);
    f->Fill(0.25);
    float v;
    // Byte 8 is the third 4-byte float of the row.
    std::memcpy(&v, f->Scanline(1) + 8, 4);
    EXPECT_EQ(v, 0.25f);
    EXPECT_FALSE(f->Full);

    auto k = Make(loc, 3, 2, pxCMYK);
    // A CMYK fill stores the CMYK conversion of the colour, here red.
    k->Fill(RGBColor(255, 0, 0));
    const TCMYK red = RGBToCMYK(TBGR{0, 0, 255});
    EXPECT_EQ(0, std::memcmp(k->Scanline(1) + 8, &red, 4));
    EXPECT_FALSE(k->Full);
    k->Fill(clWhite);
    EXPECT_TRUE(k->Full);
    EXPECT_EQ(k->Scanline(0)[0], 255);
  }
  // A bitmap with no format ignores the fill and keeps Full clear.
  TPXBitmap none;
  none.Fill(255);  // nothing to do
  EXPECT_FALSE(none.Full);
}

TEST(BitmapFill, FillRectClipsAndWritesEachFormatAndFloatsKeepTheirFraction) {
  auto bw = Make(pxTempFile, 20, 3, pxBW1);
  bw->Fill(0);
  bw->Full = true;
  // Corners are inclusive and clipped: rows -5..1 become 0..1, columns 3..13 stay. FillRect leaves
  // Full as it was.
  bw->FillRect(3, -5, 13, 1, 1);
  EXPECT_TRUE(bw->Full);  // untouched
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(Bit(bw->Scanline(y), x), (y <= 1 && x >= 3 && x <= 13) ? 1 : 0);
  // A rectangle of one pixel clears only pixel (5, 0); its neighbour keeps the 1.
  bw->FillRect(5, 0, 5, 0, 0);
  EXPECT_EQ(Bit(bw->Scanline(0), 5), 0);
  EXPECT_EQ(Bit(bw->Scanline(0), 4), 1);

  auto f = Make(pxInMemory, 4, 2, px32f);
  // The value, not its truncation: kept as a mend, since a truncated float
  // fill could only ever write 0 or 1 into a 0..1 image.
  f->FillRect(1, 0, 99, 99, 0.75);
  float v0, v1;
  std::memcpy(&v0, f->Scanline(1), 4);
  std::memcpy(&v1, f->Scanline(1) + 12, 4);
  EXPECT_EQ(v0, 0.0f);
  // Columns 1..99 clip to 1..3; byte 12 is pixel 3, which holds the exact 0.75 while column 0
  // stays 0.
  EXPECT_EQ(v1, 0.75f);

  auto c = Make(pxTBitmap, 5, 5, pxBGR24);
  // Columns -3..1 and rows 3..10 clip to 0..1 and 3..4, so (1, 4) is filled while (2, 4) and (1,
  // 2) are not.
  c->FillRect(-3, 3, 1, 10, RGBColor(1, 2, 3));
  EXPECT_EQ(c->GetPixel24(1, 4), (TBGR{3, 2, 1}));
  EXPECT_EQ(c->GetPixel24(2, 4), (TBGR{}));
  EXPECT_EQ(c->GetPixel24(1, 2), (TBGR{}));
  // A rectangle whose second corner lies before its first fills nothing.
  c->FillRect(4, 4, 2, 2, 0);  // reversed: nothing
  EXPECT_EQ(c->GetPixel24(1, 4), (TBGR{3, 2, 1}));
}

// ------------------------------------------------------------- pixel reads

TEST(BitmapPixels, GetPixelAsRGBEveryFormat) {
  auto bw = Make(pxInMemory, 9, 1, pxBW1);
  // 0x80 in byte 1 is pixel 8, read back as white; pixel 7 is in byte 0 and stays black.
  bw->Scanline(0)[1] = 0x80;
  EXPECT_EQ(bw->GetPixelAsRGB(8, 0), (TBGR{255, 255, 255}));
  EXPECT_EQ(bw->GetPixelAsRGB(7, 0), (TBGR{0, 0, 0}));

  auto pal = Make(pxInMemory, 2, 1, pxPal8);
  pal->SetPaletteEntry(3, TBGR{1, 2, 3});
  pal->Scanline(0)[1] = 3;
  EXPECT_EQ(pal->GetPixelAsRGB(1, 0), (TBGR{1, 2, 3}));

  auto g16 = Make(pxInMemory, 2, 1, pxGray16);
  // A 16-bit gray sample is reduced to its high byte: 0xAB34 gives 0xAB in all three channels.
  g16->Scanline(0)[2] = 0x34, g16->Scanline(0)[3] = 0xAB;
  EXPECT_EQ(g16->GetPixelAsRGB(1, 0), (TBGR{0xAB, 0xAB, 0xAB}));

  auto f = Make(pxInMemory, 3, 1, px32f);
  const float vals[3] = {0.5f, 2.0f, -1.0f};
  std::memcpy(f->Scanline(0), vals, 12);
  // Floats are scaled to 0..255 and clamped: 0.5 gives 127, 2.0 gives 255, -1.0 gives 0.
  EXPECT_EQ(f->GetPixelAsRGB(0, 0).g, 127);
  EXPECT_EQ(f->GetPixelAsRGB(1, 0).g, 255);
  EXPECT_EQ(f->GetPixelAsRGB(2, 0).g, 0);

  auto k = Make(pxInMemory, 1, 1, pxCMYK);
  const uint8_t cmyk[4] = {255, 128, 0, 200};
  std::memcpy(k->Scanline(0), cmyk, 4);
  EXPECT_EQ(k->GetPixelAsRGB(0, 0), CMYKToRGB(TCMYK{255, 128, 0, 200}));

  TPXBitmap none;
  // A bitmap with no format reads as black.
  EXPECT_EQ(none.GetPixelAsRGB(0, 0), (TBGR{}));
}

TEST(BitmapPixels, IsGrayscale) {
  auto c = Make(pxTempFile, 4, 3, pxBGR24);
  c->Fill(RGBColor(9, 9, 9));
  EXPECT_TRUE(c->IsGrayscale());
  // Byte 3 * 3 + 1 is the green of pixel 3 in row 2, which makes that one pixel unequal in its
  // channels.
  c->Scanline(2)[3 * 3 + 1] = 10;
  EXPECT_FALSE(c->IsGrayscale());
  auto p = Make(pxInMemory, 4, 3, pxPal8);
  EXPECT_TRUE(p->IsGrayscale());  // a fresh palette is a gray ramp
  p->SetPaletteEntry(200, TBGR{1, 1, 2});
  EXPECT_FALSE(p->IsGrayscale());
  // Index 256 is past the palette: writing it does nothing and reading it, like reading -1, gives
  // black.
  p->SetPaletteEntry(256, TBGR{1, 1, 2});  // outside: ignored
  EXPECT_EQ(p->GetPaletteEntry(256), (TBGR{}));
  EXPECT_EQ(p->GetPaletteEntry(-1), (TBGR{}));
  // A float image has one channel and so always counts as gray.
  EXPECT_TRUE(Make(pxInMemory, 2, 2, px32f)->IsGrayscale());
}

// ------------------------------------------------------------ copy round trips

namespace {

// A paletted image with a pattern, a palette of its own and an alpha channel.
std::unique_ptr<TPXBitmap> MakeSource(TPXLocation loc, TPXPixelFormat f = pxPal8) {
  // 37 is not a multiple of 8, so the pxBW1 case has a partly used last byte, and 11 rows are more
  // than one word.
  auto b = Make(loc, 37, 11, f);
  Paint(*b);
  if (f == pxPal8)
    for (int i = 0; i < 256; ++i) b->SetPaletteEntry(i, TBGR{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  TPXBitmap* a = b->GetAlphaChannel();
  Paint(*a, 5);
  // 0 differs from the default 1, so a copy that carries the setting can be told from one that
  // does not.
  b->BWConversion = 0;
  return b;
}

// Checks size, pattern, palette and alpha pattern of a MakeSource image; the caller passes the
// format and whether the alpha channel should be there.
void ExpectSameImage(TPXBitmap& b, TPXPixelFormat f, bool withAlpha) {
  EXPECT_EQ(b.PixelFormat(), f);
  EXPECT_EQ(b.Width(), 37);
  EXPECT_EQ(b.Height(), 11);
  EXPECT_TRUE(HasPattern(b));
  if (f == pxPal8) {
    EXPECT_EQ(b.PaletteCount(), 256);
    EXPECT_EQ(b.GetPaletteEntry(200), (TBGR{200, 55, 100}));
  }
  EXPECT_EQ(b.HasAlphaChannel(), withAlpha);
  if (withAlpha) {
    EXPECT_EQ(b.GetAlphaChannel()->Width(), 37);
    EXPECT_TRUE(HasPattern(*b.GetAlphaChannel(), 5));
  }
}

}  // namespace

TEST(BitmapCopy, AssignBetweenEveryPairOfLocations) {
  for (TPXLocation from : kLocations)
    for (TPXLocation to : kLocations)
      for (TPXPixelFormat f : {pxPal8, pxBGR24, pxBW1}) {
        // Nine location pairs times three formats; the trace names the case that failed.
        SCOPED_TRACE(std::string(LocName(from)) + " -> " + LocName(to) + " format " + std::to_string(f));
        auto src = MakeSource(from, f);
        src->Full = true;
        // A destination of another size and format, so Assign has to replace it all.
        auto dst = Make(to, 3, 3, pxGray8);
        // The cast picks the Assign overload that takes the library's base bitmap class.
        dst->Assign(static_cast<TPXBaseBitmap*>(src.get()));
        ExpectSameImage(*dst, f, true);
        EXPECT_TRUE(dst->Full);
        EXPECT_EQ(dst->BWConversion, 0);
        if (to == pxTBitmap) {
          EXPECT_EQ(dst->Location(), pxTBitmap);
        }
        if (to == pxTBitmap && f == pxPal8) {
          // The platform palette holds entry 200 as red 100 and blue 200, the TBGR {200, 55, 100}
          // swapped into red, green, blue fields.
          const TPaletteEntry e = dst->VclBitmap()->GetPaletteEntry(200);
          EXPECT_EQ(e.Red, 100);
          EXPECT_EQ(e.Blue, 200);
        }
        ExpectSameImage(*src, f, true);  // the source is untouched
      }
}

TEST(BitmapCopy, AssignBetweenTempFilesCopiesTheWholeFileWithDirtyRows) {
  auto src = Make(pxTempFile, 300, 200, pxBGR24);
  Paint(*src);
  // Row 7 is changed only in an extra mapping, so the copy has to write it out before copying the
  // file.
  src->MapRowExtra(7)[0] = 99;  // mapped, not yet written
  auto dst = Make(pxTempFile, 1, 1, pxGray8);
  // Threshold 0 keeps the destination in a file, so the file-to-file path is the one taken.
  dst->MemoryThreshold = 0;
  dst->Assign(static_cast<TPXBaseBitmap*>(src.get()));
  EXPECT_EQ(dst->Location(), pxTempFile);
  // Equal file sizes show the whole file was copied rather than rebuilt row by row.
  EXPECT_EQ(dst->FileBuffer().FileSize(), src->FileBuffer().FileSize());
  EXPECT_EQ(dst->Scanline(7)[0], 99);
  // The 99 is put back to the pattern so HasPattern can check every other byte.
  dst->Scanline(7)[0] = Pat(0, 7);
  EXPECT_TRUE(HasPattern(*dst));
  EXPECT_EQ(src->AccessMode, 3);  // restored after the copy
  EXPECT_EQ(dst->AccessMode, 3);
}

TEST(BitmapCopy, AssignFreesAStaleAlphaAndKeepsFull) {
  for (TPXLocation to : kLocations) {
    auto src = Make(pxInMemory, 5, 5, pxBGR24);
    src->Fill(clWhite);
    auto dst = Make(to, 5, 5, pxBGR24);
    dst->GetAlphaChannel()->Fill(0);
    // The source has no alpha channel, so the destination's old one is freed rather than kept
    // stale.
    dst->Assign(static_cast<TPXBaseBitmap*>(src.get()));
    EXPECT_FALSE(dst->HasAlphaChannel()) << LocName(to);
    EXPECT_TRUE(dst->Full);
  }
  // Other classes and the bitmap itself are ignored; its own alpha channel is a source like any.
  auto b = Make(pxInMemory, 6, 4, pxBGR24);
  // A null source and the bitmap itself are both ignored, leaving the 6 x 4 image.
  b->Assign(static_cast<TPXBaseBitmap*>(nullptr));
  b->Assign(static_cast<TPXBaseBitmap*>(b.get()));
  EXPECT_EQ(b->Width(), 6);
  Paint(*b->GetAlphaChannel(), 2);
  // The bitmap's own alpha channel is copied like any other source: the image becomes gray with
  // that pattern and has no alpha channel afterwards.
  b->Assign(static_cast<TPXBaseBitmap*>(b->GetAlphaChannel()));
  EXPECT_EQ(b->PixelFormat(), pxGray8);
  EXPECT_FALSE(b->HasAlphaChannel());
  EXPECT_TRUE(HasPattern(*b, 2));
}

TEST(BitmapCopy, CopyPixelsFromKeepsLocationAlphaAndBWConversion) {
  for (TPXLocation to : kLocations) {
    auto src = MakeSource(pxInMemory);
    src->Full = true;
    auto dst = Make(to, 37, 11, pxBGR24);
    dst->GetAlphaChannel()->Fill(9);
    dst->BWConversion = 1;
    // CopyPixelsFrom takes the pixels, format and palette, but keeps the destination's location,
    // alpha channel and BWConversion.
    dst->CopyPixelsFrom(*src);
    if (to == pxTBitmap) {
      EXPECT_EQ(dst->Location(), pxTBitmap);
    }
    EXPECT_TRUE(HasPattern(*dst)) << LocName(to);
    EXPECT_EQ(dst->GetPaletteEntry(200), (TBGR{200, 55, 100}));
    EXPECT_EQ(dst->GetAlpha(3, 3), 9);  // its own alpha, not the source's
    EXPECT_EQ(dst->BWConversion, 1);
    // Full is not carried over though the source had it set.
    EXPECT_FALSE(dst->Full);
  }
}

TEST(BitmapCopy, SetLocationRoundTripKeepsEverything) {
  auto b = MakeSource(pxInMemory);
  b->Full = true;
  b->MemoryThreshold = 0;  // every move below lands where asked
  for (TPXLocation loc : {pxTempFile, pxTBitmap, pxInMemory, pxTBitmap, pxTempFile}) {
    b->SetLocation(loc);
    // With a threshold of 0, a move to memory lands in a temporary file instead; every other
    // location is kept as asked.
    EXPECT_EQ(b->Location(), loc == pxInMemory ? pxTempFile : loc);
    ExpectSameImage(*b, pxPal8, true);
    EXPECT_TRUE(b->Full);
  }
  // With a huge threshold the move to memory is kept.
  b->MemoryThreshold = kHuge;
  b->SetLocation(pxInMemory);
  EXPECT_EQ(b->Location(), pxInMemory);
  ExpectSameImage(*b, pxPal8, true);
}

TEST(BitmapCopy, TransferToHandsEverythingOver) {
  for (TPXLocation loc : kLocations) {
    auto src = MakeSource(loc);
    src->Full = true;
    // A row left mapped in the file has to go along with the hand-over.
    if (loc == pxTempFile) src->Scanline(3);  // a mapped row goes along
    TPXBitmap target;
    target.Allocate(4, 4, pxGray8);
    // The target had an image and an alpha channel of its own; both are replaced.
    target.GetAlphaChannel();
    src->TransferTo(target);
    EXPECT_EQ(target.Location(), loc);
    ExpectSameImage(target, pxPal8, true);
    EXPECT_TRUE(target.Full);
    EXPECT_EQ(target.BWConversion, 0);
    EXPECT_EQ(src->PixelFormat(), pxNone);
    EXPECT_EQ(src->Width() + src->PaletteCount(), 0);
    EXPECT_FALSE(src->HasAlphaChannel() || src->FileBuffer().IsOpen());
    // The emptied source keeps its location and no file stays open for it.
    EXPECT_EQ(src->Location(), loc);  // the location stays
    EXPECT_EQ(src->Scanline(0), nullptr);
  }
}

TEST(BitmapCopy, MovesIntoThePlatformBitmapRefuseFloatAndCMYK) {
  for (TPXPixelFormat f : {px32f, pxCMYK}) {
    const std::string msg = f == px32f ? "px32f pixel format not allowed when Location=pxTBitmap"
                                       : "pxCMYK pixel format not allowed when Location=pxTBitmap";
    auto src = Make(pxInMemory, 6, 3, f);
    Paint(*src);
    try {
      // A float or CMYK image cannot move into the platform bitmap; the error text names the
      // format.
      src->SetLocation(pxTBitmap);
      ADD_FAILURE() << "no refusal";
    } catch (const EPXBitmapError& e) {
      EXPECT_EQ(e.what(), msg);
    }
    EXPECT_EQ(src->Location(), pxInMemory);
    EXPECT_TRUE(HasPattern(*src));  // the image survives a refused move

    auto dst = Make(pxTBitmap, 4, 4, pxBGR24);
    Paint(*dst, 3);
    // Assign, CopyPixelsFrom and Allocate with such a format all throw and leave the platform
    // image as it was.
    EXPECT_THROW(dst->Assign(static_cast<TPXBaseBitmap*>(src.get())), EPXBitmapError);
    EXPECT_THROW(dst->CopyPixelsFrom(*src), EPXBitmapError);
    EXPECT_EQ(dst->PixelFormat(), pxBGR24);
    EXPECT_TRUE(HasPattern(*dst, 3));
    EXPECT_THROW(dst->Allocate(2, 2, f), EPXBitmapError);
    EXPECT_TRUE(HasPattern(*dst, 3));
  }
}

TEST(BitmapCopy, Gray16IntoThePlatformBitmapKeepsTheHighBytes) {
  auto src = Make(pxTempFile, 5, 2, pxGray16);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) src->Scanline(y)[2 * x] = 0x11, src->Scanline(y)[2 * x + 1] = uint8_t(x * 40 + y);
  auto dst = Make(pxTBitmap, 1, 1, pxBGR24);
  dst->Assign(static_cast<TPXBaseBitmap*>(src.get()));
  EXPECT_EQ(dst->BitCount(), 8);
  EXPECT_EQ(dst->PixelFormat(), pxPal8);                    // an 8-bit platform bitmap is paletted ...
  EXPECT_EQ(dst->GetPaletteEntry(77), (TBGR{77, 77, 77}));  // ... with a gray ramp
  // Pixel (4, 1) has high byte 4 * 40 + 1 = 161.
  EXPECT_EQ(dst->Scanline(1)[4], 161);
  // Pixel (3, 0) has high byte 120, which the gray ramp turns into equal channels.
  EXPECT_EQ(dst->GetPixelAsRGB(3, 0), (TBGR{120, 120, 120}));

  src->SetLocation(pxTBitmap);
  EXPECT_EQ(src->PixelFormat(), pxPal8);
  // After its own move the source holds 8-bit indices: pixel (2, 0) has high byte 80.
  EXPECT_EQ(src->Scanline(0)[2], 80);
  // An alpha channel moved there stays gray.
  auto b = Make(pxInMemory, 3, 3, pxBGR24);
  TPXBitmap* a = b->GetAlphaChannel();
  a->SetAlpha(2, 2, 17);
  a->SetLocation(pxTBitmap);
  // An alpha channel moved into the platform bitmap stays pxGray8 with no palette.
  EXPECT_EQ(a->PixelFormat(), pxGray8);
  EXPECT_EQ(a->GetAlpha(2, 2), 17);
  EXPECT_EQ(a->PaletteCount(), 0);
}

// ----------------------------------------------------------- platform bitmap

TEST(BitmapTBitmap, AllocateSetsThePlatformFormat) {
  auto bw = Make(pxTBitmap, 10, 2, pxBW1);
  EXPECT_EQ(bw->VclBitmap()->PixelFormat(), pf1bit);
  bw->Fill(1);
  // In a platform mono bitmap a set bit reads as white.
  EXPECT_EQ(bw->VclBitmap()->Image().pixel(9, 1), qRgb(255, 255, 255));  // a set bit is white
  auto g = Make(pxTBitmap, 10, 2, pxGray8);
  // An 8-bit platform bitmap is paletted, so gray is given as pxPal8 with a ramp palette.
  EXPECT_EQ(g->PixelFormat(), pxPal8);
  EXPECT_EQ(g->GetPaletteEntry(10), (TBGR{10, 10, 10}));
  EXPECT_EQ(g->VclBitmap()->PixelFormat(), pf8bit);
  auto c = Make(pxTBitmap, 10, 2, pxBGR24);
  EXPECT_EQ(c->VclBitmap()->PixelFormat(), pf24bit);
  c->Fill(RGBColor(10, 20, 30));
  EXPECT_EQ(c->VclBitmap()->Image().pixel(9, 1), qRgb(10, 20, 30));
  // In the platform location the rows are the platform's own, top down, so row 1 is the same
  // pointer.
  EXPECT_EQ(c->Scanline(1), c->VclBitmap()->ScanLine(1));  // top-down, the platform's rows
}

TEST(BitmapTBitmap, AttachReportsFormatAndIsNeverFreed) {
  TBitmap tb;
  tb.SetPixelFormat(pf8bit);
  tb.SetSize(6, 4);
  tb.SetPaletteEntries(5, {TPaletteEntry{10, 20, 30, 0}});
  tb.ScanLine(2)[3] = 5;
  {
    TPXBitmap b;
    b.AttachTBitmap(&tb, true);
    EXPECT_EQ(b.Location(), pxTBitmap);
    EXPECT_EQ(b.PixelFormat(), pxPal8);
    EXPECT_EQ(b.Width(), 6);
    // Entry 5 is red 10, green 20, blue 30, which TBGR gives as {30, 20, 10}.
    EXPECT_EQ(b.GetPixelAsRGB(3, 2), (TBGR{30, 20, 10}));
    b.SetPaletteEntry(5, TBGR{1, 2, 3});
    // Palette writes go straight to the attached bitmap: TBGR {1, 2, 3} sets its red to 3.
    EXPECT_EQ(tb.GetPaletteEntry(5).Red, 3);
    TPXBitmap alpha;
    // A bitmap set up as alpha reports the attached 8-bit image as gray and reads the index 5 as
    // an alpha value.
    alpha.InitAsAlpha(1, 1, pxInMemory);
    alpha.AttachTBitmap(&tb, true);
    EXPECT_EQ(alpha.PixelFormat(), pxGray8);
    EXPECT_EQ(alpha.GetAlpha(3, 2), 5);
    b.FreeImage();
  }  // neither frees the attached bitmap
  EXPECT_EQ(tb.Width(), 6);
  EXPECT_EQ(tb.ScanLine(2)[3], 5);

  TPXBitmap b;
  // Attaching null leaves the bitmap empty.
  b.AttachTBitmap(nullptr, false);
  EXPECT_EQ(b.PixelFormat(), pxNone);
}

TEST(BitmapTBitmap, RowTableFollowsTheBitmapWhenItChanges) {
  auto b = Make(pxTBitmap, 4, 4, pxBGR24);
  b->GetAlphaChannel();
  TBitmap* tb = b->VclBitmap();
  // The size is changed on the platform bitmap directly, not through the wrapper.
  tb->SetSize(9, 7);  // new rows elsewhere
  EXPECT_EQ(b->Width(), 9);
  EXPECT_EQ(b->Height(), 7);
  // 9 pixels of 24 bits are 216 bits, rounded to 224 bits, 28 bytes.
  EXPECT_EQ(b->RowLen(), 28);
  EXPECT_EQ(b->Scanline(6), tb->ScanLine(6));
  EXPECT_EQ(b->GetAlphaChannel()->Width(), 9);  // the alpha channel follows
  tb->SetSize(5, 5);
  EXPECT_EQ(b->Scanline(4), tb->ScanLine(4));  // a row fetch alone notices too
  EXPECT_EQ(b->Scanline(5), nullptr);
  // Formats it cannot read as rows are turned into 24-bit ones.
  tb->SetPixelFormat(pf32bit);
  EXPECT_EQ(b->PixelFormat(), pxBGR24);
  EXPECT_EQ(tb->PixelFormat(), pf24bit);
}

TEST(BitmapTBitmap, CanvasDrawingShowsInTheRows) {
  auto b = Make(pxInMemory, 8, 8, pxBGR24);
  Paint(*b);
  TCanvas* canvas = b->GetCanvas();
  // Asking for a canvas moves the memory image into the platform bitmap with its pixels intact.
  EXPECT_EQ(b->Location(), pxTBitmap);
  EXPECT_TRUE(HasPattern(*b));
  canvas->Brush.Color = RGBColor(200, 100, 50);
  // Rect's right and bottom are exclusive: (3, 3) is painted, (4, 4) keeps its pattern, bytes
  // 12..14 of row 4.
  canvas->FillRect(Rect(2, 2, 4, 4));
  EXPECT_EQ(b->GetPixel24(3, 3), (TBGR{50, 100, 200}));
  EXPECT_EQ(b->GetPixel24(4, 4), (TBGR{Pat(12, 4), Pat(13, 4), Pat(14, 4)}));
  TPXBitmap empty;
  // Even an empty bitmap hands out a platform bitmap, and moves to that location to do so.
  ASSERT_NE(empty.VclBitmap(), nullptr);
  EXPECT_EQ(empty.Location(), pxTBitmap);
}

TEST(BitmapTBitmap, CopyFromTBitmapFormats) {
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  mono.SetSize(10, 2);
  // 0x40 in byte 1 is bit 6, pixel 9.
  mono.ScanLine(1)[1] = 0x40;  // pixel 9 white
  TPXBitmap b;
  b.Assign(&mono);
  EXPECT_EQ(b.PixelFormat(), pxBW1);
  EXPECT_EQ(b.GetPixelAsRGB(9, 1), (TBGR{255, 255, 255}));
  EXPECT_EQ(b.GetPixelAsRGB(8, 1), (TBGR{0, 0, 0}));

  // Once the mono palette is not black and white, the copy becomes pxPal8 with one index per
  // pixel: pixel 9 has index 1, blue.
  mono.SetPaletteEntries(0, {TPaletteEntry{255, 0, 0, 0}, TPaletteEntry{0, 0, 255, 0}});  // red, blue
  b.CopyFromTBitmap(mono);
  EXPECT_EQ(b.PixelFormat(), pxPal8);
  EXPECT_EQ(b.Scanline(1)[9], 1);
  EXPECT_EQ(b.Scanline(1)[8], 0);
  EXPECT_EQ(b.GetPixelAsRGB(9, 1), (TBGR{255, 0, 0}));
  EXPECT_EQ(b.GetPaletteEntry(0), (TBGR{0, 0, 255}));

  TBitmap hi;
  hi.SetPixelFormat(pf16bit);
  hi.SetSize(2, 1);
  // 0xFFFF in 5-6-5 gives 31 << 3 = 248, 63 << 2 = 252, 248; 0x001F is blue 31, that is 248.
  hi.ScanLine(0)[0] = 0xFF, hi.ScanLine(0)[1] = 0xFF;  // 565 white
  hi.ScanLine(0)[2] = 0x1F, hi.ScanLine(0)[3] = 0x00;  // blue 31
  b.CopyFromTBitmap(hi);
  EXPECT_EQ(b.PixelFormat(), pxBGR24);
  EXPECT_EQ(b.GetPixel24(0, 0), (TBGR{248, 252, 248}));
  EXPECT_EQ(b.GetPixel24(1, 0), (TBGR{248, 0, 0}));

  TBitmap h15;
  h15.SetPixelFormat(pf15bit);
  h15.SetSize(1, 1);
  // 0x7C00 in 5-5-5 is red 31, so the red channel is 248.
  h15.ScanLine(0)[0] = 0x00, h15.ScanLine(0)[1] = 0x7C;  // red 31
  b.CopyFromTBitmap(h15);
  EXPECT_EQ(b.GetPixel24(0, 0), (TBGR{0, 0, 248}));

  TBitmap t32;
  t32.SetPixelFormat(pf32bit);
  t32.SetSize(2, 1);
  // qRgb(1, 2, 3) comes back as TBGR {3, 2, 1}.
  t32.Image().setPixel(1, 0, qRgb(1, 2, 3));
  b.CopyFromTBitmap(t32);
  EXPECT_EQ(b.GetPixel24(1, 0), (TBGR{3, 2, 1}));

  TBitmap p8;
  p8.SetPixelFormat(pf8bit);
  p8.SetSize(3, 1);
  p8.SetPaletteEntries(2, {TPaletteEntry{7, 8, 9, 0}});
  p8.ScanLine(0)[2] = 2;
  b.CopyFromTBitmap(p8);
  EXPECT_EQ(b.PixelFormat(), pxPal8);
  EXPECT_EQ(b.GetPixelAsRGB(2, 0), (TBGR{9, 8, 7}));
  EXPECT_FALSE(b.Full);

  // In the platform location the bitmap is copied as it is.
  auto t = Make(pxTBitmap, 1, 1, pxBGR24);
  t->CopyFromTBitmap(p8);
  EXPECT_EQ(t->PixelFormat(), pxPal8);
  EXPECT_EQ(t->GetPixelAsRGB(2, 0), (TBGR{9, 8, 7}));
  // The rows are copied, not shared with the source bitmap.
  EXPECT_NE(t->Scanline(0), p8.ScanLine(0));
}

// --------------------------------------------------------------------- size

TEST(BitmapSize, WidthAndHeightKeepTheOverlapAndZeroTheGain) {
  for (TPXLocation loc : kLocations)
    for (TPXPixelFormat f : {pxBW1, pxPal8, pxBGR24, pxGray16}) {
      // Gray16 in the platform location becomes 8-bit paletted, so that pair is left out.
      if (loc == pxTBitmap && f == pxGray16) continue;
      SCOPED_TRACE(std::string(LocName(loc)) + " format " + std::to_string(f));
      auto b = Make(loc, 13, 6, f);
      // 0xFFFF and white set every bit, padding included, so a grown area could only read zero if
      // it is cleared.
      b->Fill(f == pxBGR24 ? clWhite : 0xFFFF);  // padding bits set too
      if (f == pxPal8) b->SetPaletteEntry(9, TBGR{1, 2, 3});
      b->GetAlphaChannel()->Fill(200);
      b->SetWidth(30);
      b->SetHeight(9);
      EXPECT_EQ(b->Width(), 30);
      EXPECT_EQ(b->Height(), 9);
      EXPECT_FALSE(b->Full);
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 30; ++x) {
          const uint8_t want = (x < 13 && y < 6) ? 255 : 0;
          // The old 13 x 6 corner keeps its white; every gained pixel reads 0.
          ASSERT_EQ(b->GetPixelAsRGB(x, y).r, want) << x << "," << y;
        }
      EXPECT_EQ(b->GetAlphaChannel()->Width(), 30);
      EXPECT_EQ(b->GetAlpha(12, 5), 200);
      // The alpha channel keeps 200 where it had values and is zero in the gained area.
      EXPECT_EQ(b->GetAlpha(13, 5), 0);
      if (f == pxPal8) {
        EXPECT_EQ(b->GetPaletteEntry(9), (TBGR{1, 2, 3}));
      }
      b->SetWidth(5);
      b->SetHeight(2);
      EXPECT_EQ(b->GetPixelAsRGB(4, 1).r, 255);
      b->SetWidth(6);
      // Shrinking to 5 columns and growing to 6 gives a zero column, not the old content of column
      // 5.
      EXPECT_EQ(b->GetPixelAsRGB(5, 1).r, 0);
    }
}

TEST(BitmapSize, ZeroSizesNeverTouchMissingStorage) {
  for (TPXLocation loc : kLocations) {
    auto b = Make(loc, 8, 4, pxPal8);
    b->SetPaletteEntry(1, TBGR{4, 5, 6});
    b->Fill(3);
    b->SetWidth(0);
    EXPECT_EQ(b->Width(), 0);
    EXPECT_EQ(b->Scanline(0), nullptr);
    b->SetWidth(5);
    EXPECT_EQ(b->Height(), 4);
    ASSERT_NE(b->Scanline(3), nullptr);
    // After a width of 0 the rows come back zero, while the palette stays.
    EXPECT_EQ(b->Scanline(3)[4], 0);
    EXPECT_EQ(b->GetPaletteEntry(1), (TBGR{4, 5, 6}));  // the palette stays
    b->SetHeight(0);
    EXPECT_EQ(b->Scanline(0), nullptr);
    b->SetHeight(2);
    EXPECT_EQ(b->Scanline(1)[0], 0);
  }
  TPXBitmap none;
  // Without a format only the number changes; no rows are made.
  none.SetWidth(10);  // no format: only the number changes
  EXPECT_EQ(none.Width(), 10);
  EXPECT_EQ(none.Scanline(0), nullptr);
}

namespace {
// Columns of row y: 'f' fill, 'o' old content, by runs.
std::string ColumnKinds(TPXBitmap& b, int32_t y, uint8_t fill) {
  // Used on pxGray8 rows, where column x is byte x.
  std::string s;
  for (int32_t x = 0; x < b.Width(); ++x) s += b.Scanline(y)[x] == fill ? 'f' : 'o';
  return s;
}
}  // namespace

TEST(BitmapSize, ResizeAlignsOldContent) {
  for (TPXLocation loc : kLocations) {
    SCOPED_TRACE(LocName(loc));
    auto b = Make(loc, 100, 50, pxGray8);
    b->Fill(1);
    b->Scanline(0)[0] = 2;
    b->GetAlphaChannel();
    // The old 100 columns are centred with 10 filled columns on each side; the gained pixels get
    // alpha 30 and the old ones keep 255.
    b->Resize(120, 50, 7, 30, 1, 0);
    EXPECT_EQ(ColumnKinds(*b, 10, 7), std::string(10, 'f') + std::string(100, 'o') + std::string(10, 'f'));
    // The marked pixel (0, 0) moved to column 10.
    EXPECT_EQ(b->Scanline(0)[10], 2);
    EXPECT_EQ(b->GetAlpha(9, 3), 30);
    EXPECT_EQ(b->GetAlpha(10, 3), 255);

    b->Resize(120, 60, 8, 0, 1, 2);  // rows to the bottom
    // Bottom alignment puts the 10 new rows at the top, so old row 0 is now row 10.
    EXPECT_EQ(b->Scanline(9)[50], 8);
    EXPECT_EQ(b->Scanline(10)[50], 1);
    EXPECT_EQ(b->Scanline(10)[10], 2);

    // Centred shrinking removes 10 columns on each side, giving back the old ones.
    b->Resize(100, 60, 0, 0, 1, 0);  // shrink, centred: back to the old columns
    EXPECT_EQ(ColumnKinds(*b, 30, 1), std::string(100, 'f'));
    EXPECT_EQ(b->Scanline(10)[0], 2);

    // Right alignment adds the 10 new columns on the left.
    b->Resize(110, 60, 9, 0, 2, 0);  // right alignment
    EXPECT_EQ(b->Scanline(10)[9], 9);
    EXPECT_EQ(b->Scanline(10)[10], 2);
    // Dropping 30 of 60 rows centred removes 15 from the top.
    b->Resize(110, 30, 0, 0, 0, 1);  // shrink rows centred: rows 15.. come up
    EXPECT_EQ(b->Scanline(0)[50], 1);
    EXPECT_EQ(b->Height(), 30);
  }
  auto c = Make(pxInMemory, 2, 2, pxBGR24);
  // With both alignments 0 the old pixels stay at the left, so the gain is at columns 2..3, filled
  // with red.
  c->Resize(4, 2, RGBColor(255, 0, 0), 0, 0, 0);
  EXPECT_EQ(c->GetPixel24(3, 1), (TBGR{0, 0, 255}));
}

TEST(BitmapSize, MoveRegion) {
  auto b = Make(pxTempFile, 10, 10, pxGray8);
  Paint(*b);
  // Inclusive corners (2, 2) to (4, 3) are moved to (6, 7); the area they leave is filled with 0.
  b->MoveRegion(2, 2, 4, 3, 6, 7, 0);
  EXPECT_EQ(b->Scanline(7)[6], Pat(2, 2));
  EXPECT_EQ(b->Scanline(8)[8], Pat(4, 3));
  EXPECT_EQ(b->Scanline(2)[2], 0);
  EXPECT_EQ(b->Scanline(3)[4], 0);
  b->MoveRegion(-2, 0, 1, 0, 8, 0, 0);  // clipped: column 0 lands at 10 (gone), 1 at 11
  EXPECT_EQ(b->Scanline(0)[0], 0);
}

// --------------------------------------------------------------- rectangles

TEST(BitmapRect, NegativeDestinationCopiesTheShiftedRectangle) {
  // Each location copies into another one, the platform bitmap into a file.
  for (TPXLocation loc : kLocations) {
    auto src = Make(loc, 20, 10, pxBGR24);
    Paint(*src);
    auto dst = Make(loc == pxTBitmap ? pxTempFile : pxTBitmap, 8, 8, pxBGR24);
    // A destination at (-3, -2) drops the first 3 columns and 2 rows, so destination (x, y) gets
    // source (x + 3, y + 2) for x < 3 and y < 3.
    src->CopyRectTo(*dst, 0, 0, -3, -2, 6, 5);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const TBGR want = (x < 3 && y < 3)
                              ? TBGR{Pat(3 * (x + 3), y + 2), Pat(3 * (x + 3) + 1, y + 2), Pat(3 * (x + 3) + 2, y + 2)}
                              : TBGR{};
        ASSERT_EQ(dst->GetPixel24(x, y), want) << LocName(loc) << " " << x << "," << y;
      }
  }
}

TEST(BitmapRect, ClippingAndFormatPairs) {
  auto src = Make(pxInMemory, 10, 10, pxGray8);
  Paint(*src);
  auto dst = Make(pxInMemory, 6, 6, pxGray8);
  // The 100 x 100 request is cut by both images: 2 columns and 2 rows remain, from source (8, 1)
  // to destination (4, 4).
  src->CopyRectTo(*dst, 8, 1, 4, 4, 100, 100);  // cut by both images
  EXPECT_EQ(dst->Scanline(4)[4], Pat(8, 1));
  EXPECT_EQ(dst->Scanline(5)[5], Pat(9, 2));
  EXPECT_EQ(dst->Scanline(3)[4], 0);
  src->CopyRectTo(*dst, 10, 0, 0, 0, 5, 5);  // starts past the source: nothing
  src->CopyRectTo(*dst, 0, 0, 6, 0, 5, 5);   // starts past the destination: nothing
  // Starting 2 columns left of the source moves the destination start along too: source column 0
  // lands at column 2.
  src->CopyRectTo(*dst, -2, 0, 0, 0, 3, 1);  // left of the source: shifts along
  EXPECT_EQ(dst->Scanline(0)[0], 0);
  EXPECT_EQ(dst->Scanline(0)[2], Pat(0, 0));

  auto rgb = Make(pxInMemory, 6, 6, pxBGR24);
  // Gray8 into BGR24 is not a supported pair, so nothing is written.
  src->CopyRectTo(*rgb, 0, 0, 0, 0, 6, 6);  // other pair: nothing
  EXPECT_EQ(rgb->GetPixel24(1, 1), (TBGR{}));

  auto bw = Make(pxTempFile, 21, 3, pxBW1);
  Paint(*bw);
  // Each mono bit becomes 0 or 255 in all three channels of the pixel.
  bw->CopyRectTo(*rgb, 5, 1, 1, 1, 4, 2);
  for (int x = 0; x < 4; ++x) {
    const uint8_t v = Bit(bw->Scanline(2), 5 + x) ? 255 : 0;
    EXPECT_EQ(rgb->GetPixel24(1 + x, 2), (TBGR{v, v, v}));
  }
  auto bw2 = Make(pxInMemory, 17, 3, pxBW1);
  bw->CopyRectTo(*bw2, 3, 0, 7, 1, 9, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 17; ++x) {
      // Destination (x, y) gets source bit (x - 4, y - 1): the copy starts at source (3, 0) and
      // lands at (7, 1).
      const int want = (y >= 1 && x >= 7 && x < 16) ? Bit(bw->Scanline(y - 1), x - 4) : 0;
      ASSERT_EQ(Bit(bw2->Scanline(y), x), want) << x << "," << y;
    }
}

TEST(BitmapRect, CopyWithinOneBitmapOverlapping) {
  for (TPXLocation loc : {pxInMemory, pxTempFile}) {
    auto b = Make(loc, 10, 10, pxGray8);
    Paint(*b);
    auto ref = Make(pxInMemory, 10, 10, pxGray8);
    Paint(*ref);
    // The result has to equal a copy from the untouched image, so overlapping rows cannot be read
    // after they are overwritten.
    b->CopyRectTo(*b, 0, 0, 2, 3, 8, 7);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const uint8_t want = (x >= 2 && y >= 3) ? ref->Scanline(y - 3)[x - 2] : ref->Scanline(y)[x];
        ASSERT_EQ(b->Scanline(y)[x], want) << LocName(loc) << x << "," << y;
      }
  }
}

TEST(BitmapRect, CopyAlphaRectKeepsTheLarger) {
  auto a = Make(pxInMemory, 4, 4, pxBGR24);
  auto b = Make(pxTempFile, 4, 4, pxBGR24);
  a->GetAlphaChannel()->Fill(100);
  a->SetAlpha(1, 1, 10);
  b->GetAlphaChannel()->Fill(50);
  // The copy keeps the larger of the two values: 100 beats 50 at (1, 1), while source (1, 1) = 10
  // loses to 50 at (2, 2).
  a->CopyAlphaRectTo(*b, 0, 0, 1, 1, 2, 2);
  EXPECT_EQ(b->GetAlpha(1, 1), 100);
  EXPECT_EQ(b->GetAlpha(2, 2), 50);  // source (1,1) = 10 < 50
  EXPECT_EQ(b->GetAlpha(0, 0), 50);
  EXPECT_EQ(b->GetAlpha(3, 3), 50);
}
