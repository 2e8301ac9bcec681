// SQLite frame: md5_print_string, encry_str_hex, decry_str_hex and
// decry_str_hex_blob, the try_ forms of the last three, and
// hex_cipher_problem, as deterministic, innocuous SQL functions over the core
// API.
//
// Arguments are TEXT or BLOB taken as their bytes, whole (a zero byte inside
// is an ordinary byte); a NULL argument gives NULL. Each result is an
// sqlite3_malloc block sized with the core's size functions, checked against
// SQLITE_LIMIT_LENGTH before anything is computed, that the core writes
// straight into and SQLite then owns. Report() is the one place where a status
// becomes SQLite's report: an error with the library's message, or NULL from a
// try_ form when the input was refused. Running out of memory and a result
// over the length limit are errors in every form.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <zorvane/core.h>

namespace {

// Whether a call refuses its input with an error or with NULL.
enum class Form { kPlain, kTry };

// What a decrypted TEXT may hold that the database cannot store as it is: a
// zero byte (TEXT ends there for the shell, csv exports and most drivers), or,
// in a UTF-16 database, bytes that are not UTF-8 (converting them would
// replace them with U+FFFD).
enum class TextProblem { kNone, kZeroByte, kNotUtf8 };

void Report(sqlite3_context* context, Form form, zorvane_status status, TextProblem text = TextProblem::kNone) {
    const bool refused = status == ZORVANE_NOT_HEX || status == ZORVANE_LAST_CHAR_NULL ||
                         (status == ZORVANE_OK && text != TextProblem::kNone);
    if (refused && form == Form::kTry) {
        sqlite3_result_null(context);
    } else if (status == ZORVANE_OUT_OF_MEMORY) {
        sqlite3_result_error_nomem(context);
    } else if (status != ZORVANE_OK) {
        sqlite3_result_error(context, zorvane_status_message(status), -1);
    } else if (text == TextProblem::kZeroByte) {
        sqlite3_result_error(context,
                             "decrypted text holds a zero byte, which TEXT cannot hold whole: "
                             "decry_str_hex_blob gives the plain bytes",
                             -1);
    } else {
        sqlite3_result_error(context,
                             "decrypted text is not UTF-8, which a UTF-16 database cannot store: "
                             "decry_str_hex_blob gives the plain bytes",
                             -1);
    }
}

// The bytes of a TEXT or BLOB value (a number counts as its text). The pointer
// is fetched first, then the size, as SQLite asks, so that a conversion done
// by the fetch is counted. `ok` is false when the conversion ran out of memory.
struct Bytes {
    const char* data;
    std::size_t size;
    bool ok;
};

Bytes BytesOf(sqlite3_value* value) {
    const bool blob = sqlite3_value_type(value) == SQLITE_BLOB;
    const void* data = blob ? sqlite3_value_blob(value) : static_cast<const void*>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    if (data == nullptr) {
        return {nullptr, 0, blob};  // a zero-length BLOB, or no memory for the text
    }
    return {static_cast<const char*>(data), static_cast<std::size_t>(size), true};
}

bool AnyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            return true;
        }
    }
    return false;
}

// Whether a result of `size` bytes is within the connection's length limit;
// if not, the call fails with SQLite's "string or blob too big".
bool Fits(sqlite3_context* context, std::size_t size) {
    const int limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
    if (size > static_cast<std::size_t>(limit)) {
        sqlite3_result_error_toobig(context);
        return false;
    }
    return true;
}

// An sqlite3_malloc block for `size` bytes (one at least, as sqlite3_malloc64
// gives NULL for zero); NULL when memory runs out.
char* Allocate(std::size_t size) { return static_cast<char*>(sqlite3_malloc64(size == 0 ? 1 : size)); }

// SQLite's destructor for a block of plain text: wiped before it is freed.
void FreePlain(void* block) {
    zorvane_wipe(block, static_cast<std::size_t>(sqlite3_msize(block)));
    sqlite3_free(block);
}

