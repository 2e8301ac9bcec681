// Zorvane.dll: how a failure leaves an export, as zorvane.h lays it out. A
// failed call fills an error object and an exception record, then the export
// raises the record with zorvane_raise (windows_raise_*.S) from a frame that
// owns nothing, so a host that unwinds it skips no destructor.
#pragma once

#include <windows.h>

#include <zorvane/zorvane.h>

#include <zorvane/core.h>

namespace zorvane::windows {

// Fills `error` for a failing status of the three services. Any other status
// is a broken invariant and ends the process; it is never reported as some
// other failure.
void FillError(zorvane_status status, ZorvaneError& error) noexcept;

// Fills everything of `record` that does not depend on where it is raised.
void FillRecord(const ZorvaneError& error, EXCEPTION_RECORD& record) noexcept;

// An "Out of memory" error object that is never written, for a thread that
// has no memory for an object of its own. It is not constant: a host runtime
// may treat the objects it catches as its own.
extern ZorvaneError spareOutOfMemory;

}  // namespace zorvane::windows

// Completes the record's parameters with its caller's raise point and
// register state and enters kernel32's RaiseException with the record's code,
// flags and parameters, as if called from the raise point. The system makes
// the exception record of its own from them.
extern "C" [[noreturn]] void zorvane_raise(EXCEPTION_RECORD* record) noexcept;
