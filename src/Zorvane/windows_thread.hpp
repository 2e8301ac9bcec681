// Zorvane.dll: what each thread keeps between its calls. A thread's state is
// made at its first call and found through a TlsAlloc index that the DLL
// takes at its first call and gives back when it is unloaded: a DLL that
// hosts load with LoadLibrary gets no implicit TLS from the loaders of
// Windows XP and Server 2003, and an index per load would run out.
#pragma once

#include <windows.h>

#include <zorvane/zorvane.h>

#include "frame/frame.hpp"

namespace zorvane::windows {

struct ThreadState {
    frame::ResultSlot slot;   // the thread's last result
    ZorvaneError error;       // what its last failed call raised
    EXCEPTION_RECORD record;
};

// The calling thread's state, made at its first call; null when there is no
// memory (or no TLS index) for it, and the call has to fail as out of memory.
// Keeps the thread's last-error value.
ThreadState* CurrentThread() noexcept;

// At thread detach: wipes and frees the ending thread's state.
void ReleaseCurrentThread() noexcept;

// At unload: wipes and frees every thread's state, also of threads that are
// still running, and gives the TLS index back. No call may be running.
void ReleaseEveryThread() noexcept;

}  // namespace zorvane::windows
