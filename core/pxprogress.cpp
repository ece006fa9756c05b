/*
 * Names result kinds, keeps the first failure reason of an operation, turns rows done into clamped
 * percentages, and sorts a caught exception into a result kind. FailOperation records a reason
 * only when the caller's cancel has not already ended the operation, and always sets the aborting
 * flag. SettleOperation runs at the end: a cancel becomes iorCancelled, and an abort with nothing
 * recorded becomes iorFailed. Exceptions reach FailOperation through IOResultOfException, so kind
 * and text are classified in one place.
 */
#include "core/pxprogress.h"

#include <new>
#include <string_view>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_helpers.h"
#include "platform/streams.h"

namespace pixoran {

const char* IOResultName(TPXIOResult kind) {
  switch (kind) {
    case iorOk: return "no error";
    case iorCancelled: return "cancelled";
    case iorNotFound: return "not found";
    case iorUnknownFormat: return "unknown format";
    case iorCorrupt: return "corrupt data";
    case iorTooLarge: return "too large";
    case iorNoMemory: return "out of memory";
    case iorWriteFailed: return "write failed";
    case iorUnsupported: return "unsupported feature";
    case iorFailed: return "failed";
  }
  // Reached only for a value outside the listed enumerators.
  return "failed";
}

void TPXIOResultRec::Set(TPXIOResult kind, std::string text) {
  // Example: with iorCorrupt recorded, Set(iorNoMemory) keeps iorCorrupt; Set(iorOk, ...) is
  // ignored, so a success never clears a recorded reason.
  if (Kind != iorOk || kind == iorOk) return;
  Kind = kind;
  // Empty text takes the kind's name; iorCorrupt gives "corrupt data".
  Text = text.empty() ? std::string(IOResultName(kind)) : std::move(text);
}

void TPXProgressRec::Start(int64_t rows) {
  // Example: 400 rows give Per 0.25; zero or negative rows give 0, so Advance then reports 0.
  Per = rows > 0 ? 100.0 / static_cast<double>(rows) : 0.0;
  RowsDone = 0;
}

void TPXProgressRec::Advance(int32_t rows) {
  RowsDone += rows;
  // Example: at Per 0.25, RowsDone 3 gives 0.75, reported as 0; RowsDone 400 gives 100.
  if (OnProgress) Report(TruncToInt32(RowsDone * Per));
}

void TPXProgressRec::Report(int percent) const {
  if (!OnProgress) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  OnProgress(Sender, percent);
}

void TPXProgressRec::AbortWith(TPXIOResult kind, std::string text) const {
  // Aborting already set with nothing recorded is the caller's cancel, so nothing is recorded; if
  // a reason is already recorded, Set keeps it.
  if (Aborted() && (Result == nullptr || Result->Kind == iorOk)) return;
  if (Result) Result->Set(kind, std::move(text));
  Abort();
}

void TPXProgressRec::Note(TPXIOResult kind, std::string text) const {
  if (Result) Result->Set(kind, std::move(text));
}

void FailOperation(TPXIOResultRec& result, std::atomic<bool>& aborting, bool cancelRequested, TPXIOResult kind,
                   std::string text) {
  // Records unless the operation was already aborting under a cancel; the flag is set in every
  // case.
  if (!(aborting && cancelRequested)) result.Set(kind, std::move(text));
  aborting = true;
}

void FailOperation(TPXIOResultRec& result, std::atomic<bool>& aborting, bool cancelRequested,
                   std::exception_ptr error) {
  std::string text;
  const TPXIOResult kind = IOResultOfException(error, text);
  FailOperation(result, aborting, cancelRequested, kind, std::move(text));
}

void SettleOperation(TPXIOResultRec& result, bool aborting, bool cancelRequested) {
  if (!aborting) return;
  // A cancel replaces an empty or generic iorFailed record; Reset is needed because Set keeps any
  // recorded kind. A specific reason such as iorCorrupt survives a cancel.
  if (cancelRequested && (result.Kind == iorOk || result.Kind == iorFailed)) {
    result.Reset();
    result.Set(iorCancelled, "cancelled by the caller");
  } else {
    result.Set(iorFailed, "the operation failed without a reason given");
  }
}

TPXIOResult IOResultOfException(std::exception_ptr error, std::string& text) noexcept {
  text.clear();
  if (!error) return iorFailed;
  // The kind stands even when memory for the message cannot be had.
  const auto take = [&text](const char* what) noexcept {
    try {
      text = what;
    } catch (...) {
      text.clear();
    }
  };
  // Rethrowing lets the catch clauses sort the type; they are tried in order, so an earlier clause
  // wins over a later one that also matches.
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    take("out of memory");
    return iorNoMemory;
  } catch (const EFOpenError& e) {
    take(e.what());
    return iorNotFound;
  } catch (const EFCreateError& e) {
    take(e.what());
    return iorWriteFailed;
  } catch (const EWriteError& e) {
    take(e.what());
    return iorWriteFailed;
  } catch (const EReadError& e) {
    take(e.what());
    return iorCorrupt;
  } catch (const EPXStorageError& e) {
    take(e.what());
    return e.Cause();
  } catch (const EPXBitmapError& e) {
    // Storage that cannot be had is memory; a refused pixel format is not.
    take(e.what());
    return std::string_view(e.what()).find("storage") != std::string_view::npos ? iorNoMemory : iorFailed;
  } catch (const std::exception& e) {
    take(e.what());
    return iorFailed;
  } catch (...) {
    // An exception that is not a std::exception leaves text empty.
    return iorFailed;
  }
}

}  // namespace pixoran
