#include <stdint.h>

/* The core's hex problem lines come from snprintf, which links in wasi-libc's
 * streams for stdout and stderr (it writes to stderr when asked to format a
 * long double, which nothing here does), and with them three WASI calls. The
 * module has no host and no files: these stand in for the calls, answering
 * ENOSYS (52), so that the module imports nothing and runs in any engine. */
int32_t __imported_wasi_snapshot_preview1_fd_write(int32_t fd, int32_t iovs, int32_t count, int32_t written);
int32_t __imported_wasi_snapshot_preview1_fd_seek(int32_t fd, int64_t offset, int32_t whence, int32_t position);
int32_t __imported_wasi_snapshot_preview1_fd_close(int32_t fd);

int32_t __imported_wasi_snapshot_preview1_fd_write(int32_t fd, int32_t iovs, int32_t count, int32_t written) {
    (void)fd, (void)iovs, (void)count, (void)written;
    return 52;
}
int32_t __imported_wasi_snapshot_preview1_fd_seek(int32_t fd, int64_t offset, int32_t whence, int32_t position) {
    (void)fd, (void)offset, (void)whence, (void)position;
    return 52;
}
int32_t __imported_wasi_snapshot_preview1_fd_close(int32_t fd) {
    (void)fd;
    return 52;
}
