/* Symbol visibility for the Zorvane libraries. The shared library is built
 * with hidden visibility; only declarations marked ZORVANE_API are exported.
 * The Windows DLL exports its three functions through its .def file instead. */
#ifndef ZORVANE_EXPORT_H
#define ZORVANE_EXPORT_H

#if defined(_WIN32) || defined(ZORVANE_STATIC)
#define ZORVANE_API
#elif defined(__GNUC__)
#define ZORVANE_API __attribute__((visibility("default")))
#else
#define ZORVANE_API
#endif

#endif
