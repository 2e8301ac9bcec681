// MariaDB frame: md5_print_string, encry_str_hex, decry_str_hex, the try_
// forms of the last two, and hex_cipher_problem, as user-defined functions
// (CREATE FUNCTION ... RETURNS STRING SONAME 'zorvane_mariadb.so') over the
// core API.
//
// A UDF sees its arguments as bytes (each converted to a string by the
// server, so a number counts as its text) and cannot see their character set;
// its string result has the binary character set. So every argument counts as
// the bytes it is stored as, and decry_str_hex gives the plain bytes as they
// are, zero bytes included.
//
// Each function call of a statement has its own UDF_INIT, so what one keeps
// in initid->ptr is never seen by another thread. A constant key (the init
// function sees its value) gets its round keys built there, once for the
// statement, and freed (which wipes them) by the deinit function. A key that
// changes from row to row is used through the core's one-shot calls, which
// wipe their round keys before they return.
//
// Report() is the one place where a status becomes MariaDB's report: an SQL
// error that ends the statement, with the library's message, or NULL from a
// try_ form when the input was refused.
#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <zorvane/core.h>

// The server's own error reporting, which it exports to what it loads (the
// same calls that its plugin service for errors gives). Weak, so that the
// library also loads into a server that lacks them; a failure then comes out
// as the NULL that the UDF interface's error flag gives.
extern "C" {
void my_message(unsigned int error, const char* text, unsigned long flags) __attribute__((weak));
}

