// What Zorvane.dll takes from the C++ runtime it links in statically: no
// exception machinery. The runtime's nothrow operator new calls the throwing
// one inside a try block, which would bring in the unwinder, the emergency
// exception arena and their locks; on 32-bit Windows the unwinder alone makes
// a semaphore at every load that nothing closes. So the DLL's allocation
// functions are the C heap's, which never throws, and its frees match them.
#include <cstddef>
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }
