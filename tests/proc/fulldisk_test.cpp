// Operations on a full disk: when the undo copy cannot be written to its
// temporary file, the operation leaves the picture and the undo list as
// they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../alloc_inject.h"
#include "../fulldisk_inject.h"
#include "../testsupport.h"
#include "../thread_support.h"
#include "proc/pixoranproc.h"
#include "proc_support.h"
#include "core/pxfault_internal.h"

namespace pixoran {
namespace {

using namespace pixoran::testing;

// An operation whose undo copy cannot be written (with an undo limit of 1
// the oldest entry must survive too) changes nothing and says so.
TEST(ProcFullDisk, OperationWhoseUndoCopyFailsChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(TPixoranProc&)> run;
  } cases[] = {
      {"Negative", [](TPixoranProc& p) { p.Negative(); }},
      {"ConvertToGray", [](TPixoranProc& p) { p.ConvertToGray(); }},
      {"Blur", [](TPixoranProc& p) { p.Blur(2.0); }},
      {"Flip", [](TPixoranProc& p) { p.Flip(1); }},
      {"Rotate", [](TPixoranProc& p) { p.Rotate(90, false, 0, 0); }},
      {"Resample", [](TPixoranProc& p) { p.Resample(50, 40, rfTriangle); }},
      {"ConvertTo", [](TPixoranProc& p) { p.ConvertTo(16, false); }},
  };
  // With a full list (limit 1) the oldest entry's storage takes the copy.
  for (int32_t undoLimit : {1, 4})
    for (bool imageInFile : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << (imageInFile ? ", image in a temporary file" : "") << ", undo limit " << undoLimit);
        auto img = MakeBitmap(300, 200, pxBGR24, imageInFile);
        FillRandom(*img, 7);
        const auto before = Snapshot(*img);
        TPixoranProc proc;
        proc.SetUndoLocation(pxTempFile);
        proc.SetUndoLimit(undoLimit);
        proc.AttachBitmap(img.get());
        proc.Negative();  // one good entry first
        ASSERT_EQ(proc.UndoCount(), 1);
        const auto negated = Snapshot(*img);
        {
          TFullDiskScope full;
          EXPECT_NO_THROW(c.run(proc)) << "an operation never raises";
        }
        EXPECT_TRUE(proc.Aborting()) << "the refusal shows";
        EXPECT_EQ(proc.LastResult(), iorWriteFailed) << "a full disk is no lack of memory: " << proc.LastResultText();
        EXPECT_EQ(proc.UndoCount(), 1);
        EXPECT_EQ(img->Width(), 300);
        EXPECT_EQ(img->Height(), 200);
        EXPECT_TRUE(Snapshot(*img) == negated) << "the picture changed without its undo copy";
        // The entry taken before the disk filled still gives the picture back.
        proc.Undo();
        EXPECT_TRUE(Snapshot(*img) == before);
      }
    }
}

// A resample whose own write fails (the picture in a temporary file) keeps
// the picture: never an all-black picture of the new size reported as done.
// An operation that returns early afterwards does not show the stale flag.
TEST(ProcFullDisk, ResampleWithAFailedWriteKeepsThePictureAndTheFlagIsFresh) {
  auto img = MakeBitmap(60, 40, pxBGR24, true);
  FillRandom(*img, 5);
  const auto before = Snapshot(*img);
  TPixoranProc proc;
  proc.SetAutoUndo(false);
  proc.AttachBitmap(img.get());
  {
    TFailNthWrite fault(1);
    EXPECT_NO_THROW(proc.Resample(90, 70, rfTriangle));
    ASSERT_TRUE(fault.Failed());
  }
  EXPECT_TRUE(proc.Aborting());
  EXPECT_EQ(proc.LastResult(), iorWriteFailed) << proc.LastResultText();
  EXPECT_EQ(img->Width(), 60);
  EXPECT_TRUE(Snapshot(*img) == before) << "the picture was replaced by an unfinished one";

  proc.Flip(2);  // no such direction: returns at once
  EXPECT_FALSE(proc.Aborting());
  EXPECT_EQ(proc.LastResult(), iorOk);
  EXPECT_EQ(proc.LastResultText(), "");
  {
    TFailNthWrite fault(1);
    proc.Negative();
  }
  ASSERT_TRUE(proc.Aborting());
  auto gray16 = MakeBitmap(10, 10, pxGray16);
  proc.AttachBitmap(gray16.get());
  proc.Rotate(30, false, 0, clWhite);  // a format it leaves alone
  EXPECT_FALSE(proc.Aborting());
}

