// The language handler named in host_guarded_call's unwind data (x64): on the
// first pass it keeps a copy of the record and unwinds to host_guard_resume,
// as a compiler's __except would.
#include <windows.h>

extern "C" {
void host_guard_resume();

EXCEPTION_DISPOSITION host_seh_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                       DISPATCHER_CONTEXT* dispatch) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        return ExceptionContinueSearch;
    }
    // host_guarded_call keeps the caller's record pointer at [frame + 40].
    auto* caught = static_cast<EXCEPTION_RECORD**>(frame)[5];
    *caught = *record;
    RtlUnwindEx(frame, reinterpret_cast<void*>(&host_guard_resume), record,
                reinterpret_cast<void*>(1), context, dispatch->HistoryTable);
    return ExceptionContinueSearch;  // RtlUnwindEx does not come back
}
}
