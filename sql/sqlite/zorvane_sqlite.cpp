// SQLite frame: md5_print_string, encry_str_hex, decry_str_hex and
// decry_str_hex_blob as deterministic, innocuous SQL functions.
//
// Arguments are TEXT or BLOB taken as their bytes, whole (a zero byte inside
// is an ordinary byte); a NULL argument gives NULL. A failure is reported with
// sqlite3_result_error and the library's message; nothing thrown may reach
// SQLite's C code, so every function body runs inside Guarded().
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <zorvane/zorvane.hpp>

namespace {

// Not optimised away: the compiler cannot prove the bytes unread.
void Wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

// The bytes of a TEXT or BLOB value (a number counts as its text). The pointer
// is fetched first, then the size, as SQLite asks, so that a conversion
// done by the fetch is counted.
std::string_view Bytes(sqlite3_value* value) {
    const bool blob = sqlite3_value_type(value) == SQLITE_BLOB;
    const void* data = blob ? sqlite3_value_blob(value)
                            : static_cast<const void*>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    if (data == nullptr) {
        if (!blob) {
            throw std::bad_alloc();  // the conversion to text ran out of memory
        }
        return {};  // a zero-length BLOB
    }
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

bool AnyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            return true;
        }
    }
    return false;
}

template <typename Body>
void Guarded(sqlite3_context* context, Body&& body) noexcept {
    try {
        body();
    } catch (const zorvane::Exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (...) {
        sqlite3_result_error(context, "Error: internal failure", -1);
    }
}

// The round keys of the key argument, kept by SQLite as its auxiliary data.
// SQLite keeps them from row to row only while the argument stays the same
// (a literal, or a parameter until it is bound again) and otherwise deletes
// them after the call, so a statement with one key builds them once.
constexpr int kKeyArgument = 1;

void DeleteCipher(void* cipher) { delete static_cast<zorvane::TextCipher*>(cipher); }  // wipes

const zorvane::TextCipher& CipherFor(sqlite3_context* context, sqlite3_value* key) {
    if (auto* cipher = static_cast<const zorvane::TextCipher*>(sqlite3_get_auxdata(context, kKeyArgument))) {
        return *cipher;
    }
    // SQLite owns it from here, and deletes it at once if it cannot keep it.
    sqlite3_set_auxdata(context, kKeyArgument, new zorvane::TextCipher(Bytes(key)), &DeleteCipher);
    auto* cipher = static_cast<const zorvane::TextCipher*>(sqlite3_get_auxdata(context, kKeyArgument));
    if (cipher == nullptr) {
        throw std::bad_alloc();
    }
    return *cipher;
}

void ResultText(sqlite3_context* context, const std::string& text) {
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Md5PrintString(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (AnyNull(argc, argv)) {
        return;  // the result stays NULL
    }
    Guarded(context, [&] { ResultText(context, zorvane::MD5PrintString(Bytes(argv[0]))); });
}

void EncryStrHex(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (AnyNull(argc, argv)) {
        return;
    }
    Guarded(context, [&] {
        const zorvane::TextCipher& cipher = CipherFor(context, argv[kKeyArgument]);
        ResultText(context, cipher.EncryptHex(Bytes(argv[0])));
    });
}

template <bool AsBlob>
void DecryStrHex(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (AnyNull(argc, argv)) {
        return;
    }
    Guarded(context, [&] {
        const zorvane::TextCipher& cipher = CipherFor(context, argv[kKeyArgument]);
        std::string plain = cipher.DecryptHex(Bytes(argv[0]));
        if constexpr (AsBlob) {
            sqlite3_result_blob64(context, plain.data(), plain.size(), SQLITE_TRANSIENT);
        } else {
            ResultText(context, plain);  // every byte, zero bytes inside included
        }
        Wipe(plain.data(), plain.size());
    });
}

struct Function {
    const char* name;
    int arguments;
    void (*body)(sqlite3_context*, int, sqlite3_value**);
};

constexpr Function kFunctions[] = {
    {"md5_print_string", 1, Md5PrintString},
    {"encry_str_hex", 2, EncryStrHex},
    {"decry_str_hex", 2, DecryStrHex<false>},
    {"decry_str_hex_blob", 2, DecryStrHex<true>},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_zorvanesqlite_init(
    sqlite3* db, char** error_message, const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    (void)error_message;
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    for (const Function& function : kFunctions) {
        const int rc = sqlite3_create_function_v2(db, function.name, function.arguments, flags,
                                                  nullptr, function.body, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}