TEST(ProcFullDisk, SaveUndoReportsTheFailedCopy) {
  auto img = MakeBitmap(300, 200, pxBGR24);
  FillRandom(*img, 3);
  TPixoranProc proc;
  proc.SetUndoLocation(pxTempFile);
  proc.AttachBitmap(img.get());
  {
    TFullDiskScope full;
    EXPECT_FALSE(proc.SaveUndo(pxusImage));
  }
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_TRUE(proc.SaveUndo(pxusImage));
  EXPECT_EQ(proc.UndoCount(), 1);
}

// An undo entry and its caption are pushed together or not at all, at the
// limit too: whichever allocation fails, the lists stay in step and the
// next entry pushes out the oldest as it should.
TEST(ProcUndo, EntryAndCaptionStayInStepWhateverAllocationFails) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    auto img = MakeBitmap(6, 5, pxBGR24);
    FillRandom(*img, 3);
    TPixoranProc proc;
    proc.SetUndoLocation(pxInMemory);
    proc.SetUndoLimit(2);
    proc.AttachBitmap(img.get());
    ASSERT_TRUE(proc.SaveUndoCaptioned("first", pxusImage));
    ASSERT_TRUE(proc.SaveUndoCaptioned("second", pxusImage));
    bool pushed = false, failed = false;
    const std::string caption = "a caption longer than a short string";
    {
      TFailNthNew fault(n);
      EXPECT_NO_THROW(pushed = proc.SaveUndoCaptioned(caption, pxusImage));
      failed = fault.Failed();
    }
    ASSERT_EQ(proc.UndoCount(), static_cast<int32_t>(proc.UndoCaptions().size()));
    EXPECT_EQ(proc.UndoCaptions(), pushed ? std::vector<std::string>({"second", "a caption longer than a short string"})
                                          : std::vector<std::string>({"first", "second"}));
    ASSERT_TRUE(proc.SaveUndoCaptioned("next", pxusImage));
    EXPECT_EQ(proc.UndoCaptions().back(), "next");
    EXPECT_EQ(proc.UndoCount(), 2);
    if (!failed || HasFailure()) break;
  }
}

}  // namespace
}  // namespace pixoran

// ------------------------------------------------------------ every write and allocation in turn

