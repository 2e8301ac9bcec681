// The error object of Zorvane.dll and the constant storage it points into:
// the counted messages and the type window with its dispose entry.
#include "Zorvane/windows_error.hpp"

#include <cstddef>

// The texts the DLL lays out in its own constant storage, each after its length.
#include "common/messages.hpp"

// The do-nothing dispose entry (windows_raise_*.S): a bare return.
extern "C" void zorvane_dispose() noexcept;

namespace zorvane::windows {
namespace {

// A message as the error object points at it: the length in the word just
// before the first character.
template <std::size_t N>
struct CountedMessage {
    ULONG_PTR length;
    char text[N];
};

template <std::size_t N>
constexpr CountedMessage<N> Counted(const char (&text)[N]) {
    CountedMessage<N> counted{N - 1, {}};
    for (std::size_t i = 0; i < N; ++i) {
        counted.text[i] = text[i];
    }
    return counted;
}

constexpr auto kNotHex = Counted(common::messages::kNotHex);
constexpr auto kLastCharNull = Counted(common::messages::kLastCharNull);
constexpr auto kOutOfMemory = Counted(common::messages::kOutOfMemory);
static_assert(offsetof(decltype(kNotHex), text) == sizeof(ULONG_PTR),
              "the length word sits right before the message");

static_assert(offsetof(ZorvaneError, type) == 0 &&
                  offsetof(ZorvaneError, message) == sizeof(ULONG_PTR) &&
                  offsetof(ZorvaneError, kind) == 2 * sizeof(ULONG_PTR),
              "the error object's words are where zorvane.h says");

// Some host runtimes treat an exception's object as one of their own: word 0
// is taken as the address of a type table, whose words around that address
// they read (and follow when non-zero), and the word just below it as the
// object's dispose function, which they call when their handler ends. Word 0
// of the error object therefore points at the middle of this constant window:
// zero from -128 bytes up to a whole word read at +124, except the dispose
// entry just below the middle.
using Entry = void (*)() noexcept;
constexpr std::size_t kWordsBelow = 128 / sizeof(Entry);
constexpr std::size_t kWordsAbove = (128 + sizeof(Entry)) / sizeof(Entry);
struct TypeWindow {
    Entry words[kWordsBelow + kWordsAbove];
};
constexpr TypeWindow MakeTypeWindow() {
    TypeWindow window{};
    window.words[kWordsBelow - 1] = &zorvane_dispose;
    return window;
}
constexpr TypeWindow kTypeWindow = MakeTypeWindow();
constexpr const void* kTypeTable = &kTypeWindow.words[kWordsBelow];

// Offsets the raise stub writes; see windows_raise_*.S.
static_assert(offsetof(EXCEPTION_RECORD, ExceptionCode) == 0 && offsetof(EXCEPTION_RECORD, ExceptionFlags) == 4);
#if defined(_WIN64)
static_assert(offsetof(EXCEPTION_RECORD, NumberParameters) == 24);
static_assert(offsetof(EXCEPTION_RECORD, ExceptionInformation) == 32);
#else
static_assert(offsetof(EXCEPTION_RECORD, NumberParameters) == 16);
static_assert(offsetof(EXCEPTION_RECORD, ExceptionInformation) == 20);
#endif

}  // namespace

constinit ZorvaneError spareOutOfMemory = {kTypeTable, kOutOfMemory.text, ZORVANE_ERROR_OUT_OF_MEMORY};

// Every failing status of the three services has its own message and kind.
// Ok never reaches here (the frame returns a null result exactly when the
// status is not Ok), nor do the core's statuses of a caller's buffer or
// arguments, which the frame always passes right.
void FillError(zorvane_status status, ZorvaneError& error) noexcept {
    error.type = kTypeTable;
    switch (status) {
        case ZORVANE_NOT_HEX:
            error.message = kNotHex.text;
            error.kind = ZORVANE_ERROR_NOT_HEX;
            return;
        case ZORVANE_LAST_CHAR_NULL:
            error.message = kLastCharNull.text;
            error.kind = ZORVANE_ERROR_LAST_CHAR_NULL;
            return;
        case ZORVANE_OUT_OF_MEMORY:
            error.message = kOutOfMemory.text;
            error.kind = ZORVANE_ERROR_OUT_OF_MEMORY;
            return;
        case ZORVANE_OK:
        case ZORVANE_BUFFER_TOO_SMALL:
        case ZORVANE_NOT_WHOLE_BLOCKS:
        case ZORVANE_INVALID_ARGUMENT:
            break;
    }
    __builtin_trap();
}

void FillRecord(const ZorvaneError& error, EXCEPTION_RECORD& record) noexcept {
    record = EXCEPTION_RECORD{};
    record.ExceptionCode = ZORVANE_EXCEPTION_CODE;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.NumberParameters = ZORVANE_EXCEPTION_PARAMETERS;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&error);
}

}  // namespace zorvane::windows
