/* Loaded with LD_PRELOAD into the tool by its tests: open() refuses
 * O_TMPFILE as a file system without unnamed files does (EOPNOTSUPP), so
 * that the tool's named temporary files and their cleanup are tested on a
 * system whose file systems all have them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*open_function)(const char *, int, ...);

static int refuse_or_open(const char *symbol, const char *path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const open_function real = (open_function)dlsym(RTLD_NEXT, symbol);
    return real(path, flags, mode);
}

#define ZORVANE_OPEN(name)                                 \
    int name(const char *path, int flags, ...) {           \
        mode_t mode = 0;                                   \
        if (flags & (O_CREAT | __O_TMPFILE)) {             \
            va_list arguments;                             \
            va_start(arguments, flags);                    \
            mode = (mode_t)va_arg(arguments, int);         \
            va_end(arguments);                             \
        }                                                  \
        return refuse_or_open(#name, path, flags, mode);   \
    }

ZORVANE_OPEN(open)
ZORVANE_OPEN(open64)