namespace pixoran {
namespace {

using namespace pixoran::testing;

// A picture of a few thousand pixels with an undo entry and a redo entry,
// in memory or in temporary files, whole or with a selection (a ring) and
// an alpha channel.
struct TWorld {
  std::unique_ptr<FakeSelectionView> View;
  std::unique_ptr<TPixoranProc> Proc;
  std::unique_ptr<TPXBitmap> Dest;  // ResampleTo's destination
  std::vector<TBGR> Palette;        // ConvertToPalette's, had before any fault is armed
};

struct TSetup {
  bool InFile;
  bool Selection;
  int32_t Threads;  // 8: a picture large enough to be cut into bands
};

// The bytes a world starts from, worked out once for each picture size:
// noise, an alpha channel and an 8-bit selection mask, row by row.
struct TInput {
  int32_t Width, Height;
  std::vector<uint8_t> Pixels, Alpha, Mask;
};

TInput MakeInput(bool wide) {
  TInput in{wide ? 256 : 48, wide ? 128 : 32, {}, {}, {}};
  auto noise = MakeBitmap(in.Width, in.Height, pxBGR24, false);
  FillRandom(*noise, 11);
  in.Pixels = Snapshot(*noise);
  // A ring that the picture's edge cuts, at one thread; at eight, one over
  // most of the picture, whose box is large enough to be cut into bands.
  const int32_t cx = wide ? in.Width / 2 : 30, cy = wide ? in.Height / 2 : 22;
  const int32_t sx = wide ? cx - 4 : 17, sy = wide ? cy - 4 : 17;
  for (int32_t y = 0; y < in.Height; ++y)
    for (int32_t x = 0; x < in.Width; ++x) {
      in.Alpha.push_back(static_cast<uint8_t>((x * 5 + y * 3) % 4 * 85));
      const int32_t dx = (x - cx) * 17 / sx, dy = (y - cy) * 17 / sy;
      const int32_t d = dx * dx + dy * dy;
      in.Mask.push_back(d > 300 || d < 20 ? 0 : static_cast<uint8_t>(d % 200 + 55));
    }
  return in;
}

// At eight threads a picture large enough to be cut into bands.
const TInput& InputOf(bool wide) {
  static const TInput inputs[2] = {MakeInput(false), MakeInput(true)};
  return inputs[wide ? 1 : 0];
}

TWorld MakeWorld(const TSetup& s) {
  TWorld w;
  w.View = std::make_unique<FakeSelectionView>();
  w.Palette.resize(8);
  const TInput& in = InputOf(s.Threads > 1);
  w.View->bitmap = MakeBitmap(in.Width, in.Height, pxBGR24, s.InFile);
  const size_t rowBytes = static_cast<size_t>(in.Width) * 3;
  // The snapshot's first byte is its format.
  for (int32_t y = 0; y < in.Height; ++y)
    std::memcpy(w.View->bitmap->Scanline(y), in.Pixels.data() + 1 + rowBytes * static_cast<size_t>(y), rowBytes);
  if (s.Selection) {
    TPXBitmap& a = *w.View->bitmap->GetAlphaChannel();
    for (int32_t y = 0; y < in.Height; ++y)
      std::memcpy(a.Scanline(y), in.Alpha.data() + static_cast<size_t>(in.Width) * static_cast<size_t>(y),
                  static_cast<size_t>(in.Width));
    a.SyncFull();  // written past SetByte, which keeps the flag
    TPXMask& mask = w.View->mask;
    mask.Allocate(in.Width, in.Height, 8);
    for (int32_t y = 0; y < in.Height; ++y)
      std::memcpy(mask.GetRowPointer(y), in.Mask.data() + static_cast<size_t>(in.Width) * static_cast<size_t>(y),
                  static_cast<size_t>(in.Width));
    mask.SyncBox();
    w.View->selected = !mask.IsEmpty();
  }
  w.Dest = MakeBitmap(8, 8, pxBGR24, s.InFile);
  w.Proc = std::make_unique<TPixoranProc>();
  w.Proc->SetUndoLocation(s.InFile ? pxTempFile : pxInMemory);
  w.Proc->SetUndoLimit(2);
  w.Proc->AttachBitmap(w.View->bitmap.get());
  w.Proc->SaveRedo(pxusImage);
  w.Proc->Negative();  // one undo entry before the operation
  w.Proc->SetAttachedPixoran(w.View.get());
  return w;
}

// What an operation may change: the picture, ResampleTo's destination, and
// the undo and redo lists.
struct TState {
  std::vector<uint8_t> Picture, Dest;
  std::vector<std::string> Undo, Redo;
  bool operator==(const TState&) const = default;
};

TState StateOf(TWorld& w) {
  return {Snapshot(*w.View->bitmap), Snapshot(*w.Dest), w.Proc->UndoCaptions(), w.Proc->RedoCaptions()};
}

struct TOperation {
  const char* Name;
  std::function<void(TPixoranProc&, TWorld&)> Run;
};

const std::vector<TOperation>& Operations() {
  static const std::vector<TOperation> ops = {
      {"ConvertToGray", [](TPixoranProc& p, TWorld&) { p.ConvertToGray(); }},
      {"Negative", [](TPixoranProc& p, TWorld&) { p.Negative(); }},
      {"SetTransparentColors",
       [](TPixoranProc& p, TWorld&) {
         p.SetTransparentColors({0, 0, 0}, {128, 128, 128}, 0);
       }},
      {"RemoveRedEyes", [](TPixoranProc& p, TWorld&) { p.RemoveRedEyes(); }},
      {"ConvertTo 16", [](TPixoranProc& p, TWorld&) { p.ConvertTo(16, false); }},
      {"ConvertTo 2", [](TPixoranProc& p, TWorld&) { p.ConvertTo(2, true); }},
      {"ConvertTo 600", [](TPixoranProc& p, TWorld&) { p.ConvertTo(600, false); }},
      {"ConvertToPalette", [](TPixoranProc& p, TWorld& w) { p.ConvertToPalette(8, w.Palette, false); }},
      {"Blur", [](TPixoranProc& p, TWorld&) { p.Blur(2.0); }},
      {"AddSoftShadow", [](TPixoranProc& p, TWorld&) { p.AddSoftShadow(2.0, 3, 3, true, clBlack); }},
      {"Lens", [](TPixoranProc& p, TWorld&) { p.Lens(5, 5, 40, 30, 2.0); }},
      {"Wave", [](TPixoranProc& p, TWorld&) { p.Wave(4, 10, 0, false); }},
      {"RoundImage", [](TPixoranProc& p, TWorld&) { p.RoundImage(10, 10); }},
      {"EdgeDetect", [](TPixoranProc& p, TWorld&) { p.EdgeDetect(7, 0, 0.99, 0.9, true); }},
      {"Flip 0", [](TPixoranProc& p, TWorld&) { p.Flip(0); }},
      {"Flip 1", [](TPixoranProc& p, TWorld&) { p.Flip(1); }},
      {"CropSel", [](TPixoranProc& p, TWorld&) { p.CropSel(); }},
      {"Rotate 90", [](TPixoranProc& p, TWorld&) { p.Rotate(90, false, 0, clWhite); }},
      {"Rotate 30", [](TPixoranProc& p, TWorld&) { p.Rotate(30, true, 0, clWhite); }},
      {"Rotate 30 sampled", [](TPixoranProc& p, TWorld&) { p.Rotate(30, true, 2, clWhite); }},
      {"Resample kernel", [](TPixoranProc& p, TWorld&) { p.Resample(50, 40, rfTriangle); }},
      {"Resample nearest", [](TPixoranProc& p, TWorld&) { p.Resample(90, 70, rfNone); }},
      {"Resample linear", [](TPixoranProc& p, TWorld&) { p.Resample(-1, 30, rfFastLinear); }},
      {"Resample area", [](TPixoranProc& p, TWorld&) { p.Resample(40, 0, rfBicubic); }},
      {"ResampleTo", [](TPixoranProc& p, TWorld& w) { p.ResampleTo(*w.Dest, 30, 20, rfLanczos3); }},
      {"Undo", [](TPixoranProc& p, TWorld&) { p.Undo(); }},
      {"Redo", [](TPixoranProc& p, TWorld&) { p.Redo(); }},
  };
  return ops;
}

enum class TFault { Write, Allocation, New };

const char* FaultName(TFault kind) {
  switch (kind) {
    case TFault::Write: return "write ";
    case TFault::Allocation: return "storage allocation ";
    case TFault::New: return "operator new ";
  }
  return "";
}

// Arms one kind of fault for a scope.
class TFaultScope {
 public:
  TFaultScope(TFault kind, long n) : kind_(kind) {
    if (kind == TFault::Write) write_ = std::make_unique<TFailNthWrite>(n);
    else if (kind == TFault::New) new_ = std::make_unique<TFailNthNew>(n);
    else PXArmAllocationFault(n);
  }
  ~TFaultScope() {
    if (kind_ == TFault::Allocation) PXArmAllocationFault(0);
  }
  // The failed operator new came from a thread other than the caller's.
  bool FiredElsewhere() const { return kind_ == TFault::New && new_->FailedElsewhere(); }
  // Faults of this kind met since arming, the failed one included.
  long Seen() const {
    switch (kind_) {
      case TFault::Write: return write_->Seen();
      case TFault::New: return new_->Seen();
      case TFault::Allocation: return static_cast<long>(PXAllocationCount());
    }
    return 0;
  }
  bool Fired() const {
    switch (kind_) {
      case TFault::Write: return write_->Failed();
      case TFault::New: return new_->Failed();
      case TFault::Allocation: return PXAllocationFaultFired();
    }
    return false;
  }

