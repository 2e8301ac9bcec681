// zorvane: the library's three text services on the command line, for
// arguments or for streams of records.
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <zorvane/core.h>

#include "errors.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "run.hpp"

namespace {

void ShowNotices(const std::vector<std::string>& notices) {
    for (const std::string& notice : notices) {
        std::fprintf(stderr, "%s\n", notice.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorvane::cli;
    // Before anything opens a file, so that none takes the place of a closed standard stream.
    const platform::StandardStreams streams = platform::PrepareProcess(argc, argv);
    std::vector<std::string> notices;
    try {
        const Options options = ParseOptions(argc, argv);
        if (options.help) {
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 && streams.outputWasOpen ? kExitOk : kExitIo;
        }
        if (options.version) {
            std::printf("zorvane %s\n", ZORVANE_VERSION);
            return std::fflush(stdout) == 0 && streams.outputWasOpen ? kExitOk : kExitIo;
        }
        const int status = Execute(options, streams, notices);
        ShowNotices(notices);
        return status;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zorvane: %s\nTry 'zorvane --help' for more information.\n", e.what());
        ShowNotices(notices);
        return kExitUsage;
    } catch (const IoError& e) {
        std::fprintf(stderr, "zorvane: %s\n", e.what());
        ShowNotices(notices);
        return kExitIo;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zorvane: %s\n", zorvane_status_message(ZORVANE_OUT_OF_MEMORY));
        ShowNotices(notices);
        return kExitOutOfMemory;
    } catch (const std::length_error&) {  // a size no memory can hold
        std::fprintf(stderr, "zorvane: %s\n", zorvane_status_message(ZORVANE_OUT_OF_MEMORY));
        ShowNotices(notices);
        return kExitOutOfMemory;
    }
}
