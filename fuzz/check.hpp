// A failed property ends the fuzz run: the message, then abort(), which
// libFuzzer reports as a crash and saves the input for.
#pragma once

#include <cstdio>
#include <cstdlib>

#define ZORVANE_FUZZ_CHECK(condition, what)                                          \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
            std::abort();                                                            \
        }                                                                            \
    } while (0)