namespace {

// The server's error numbers, with the SQLSTATE it gives each.
constexpr unsigned kErrorOutOfMemory = 1037;   // ER_OUTOFMEMORY, HY001
constexpr unsigned kErrorWrongArguments = 1210; // ER_WRONG_ARGUMENTS, HY000
constexpr unsigned kErrorTooLong = 1301;        // ER_WARN_ALLOWED_PACKET_OVERFLOWED, HY000
// my_message's flag for a note rather than an error.
constexpr unsigned long kNote = 1024;  // ME_NOTE

// The largest string the server holds: its strings count their length in 32
// bits, and would cut a longer result short.
constexpr std::size_t kLargest = std::numeric_limits<std::uint32_t>::max();
// The cipher text of any string the server holds (16 digits for each 8 bytes
// begun) has a size the core's size function can give, so that a result
// bound from it is never 0 for a text that is not empty.
static_assert(SIZE_MAX / 2 - 16 >= kLargest, "cipher sizes of the server's strings must be representable");

// Whether a call refuses its input with an error or with NULL.
enum class Form { kPlain, kTry };

// What one function call of a statement keeps from row to row.
struct Call {
    zorvane_cipher* cipher = nullptr;  // the round keys of a constant key
    char* buffer = nullptr;            // the last result of a cipher call
    std::size_t capacity = 0;
    std::size_t plain = 0;  // bytes of plain text in `buffer`, wiped before it is reused
};

Call* CallOf(UDF_INIT* initid) { return reinterpret_cast<Call*>(initid->ptr); }

// The buffer for a result of `size` bytes, after the last plain text in it has
// been wiped; NULL when memory runs out.
char* Reserve(Call* call, std::size_t size) {
    zorvane_wipe(call->buffer, call->plain);
    call->plain = 0;
    if (size > call->capacity || call->buffer == nullptr) {
        std::free(call->buffer);
        const std::size_t capacity = size < 256 ? 256 : size;
        call->buffer = static_cast<char*>(std::malloc(capacity));
        call->capacity = call->buffer != nullptr ? capacity : 0;
    }
    return call->buffer;
}

// The server's error with this text, which ends the statement. The UDF
// interface's own error flag is set only where the server has no error call:
// the server keeps that flag for the life of the expression, which for a
// virtual column is the life of the table in its cache, and gives NULL for
// every row after it.
void Raise(unsigned number, const char* text, char* error) {
    if (my_message != nullptr) {
        my_message(number, text, 0);
    } else {
        *error = 1;
    }
}

// A failed call's result: NULL from a try_ form for refused input, else an
// error. For bad hex a note names the first bad byte before the error, as the
// hex_cipher_problem line gives it.
char* Report(Form form, zorvane_status status, const char* hex, std::size_t hex_size, char* is_null,
             char* error) {
    *is_null = 1;
    const bool refused = status == ZORVANE_NOT_HEX || status == ZORVANE_LAST_CHAR_NULL;
    if (refused && form == Form::kTry) {
        return nullptr;
    }
    if (status == ZORVANE_NOT_HEX && my_message != nullptr) {
        char line[ZORVANE_HEX_PROBLEM_SIZE];
        zorvane_hex_problem(hex, hex_size, line);
        my_message(kErrorWrongArguments, line, kNote);
    }
    Raise(status == ZORVANE_OUT_OF_MEMORY ? kErrorOutOfMemory : kErrorWrongArguments,
          zorvane_status_message(status), error);
    return nullptr;
}

bool AnyNull(const UDF_ARGS* args) {
    for (unsigned i = 0; i < args->arg_count; ++i) {
        if (args->args[i] == nullptr) {
            return true;
        }
    }
    return false;
}

// What every init function does: checks the argument count, has every
// argument given as a string, and keeps a Call. The key argument, when there
// is one and it is a constant string, gets its round keys now.
// `result_bound` is the most bytes a result can take, from the largest first
// argument. Returns true (with the message) to refuse the statement.
bool Init(UDF_INIT* initid, UDF_ARGS* args, char* message, const char* name, unsigned arguments,
          const char* usage, std::size_t (*result_bound)(std::size_t)) {
    if (args->arg_count != arguments) {
        std::snprintf(message, MYSQL_ERRMSG_SIZE, "%s takes %s", name, usage);
        return true;
    }
    // A constant argument's value is there already, in the form of its type:
    // only a string's is the key's bytes.
    const bool constant_key = arguments == 2 && args->args[1] != nullptr && args->arg_type[1] == STRING_RESULT;
    for (unsigned i = 0; i < arguments; ++i) {
        args->arg_type[i] = STRING_RESULT;
    }
    initid->maybe_null = 1;
    // The server sizes temporary columns by this bound: it must never be less
    // than a result.
    const std::size_t bound = result_bound(args->lengths[0]);
    initid->max_length = static_cast<unsigned>(bound < kLargest ? bound : kLargest);
    Call* call = new (std::nothrow) Call;
    if (call != nullptr && constant_key) {
        call->cipher = zorvane_cipher_new(args->args[1], args->lengths[1]);
        if (call->cipher == nullptr) {
            delete call;
            call = nullptr;
        }
    }
    if (call == nullptr) {
        std::snprintf(message, MYSQL_ERRMSG_SIZE, "%s", zorvane_status_message(ZORVANE_OUT_OF_MEMORY));
        return true;
    }
    initid->ptr = reinterpret_cast<char*>(call);
    return false;
}

void Deinit(UDF_INIT* initid) {
    Call* call = CallOf(initid);
    if (call == nullptr) {
        return;
    }
    zorvane_cipher_free(call->cipher);  // wipes the round keys
    zorvane_wipe(call->buffer, call->plain);
    std::free(call->buffer);
    delete call;
    initid->ptr = nullptr;
}

std::size_t Md5Size(std::size_t) { return ZORVANE_MD5_HEX_SIZE; }
std::size_t ProblemSize(std::size_t) { return ZORVANE_HEX_PROBLEM_SIZE - 1; }

template <Form F>
char* Encrypt(UDF_INIT* initid, UDF_ARGS* args, unsigned long* length, char* is_null, char* error) {
    if (AnyNull(args)) {
        *is_null = 1;
        return nullptr;
    }
    Call* call = CallOf(initid);
    const char* text = args->args[0];
    const std::size_t size = args->lengths[0];
    const std::size_t capacity = zorvane_encrypted_size(size);
    if (capacity > kLargest) {
        Raise(kErrorTooLong, "cipher text would exceed the largest value MariaDB can hold", error);
        *is_null = 1;
        return nullptr;
    }
    char* out = Reserve(call, capacity);
    if (out == nullptr) {
        return Report(F, ZORVANE_OUT_OF_MEMORY, nullptr, 0, is_null, error);
    }
    std::size_t written = 0;
    const zorvane_status status =
        call->cipher != nullptr
            ? zorvane_cipher_encrypt_hex(call->cipher, text, size, out, capacity, &written)
            : zorvane_encrypt_hex(text, size, args->args[1], args->lengths[1], out, capacity, &written);
    if (status != ZORVANE_OK) {
        return Report(F, status, nullptr, 0, is_null, error);
    }
    *length = written;
    return out;
}

template <Form F>
char* Decrypt(UDF_INIT* initid, UDF_ARGS* args, unsigned long* length, char* is_null, char* error) {
    if (AnyNull(args)) {
        *is_null = 1;
        return nullptr;
    }
    Call* call = CallOf(initid);
    const char* hex = args->args[0];
    const std::size_t hex_size = args->lengths[0];
    const std::size_t capacity = zorvane_decrypted_bound(hex_size);
    char* out = Reserve(call, capacity);
    if (out == nullptr) {
        return Report(F, ZORVANE_OUT_OF_MEMORY, nullptr, 0, is_null, error);
    }
    std::size_t written = 0;
    const zorvane_status status =
        call->cipher != nullptr
            ? zorvane_cipher_decrypt_hex(call->cipher, hex, hex_size, out, capacity, &written)
            : zorvane_decrypt_hex(hex, hex_size, args->args[1], args->lengths[1], out, capacity, &written);
    if (status != ZORVANE_OK) {
        return Report(F, status, hex, hex_size, is_null, error);
    }
    call->plain = written;
    *length = written;
    return out;
}

}  // namespace

