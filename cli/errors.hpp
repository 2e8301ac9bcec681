// How a run of zorvane fails: the exit statuses and the failures that end a
// run before its records are done. A bad record is none of these; it is
// counted and reported where it is found.
#pragma once

#include <stdexcept>

namespace zorvane::cli {

enum ExitStatus : int {
    kExitOk = 0,
    kExitBadRecords = 1,  // one or more records were bad (or digests did not match)
    kExitUsage = 2,       // the command line is wrong, or no key was given
    kExitIo = 3,          // a file could not be opened, read or written
    kExitOutOfMemory = 4,
};

// The command line is wrong; what() says how.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file could not be opened, read or written; what() says which and why.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zorvane::cli