// The round keys of the key argument, kept by SQLite as its auxiliary data.
// SQLite keeps them from row to row only while the argument stays the same
// (a literal, or a parameter until it is bound again) and otherwise deletes
// them after the call, so a statement with one key builds them once. NULL
// when memory runs out.
constexpr int kKeyArgument = 1;

void FreeCipher(void* cipher) { zorvane_cipher_free(static_cast<zorvane_cipher*>(cipher)); }  // wipes

const zorvane_cipher* CipherFor(sqlite3_context* context, sqlite3_value* key) {
    if (auto* cipher = static_cast<const zorvane_cipher*>(sqlite3_get_auxdata(context, kKeyArgument))) {
        return cipher;
    }
    const Bytes bytes = BytesOf(key);
    zorvane_cipher* cipher = bytes.ok ? zorvane_cipher_new(bytes.data, bytes.size) : nullptr;
    if (cipher == nullptr) {
        return nullptr;
    }
    // SQLite owns it from here, and frees it at once if it cannot keep it.
    sqlite3_set_auxdata(context, kKeyArgument, cipher, &FreeCipher);
    return static_cast<const zorvane_cipher*>(sqlite3_get_auxdata(context, kKeyArgument));
}

// A well-formed UTF-8 sequence (RFC 3629: no overlong form, no surrogate,
// nothing past U+10FFFF).
bool ValidUtf8(const unsigned char* s, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (size - i < length || s[i + 1] < low || s[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// The text encoding a function was registered for is its user data: SQLite
// calls the UTF-16 registration in a UTF-16 database.
void* EncodingData(int encoding) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(encoding)); }

TextProblem TextProblemOf(sqlite3_context* context, const char* plain, std::size_t size) {
    if (std::memchr(plain, '\0', size) != nullptr) {
        return TextProblem::kZeroByte;
    }
    const bool utf16 = sqlite3_user_data(context) == EncodingData(SQLITE_UTF16);
    if (utf16 && !ValidUtf8(reinterpret_cast<const unsigned char*>(plain), size)) {
        return TextProblem::kNotUtf8;
    }
    return TextProblem::kNone;
}

void Md5PrintString(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (AnyNull(argc, argv) || !Fits(context, ZORVANE_MD5_HEX_SIZE)) {
        return;
    }
    const Bytes text = BytesOf(argv[0]);
    char* out = text.ok ? Allocate(ZORVANE_MD5_HEX_SIZE) : nullptr;
    if (out == nullptr) {
        return Report(context, Form::kPlain, ZORVANE_OUT_OF_MEMORY);
    }
    if (const zorvane_status status = zorvane_md5_hex(text.data, text.size, out); status != ZORVANE_OK) {
        sqlite3_free(out);
        return Report(context, Form::kPlain, status);
    }
    sqlite3_result_text64(context, out, ZORVANE_MD5_HEX_SIZE, sqlite3_free, SQLITE_UTF8);
}

// What a cipher call works with: its input, the round keys of its key, and
// the result block, `capacity` bytes as the size function gives for the
// input. `out` is NULL when the call has already been answered: NULL for a
// NULL argument, or an error (too big, out of memory).
struct CipherCall {
    Bytes input;
    const zorvane_cipher* cipher;
    char* out;
    std::size_t capacity;
};

CipherCall Begin(sqlite3_context* context, int argc, sqlite3_value** argv, std::size_t (*size_of)(std::size_t)) {
    CipherCall call{};
    if (AnyNull(argc, argv)) {
        return call;
    }
    call.input = BytesOf(argv[0]);
    call.capacity = size_of(call.input.size);
    if (!Fits(context, call.capacity)) {
        return call;
    }
    call.cipher = call.input.ok ? CipherFor(context, argv[kKeyArgument]) : nullptr;
    call.out = call.cipher != nullptr ? Allocate(call.capacity) : nullptr;
    if (call.out == nullptr) {
        Report(context, Form::kPlain, ZORVANE_OUT_OF_MEMORY);
    }
    return call;
}

// A size that cannot be represented is the core's to report: its call then
// refuses the text as out of memory, whatever the capacity.
template <Form F>
void EncryStrHex(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const CipherCall call = Begin(context, argc, argv, zorvane_encrypted_size);
    if (call.out == nullptr) {
        return;
    }
    std::size_t size = 0;
    const zorvane_status status =
        zorvane_cipher_encrypt_hex(call.cipher, call.input.data, call.input.size, call.out, call.capacity, &size);
    if (status != ZORVANE_OK) {
        sqlite3_free(call.out);
        return Report(context, F, status);
    }
    sqlite3_result_text64(context, call.out, size, sqlite3_free, SQLITE_UTF8);
}

template <Form F, bool AsBlob>
void DecryStrHex(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const CipherCall call = Begin(context, argc, argv, zorvane_decrypted_bound);
    if (call.out == nullptr) {
        return;
    }
    std::size_t size = 0;
    const zorvane_status status =
        zorvane_cipher_decrypt_hex(call.cipher, call.input.data, call.input.size, call.out, call.capacity, &size);
    const TextProblem problem = status == ZORVANE_OK && !AsBlob ? TextProblemOf(context, call.out, size)
                                                                : TextProblem::kNone;
    if (status != ZORVANE_OK || problem != TextProblem::kNone) {
        FreePlain(call.out);
        return Report(context, F, status, problem);
    }
    if constexpr (AsBlob) {
        sqlite3_result_blob64(context, call.out, size, FreePlain);
    } else {
        sqlite3_result_text64(context, call.out, size, FreePlain, SQLITE_UTF8);
    }
}

// NULL for a well-formed hex cipher text, else the core's line for its first
// problem.
void HexCipherProblem(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (AnyNull(argc, argv) || !Fits(context, ZORVANE_HEX_PROBLEM_SIZE - 1)) {
        return;
    }
    const Bytes hex = BytesOf(argv[0]);
    if (!hex.ok) {
        return Report(context, Form::kPlain, ZORVANE_OUT_OF_MEMORY);
    }
    char line[ZORVANE_HEX_PROBLEM_SIZE];
    if (const std::size_t size = zorvane_hex_problem(hex.data, hex.size, line); size != 0) {
        sqlite3_result_text64(context, line, size, SQLITE_TRANSIENT, SQLITE_UTF8);
    }
}

struct Function {
    const char* name;
    int arguments;
    void (*body)(sqlite3_context*, int, sqlite3_value**);
    bool per_encoding;  // registered once more for UTF-16 databases
};

constexpr Function kFunctions[] = {
    {"md5_print_string", 1, Md5PrintString, false},
    {"encry_str_hex", 2, EncryStrHex<Form::kPlain>, false},
    {"try_encry_str_hex", 2, EncryStrHex<Form::kTry>, false},
    {"decry_str_hex", 2, DecryStrHex<Form::kPlain, false>, true},
    {"try_decry_str_hex", 2, DecryStrHex<Form::kTry, false>, true},
    {"decry_str_hex_blob", 2, DecryStrHex<Form::kPlain, true>, false},
    {"try_decry_str_hex_blob", 2, DecryStrHex<Form::kTry, true>, false},
    {"hex_cipher_problem", 1, HexCipherProblem, false},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_zorvanesqlite_init(
    sqlite3* db, char** error_message, const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    (void)error_message;
    constexpr int flags = SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    for (const Function& function : kFunctions) {
        for (const int encoding : {SQLITE_UTF8, SQLITE_UTF16}) {
            if (encoding == SQLITE_UTF16 && !function.per_encoding) {
                continue;
            }
            const int rc = sqlite3_create_function_v2(db, function.name, function.arguments, encoding | flags,
                                                      EncodingData(encoding), function.body, nullptr, nullptr,
                                                      nullptr);
            if (rc != SQLITE_OK) {
                return rc;
            }
        }
    }
    return SQLITE_OK;
}