// The functions as the server finds them in the library: NAME, NAME_init and
// NAME_deinit, unmangled.
#define ZORVANE_UDF extern "C" __attribute__((visibility("default")))

ZORVANE_UDF my_bool md5_print_string_init(UDF_INIT* initid, UDF_ARGS* args, char* message) {
    return Init(initid, args, message, "md5_print_string", 1, "one argument: the text", Md5Size);
}
ZORVANE_UDF void md5_print_string_deinit(UDF_INIT* initid) { Deinit(initid); }
// The server's result buffer (255 bytes) holds the 32 digits.
ZORVANE_UDF char* md5_print_string(UDF_INIT*, UDF_ARGS* args, char* result, unsigned long* length, char* is_null,
                                   char* error) {
    if (AnyNull(args)) {
        *is_null = 1;
        return nullptr;
    }
    const zorvane_status status = zorvane_md5_hex(args->args[0], args->lengths[0], result);
    if (status != ZORVANE_OK) {
        return Report(Form::kPlain, status, nullptr, 0, is_null, error);
    }
    *length = ZORVANE_MD5_HEX_SIZE;
    return result;
}

#define ZORVANE_CIPHER_UDF(name, body, form, usage, bound)                                                 \
    ZORVANE_UDF my_bool name##_init(UDF_INIT* initid, UDF_ARGS* args, char* message) {                        \
        return Init(initid, args, message, #name, 2, usage, bound);                                        \
    }                                                                                                      \
    ZORVANE_UDF void name##_deinit(UDF_INIT* initid) { Deinit(initid); }                                   \
    ZORVANE_UDF char* name(UDF_INIT* initid, UDF_ARGS* args, char*, unsigned long* length, char* is_null, \
                           char* error) {                                                                  \
        return body<form>(initid, args, length, is_null, error);                                           \
    }

ZORVANE_CIPHER_UDF(encry_str_hex, Encrypt, Form::kPlain, "two arguments: the text and the key",
                  zorvane_encrypted_size)
ZORVANE_CIPHER_UDF(try_encry_str_hex, Encrypt, Form::kTry, "two arguments: the text and the key",
                  zorvane_encrypted_size)
ZORVANE_CIPHER_UDF(decry_str_hex, Decrypt, Form::kPlain, "two arguments: the hex cipher text and the key",
                   zorvane_decrypted_bound)
ZORVANE_CIPHER_UDF(try_decry_str_hex, Decrypt, Form::kTry, "two arguments: the hex cipher text and the key",
                   zorvane_decrypted_bound)

ZORVANE_UDF my_bool hex_cipher_problem_init(UDF_INIT* initid, UDF_ARGS* args, char* message) {
    return Init(initid, args, message, "hex_cipher_problem", 1, "one argument: the hex cipher text", ProblemSize);
}
ZORVANE_UDF void hex_cipher_problem_deinit(UDF_INIT* initid) { Deinit(initid); }
// NULL for a well-formed hex cipher text, else the core's line for its first
// problem, in the server's result buffer (255 bytes).
ZORVANE_UDF char* hex_cipher_problem(UDF_INIT*, UDF_ARGS* args, char* result, unsigned long* length,
                                     char* is_null, char*) {
    if (AnyNull(args)) {
        *is_null = 1;
        return nullptr;
    }
    char line[ZORVANE_HEX_PROBLEM_SIZE];
    const std::size_t size = zorvane_hex_problem(args->args[0], args->lengths[0], line);
    if (size == 0) {
        *is_null = 1;
        return nullptr;
    }
    std::memcpy(result, line, size);
    *length = size;
    return result;
}