 private:
  TFault kind_;
  std::unique_ptr<TFailNthWrite> write_;
  std::unique_ptr<TFailNthNew> new_;
};

// The cause a failure of each kind is to be told by: a failed write of a
// temporary file is a write failure, any failed allocation is memory.
TPXIOResult CauseOf(TFault kind) { return kind == TFault::Write ? iorWriteFailed : iorNoMemory; }

// The faults one kind has met at one thread count and storage, and of
// those how many failed on another thread than the caller's (a pool thread
// working a band).
struct TCount {
  long Points = 0, Elsewhere = 0;
};

// Runs op with its first, second, ... write (or allocation) failing until
// the points the run without a fault made are all passed and a run meets
// no fault, counting the points it failed at. Each step either
// equals the run without a fault, or reports the failure (Aborting, with
// the fault's cause in LastResult) and changed nothing. With several
// threads the n-th point may be another allocation from run to run (pool
// threads draw from the same countdown in the order they come); either
// outcome is sound, and the check does not ask which one a step had.
void RunEveryFault(const TSetup& setup, const TOperation& op, TFault kind, TCount& count) {
  constexpr long kMaxPoints = 3000;
  TState reference;
  long points = 0;
  {
    TWorld w = MakeWorld(setup);
    TFaultScope counter(kind, kMaxPoints * 1000);  // armed beyond reach: counts
    op.Run(*w.Proc, w);
    points = counter.Seen();
    EXPECT_FALSE(w.Proc->Aborting());
    EXPECT_EQ(w.Proc->LastResult(), iorOk);
    reference = StateOf(w);
  }
  for (long n = 1; n <= kMaxPoints; ++n) {
    SCOPED_TRACE(::testing::Message() << FaultName(kind) << n);
    TWorld w = MakeWorld(setup);
    const TState before = StateOf(w);
    bool fired = false, firedElsewhere = false;
    {
      TFaultScope fault(kind, n);
      EXPECT_NO_THROW(op.Run(*w.Proc, w)) << "an operation never raises";
      fired = fault.Fired();
      firedElsewhere = fault.FiredElsewhere();
    }
    const TState after = StateOf(w);
    EXPECT_EQ(w.Proc->UndoCount(), static_cast<int32_t>(w.Proc->UndoCaptions().size())) << "one caption per entry";
    EXPECT_EQ(w.Proc->RedoCount(), static_cast<int32_t>(w.Proc->RedoCaptions().size()));
    if (!fired) {
      EXPECT_FALSE(w.Proc->Aborting());
      EXPECT_TRUE(after == reference);
      if (n > points || ::testing::Test::HasFailure()) return;
      continue;  // this run made fewer allocations than the counted one
    }
    ++count.Points;
    if (w.Proc->Aborting()) {
      EXPECT_EQ(w.Proc->LastResult(), CauseOf(kind))
          << (firedElsewhere ? "failed on a pool thread: " : "") << w.Proc->LastResultText();
      if (firedElsewhere) ++count.Elsewhere;
      EXPECT_TRUE(after.Picture == before.Picture) << "a failed operation changed the picture";
      EXPECT_TRUE(after.Dest == before.Dest) << "a failed operation changed its destination";
      EXPECT_EQ(after.Undo, before.Undo) << "a failed operation changed the undo list";
      EXPECT_EQ(after.Redo, before.Redo);
    } else {
      EXPECT_EQ(w.Proc->LastResult(), iorOk);
      EXPECT_TRUE(after == reference) << "a failure went unreported";
    }
    if (::testing::Test::HasFailure()) return;
  }
  ADD_FAILURE() << "still failing after " << kMaxPoints << " points";
}

// Every write to a temporary file, every storage allocation of the library
// and every operator new of the process (on any thread) fails in turn, under
// every operation, in memory and in temporary files, whole and in a
// selection, at one and at eight threads; a failure is told with its cause
// wherever it happened.
TEST(ProcFaultTable, EveryWriteAndAllocationFailsCleanly) {
  // Thousands of small temporary files: in memory when the system has a
  // memory file system.
  const TempFolderScope folder(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                         : std::string(PXSettings().TempFolder));
  const TFault kinds[] = {TFault::Write, TFault::Allocation, TFault::New};
  for (int32_t threads : {1, 8})
    for (bool inFile : {false, true})
      for (bool selection : {false, true}) {
        const TSetup s{inFile, selection, threads};
        const ThreadScope pool(threads);
        // Every bitmap the library makes lands in a temporary file.
        const ThresholdScope files(inFile ? 0 : PXSettings().MemoryThresholdOverride);
        TCount counts[3];
        for (const TOperation& op : Operations()) {
          SCOPED_TRACE(::testing::Message()
                       << op.Name << (inFile ? ", in temporary files" : ", in memory")
                       << (selection ? ", in a selection" : "") << ", " << threads << " thread(s)");
          for (int k = 0; k < 3; ++k) {
            // Nothing is written where nothing is kept in a file.
            if (kinds[k] == TFault::Write && !inFile) continue;
            RunEveryFault(s, op, kinds[k], counts[k]);
            if (HasFailure()) return;
          }
        }
        std::printf(
            "%s%s, %d thread(s): %ld write, %ld storage allocation and %ld operator new points (%ld failed on a pool "
            "thread)\n",
            inFile ? "temporary files" : "memory", selection ? " and a selection" : "", threads, counts[0].Points,
            counts[1].Points, counts[2].Points, counts[0].Elsewhere + counts[1].Elsewhere + counts[2].Elsewhere);
        if (inFile) {
          EXPECT_GT(counts[0].Points, 0);
        }
        EXPECT_GT(counts[1].Points, 0);
        EXPECT_GT(counts[2].Points, 0);
      }
}

}  // namespace
}  // namespace pixoran
