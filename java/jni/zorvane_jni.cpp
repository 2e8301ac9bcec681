// The JNI side of org.zorvane.Native: every call goes to the core API.
//
// Short calls pin the Java arrays (GetPrimitiveArrayCritical) and let the
// core read and write them in place. Longer ones must not hold the garbage
// collector off for their whole work: encryption goes through the arrays in
// chunks with the core's stream, pinning them for one chunk at a time;
// decryption, whose result size is known only at its end, goes through the
// hex in chunks with the core's decryption stream into native memory, and
// copies the plain bytes into a byte[] of their exact size. Native copies of
// keys and plain texts, and the streams' states, are wiped before a call
// returns. No C++ exception leaves
// this file: allocations are nothrow.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <jni.h>
#include <zorvane/core.h>

#include "org_zorvane_Native.h"

namespace {

// Input bytes that a call handles with its arrays pinned throughout; also
// the chunk of the long encryption calls, a whole number of DES blocks.
constexpr std::size_t kCriticalLimit = 64 * 1024;
static_assert(kCriticalLimit % 8 == 0);
// The core's size functions answer for every Java array: the cipher text of
// the longest (16 digits for each 8 bytes begun) has a size that size_t holds.
static_assert(SIZE_MAX / 2 - 16 >= static_cast<std::size_t>(INT_MAX));

jclass nativeClass = nullptr;     // org.zorvane.Native
jclass byteArrayClass = nullptr;  // byte[]
jmethodID failureMethod = nullptr;

// Throws the one report of a status that org.zorvane.Native.failure gives.
// `position` is where the text is wrong, counted from 1.
void Throw(JNIEnv* env, zorvane_status status, std::size_t position = 0) {
    if (env->ExceptionCheck()) {
        return;  // an allocation failed already, and said so
    }
    const jint where = position > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<jint>(position);
    jobject failure = env->CallStaticObjectMethod(nativeClass, failureMethod, static_cast<jint>(status), where);
    if (failure != nullptr && !env->ExceptionCheck()) {
        env->Throw(static_cast<jthrowable>(failure));
    }
}

// An array pinned for as long as the object lives. Between the pinning and
// the end of the scope nothing but the core is called.
class Pinned {
public:
    Pinned(JNIEnv* env, jarray array, bool readOnly)
        : env_(env), array_(array), readOnly_(readOnly),
          data_(static_cast<unsigned char*>(env->GetPrimitiveArrayCritical(array, nullptr))) {}
    ~Pinned() {
        if (data_ != nullptr) {
            env_->ReleasePrimitiveArrayCritical(array_, data_, readOnly_ ? JNI_ABORT : 0);
        }
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    unsigned char* Bytes() const { return data_; }
    char* Chars() const { return reinterpret_cast<char*>(data_); }

private:
    JNIEnv* env_;
    jarray array_;
    bool readOnly_;
    unsigned char* data_;
};

// Native memory for a copy of a key, a plain text or a hex text: wiped and
// freed at the end of the scope. Empty (and null) for size 0.
class Buffer {
public:
    explicit Buffer(std::size_t size) : data_(size != 0 ? new (std::nothrow) unsigned char[size] : nullptr), size_(size) {}
    ~Buffer() {
        zorvane_wipe(data_.get(), data_ ? size_ : 0);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    bool Failed() const { return size_ != 0 && data_ == nullptr; }
    unsigned char* Bytes() const { return data_.get(); }
    char* Chars() const { return reinterpret_cast<char*>(data_.get()); }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_;
};

std::size_t Length(JNIEnv* env, jarray array) {
    return static_cast<std::size_t>(env->GetArrayLength(array));
}

// A copy of a whole array in native memory; false with an exception pending.
bool CopyIn(JNIEnv* env, jbyteArray array, const Buffer& to, std::size_t size) {
    if (to.Failed()) {
        Throw(env, ZORVANE_OUT_OF_MEMORY);
        return false;
    }
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(size), reinterpret_cast<jbyte*>(to.Bytes()));
    return !env->ExceptionCheck();
}

// A new byte[] of `size` bytes; nullptr (an exception pending) when no Java
// array can hold that many.
jbyteArray NewBytes(JNIEnv* env, std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        Throw(env, ZORVANE_OUT_OF_MEMORY);
        return nullptr;
    }
    return env->NewByteArray(static_cast<jsize>(size));
}

// The cipher of a key, from a pinned key: the key schedule is short.
zorvane_cipher* NewCipher(JNIEnv* env, jbyteArray key) {
    const std::size_t key_size = Length(env, key);
    zorvane_cipher* cipher = nullptr;
    {
        Pinned k(env, key, true);
        if (!k) {
            return nullptr;
        }
        cipher = zorvane_cipher_new(k.Bytes(), key_size);
    }
    if (cipher == nullptr) {
        Throw(env, ZORVANE_OUT_OF_MEMORY);
    }
    return cipher;
}

std::size_t ChunkAt(std::size_t at, std::size_t size) {
    return size - at < kCriticalLimit ? size - at : kCriticalLimit;
}

// Encryption of a long text, chunk by chunk into `out` (hex_size digits),
// through the core's stream: it keeps the text's last bytes back, pads them
// and refuses a last zero byte at the end.
zorvane_status EncryptInChunks(JNIEnv* env, const zorvane_cipher* cipher, jbyteArray text, std::size_t size,
                               jbyteArray out, std::size_t hex_size) {
    zorvane_encrypt_stream stream;
    zorvane_status status = zorvane_encrypt_stream_init(&stream, cipher);
    std::size_t written = 0;
    for (std::size_t at = 0; status == ZORVANE_OK && at < size; at += kCriticalLimit) {
        Pinned t(env, text, true);
        Pinned o(env, out, false);
        std::size_t given = 0;
        status = t && o ? zorvane_encrypt_stream_update(&stream, t.Bytes() + at, ChunkAt(at, size),
                                                        o.Chars() + written, hex_size - written, &given)
                        : ZORVANE_OUT_OF_MEMORY;
        written += given;
        if (status == ZORVANE_OK && at + kCriticalLimit >= size) {
            status = zorvane_encrypt_stream_final(&stream, o.Chars() + written, hex_size - written, nullptr);
        }
    }
    zorvane_wipe(&stream, sizeof stream);  // it holds plain bytes when a pin failed
    return status;
}

// encryStrHex under a key (cipher == nullptr) or a cipher.
jbyteArray EncryptHex(JNIEnv* env, const zorvane_cipher* cipher, jbyteArray key, jbyteArray text) {
    const std::size_t size = Length(env, text);
    const std::size_t key_size = cipher == nullptr ? Length(env, key) : 0;
    const std::size_t hex_size = zorvane_encrypted_size(size);
    jbyteArray out = NewBytes(env, hex_size);
    if (out == nullptr) {
        return nullptr;
    }
    zorvane_status status = ZORVANE_OK;
    if (size <= kCriticalLimit) {
        Pinned t(env, text, true);
        Pinned o(env, out, false);
        if (cipher != nullptr) {
            status = t && o ? zorvane_cipher_encrypt_hex(cipher, t.Bytes(), size, o.Chars(), hex_size, nullptr)
                            : ZORVANE_OUT_OF_MEMORY;
        } else {
            Pinned k(env, key, true);
            status = t && o && k ? zorvane_encrypt_hex(t.Bytes(), size, k.Bytes(), key_size, o.Chars(), hex_size,
                                                       nullptr)
                                 : ZORVANE_OUT_OF_MEMORY;
        }
    } else if (cipher != nullptr) {
        status = EncryptInChunks(env, cipher, text, size, out, hex_size);
    } else {
        zorvane_cipher* own = NewCipher(env, key);
        if (own == nullptr) {
            return nullptr;
        }
        status = EncryptInChunks(env, own, text, size, out, hex_size);
        zorvane_cipher_free(own);
    }
    if (status != ZORVANE_OK) {
        Throw(env, status, status == ZORVANE_LAST_CHAR_NULL ? size : 0);
        return nullptr;
    }
    return out;
}

std::size_t NotHexPosition(const char* hex, std::size_t size) {
    std::size_t position = 0;
    return zorvane_hex_check(hex, size, &position) == ZORVANE_HEX_NOT_A_DIGIT ? position : 0;
}

// Decryption of a long hex text, chunk by chunk into `plain` (bound bytes),
// through the core's stream, which drops a partial last block and counts the
// zero bytes at the end. On a byte that is no hex digit, `position` is where
// it is (from 1): the chunks are whole blocks, so it lies in the one that
// failed.
zorvane_status DecryptInChunks(JNIEnv* env, const zorvane_cipher* cipher, jbyteArray hex, std::size_t size,
                               unsigned char* plain, std::size_t bound, std::size_t& plain_size,
                               std::size_t& position) {
    zorvane_decrypt_stream stream;
    zorvane_status status = zorvane_decrypt_stream_init(&stream, cipher);
    std::size_t written = 0;
    for (std::size_t at = 0; status == ZORVANE_OK && at < size; at += kCriticalLimit) {
        Pinned h(env, hex, true);
        std::size_t given = 0;
        status = h ? zorvane_decrypt_stream_update(&stream, h.Chars() + at, ChunkAt(at, size), plain + written,
                                                   bound - written, &given)
                   : ZORVANE_OUT_OF_MEMORY;
        written += given;
        if (status == ZORVANE_NOT_HEX) {
            const std::size_t found = NotHexPosition(h.Chars() + at, ChunkAt(at, size));
            position = found == 0 ? 0 : at + found;
        }
    }
    unsigned long long zeros = 0;
    if (status == ZORVANE_OK) {
        status = zorvane_decrypt_stream_final(&stream, nullptr, 0, nullptr, &zeros);
    }
    zorvane_wipe(&stream, sizeof stream);
    plain_size = status == ZORVANE_OK ? written - static_cast<std::size_t>(zeros) : 0;
    return status;
}

// decryStrHex under a key (cipher == nullptr) or a cipher. The plain bytes go
// into native memory, then into a byte[] of their exact size.
jbyteArray DecryptHex(JNIEnv* env, const zorvane_cipher* cipher, jbyteArray key, jbyteArray hex) {
    const std::size_t size = Length(env, hex);
    const std::size_t key_size = cipher == nullptr ? Length(env, key) : 0;
    const std::size_t bound = zorvane_decrypted_bound(size);
    Buffer plain(bound);
    if (plain.Failed()) {
        Throw(env, ZORVANE_OUT_OF_MEMORY);
        return nullptr;
    }
    std::size_t plain_size = 0;
    std::size_t position = 0;
    zorvane_status status = ZORVANE_OK;
    if (size <= kCriticalLimit) {
        Pinned h(env, hex, true);
        if (cipher != nullptr) {
            status = h ? zorvane_cipher_decrypt_hex(cipher, h.Chars(), size, plain.Bytes(), bound, &plain_size)
                       : ZORVANE_OUT_OF_MEMORY;
        } else {
            Pinned k(env, key, true);
            status = h && k ? zorvane_decrypt_hex(h.Chars(), size, k.Bytes(), key_size, plain.Bytes(), bound,
                                                  &plain_size)
                            : ZORVANE_OUT_OF_MEMORY;
        }
        if (status == ZORVANE_NOT_HEX) {
            position = NotHexPosition(h.Chars(), size);
        }
    } else if (cipher != nullptr) {
        status = DecryptInChunks(env, cipher, hex, size, plain.Bytes(), bound, plain_size, position);
    } else {
        zorvane_cipher* own = NewCipher(env, key);
        if (own == nullptr) {
            return nullptr;
        }
        status = DecryptInChunks(env, own, hex, size, plain.Bytes(), bound, plain_size, position);
        zorvane_cipher_free(own);
    }
    if (status != ZORVANE_OK) {
        Throw(env, status, position);
        return nullptr;
    }
    jbyteArray out = NewBytes(env, plain_size);
    if (out != nullptr) {
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(plain_size), reinterpret_cast<const jbyte*>(plain.Bytes()));
    }
    return out;
}

const zorvane_cipher* AsCipher(jlong cipher) {
    return reinterpret_cast<const zorvane_cipher*>(static_cast<std::intptr_t>(cipher));
}

// The offsets of a batch as size_t, count + 1 of them; false with an
// exception pending.
bool TakeOffsets(JNIEnv* env, jintArray offsets, std::size_t count, std::unique_ptr<std::size_t[]>& to) {
    std::unique_ptr<jint[]> given(new (std::nothrow) jint[count + 1]);
    to.reset(new (std::nothrow) std::size_t[count + 1]);
    if (given == nullptr || to == nullptr) {
        Throw(env, ZORVANE_OUT_OF_MEMORY);
        return false;
    }
    env->GetIntArrayRegion(offsets, 0, static_cast<jsize>(count + 1), given.get());
    if (env->ExceptionCheck()) {
        return false;
    }
    for (std::size_t i = 0; i <= count; ++i) {
        if (given[i] < 0) {
            Throw(env, ZORVANE_INVALID_ARGUMENT);
            return false;
        }
        to[i] = static_cast<std::size_t>(given[i]);
    }
    return true;
}

// Gives statuses (and result offsets) back to Java int arrays.
template <typename T>
bool GiveInts(JNIEnv* env, jintArray array, const T* values, std::size_t count) {
    std::unique_ptr<jint[]> ints(new (std::nothrow) jint[count == 0 ? 1 : count]);
    if (ints == nullptr) {
        Throw(env, ZORVANE_OUT_OF_MEMORY);
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        ints[i] = static_cast<jint>(values[i]);
    }
    env->SetIntArrayRegion(array, 0, static_cast<jsize>(count), ints.get());
    return !env->ExceptionCheck();
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_10) != JNI_OK) {
        return JNI_ERR;
    }
    jclass found = env->FindClass("org/zorvane/Native");
    jclass bytes = found != nullptr ? env->FindClass("[B") : nullptr;
    if (bytes == nullptr) {
        return JNI_ERR;
    }
    nativeClass = static_cast<jclass>(env->NewGlobalRef(found));
    byteArrayClass = static_cast<jclass>(env->NewGlobalRef(bytes));
    failureMethod = env->GetStaticMethodID(found, "failureForNative", "(II)Ljava/lang/Throwable;");
    if (nativeClass == nullptr || byteArrayClass == nullptr || failureMethod == nullptr) {
        return JNI_ERR;
    }
    return JNI_VERSION_10;
}

JNIEXPORT jint JNICALL Java_org_zorvane_Native_criticalLimit(JNIEnv*, jclass) {
    return static_cast<jint>(kCriticalLimit);
}

JNIEXPORT jstring JNICALL Java_org_zorvane_Native_statusMessage(JNIEnv* env, jclass, jint status) {
    const char* message = zorvane_status_message(static_cast<zorvane_status>(status));
    return env->NewStringUTF(message != nullptr ? message : "no such status");
}

JNIEXPORT jstring JNICALL Java_org_zorvane_Native_md5Hex(JNIEnv* env, jclass, jbyteArray text) {
    const std::size_t size = Length(env, text);
    char digest[ZORVANE_MD5_HEX_SIZE + 1] = {};
    zorvane_status status = ZORVANE_OK;
    if (size <= kCriticalLimit) {
        Pinned t(env, text, true);
        status = t ? zorvane_md5_hex(t.Bytes(), size, digest) : ZORVANE_OUT_OF_MEMORY;
    } else {
        zorvane_md5_state state;
        status = zorvane_md5_init(&state);
        for (std::size_t at = 0; at < size && status == ZORVANE_OK; at += kCriticalLimit) {
            Pinned t(env, text, true);
            const std::size_t part = size - at < kCriticalLimit ? size - at : kCriticalLimit;
            status = t ? zorvane_md5_update(&state, t.Bytes() + at, part) : ZORVANE_OUT_OF_MEMORY;
        }
        // final wipes the state, which holds the last bytes of the text
        const zorvane_status finished = zorvane_md5_final(&state, digest);
        status = status != ZORVANE_OK ? status : finished;
    }
    if (status != ZORVANE_OK) {
        Throw(env, status);
        return nullptr;
    }
    return env->NewStringUTF(digest);
}

JNIEXPORT jbyteArray JNICALL Java_org_zorvane_Native_encryptHex(JNIEnv* env, jclass, jbyteArray key, jbyteArray text) {
    return EncryptHex(env, nullptr, key, text);
}

JNIEXPORT jbyteArray JNICALL Java_org_zorvane_Native_decryptHex(JNIEnv* env, jclass, jbyteArray key, jbyteArray hex) {
    return DecryptHex(env, nullptr, key, hex);
}

JNIEXPORT jlong JNICALL Java_org_zorvane_Native_cipherNew(JNIEnv* env, jclass, jbyteArray key) {
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(NewCipher(env, key)));
}

JNIEXPORT void JNICALL Java_org_zorvane_Native_cipherFree(JNIEnv*, jclass, jlong cipher) {
    zorvane_cipher_free(const_cast<zorvane_cipher*>(AsCipher(cipher)));
}

JNIEXPORT jbyteArray JNICALL Java_org_zorvane_Native_cipherEncryptHex(JNIEnv* env, jclass, jlong cipher,
                                                                      jbyteArray text) {
    return EncryptHex(env, AsCipher(cipher), nullptr, text);
}

JNIEXPORT jbyteArray JNICALL Java_org_zorvane_Native_cipherDecryptHex(JNIEnv* env, jclass, jlong cipher,
                                                                      jbyteArray hex) {
    return DecryptHex(env, AsCipher(cipher), nullptr, hex);
}

JNIEXPORT jbyteArray JNICALL Java_org_zorvane_Native_cipherEncryptHexMany(JNIEnv* env, jclass, jlong cipher,
                                                                          jbyteArray texts, jintArray offsets,
                                                                          jintArray outOffsets, jintArray statuses) {
    const std::size_t count = Length(env, statuses);
    std::unique_ptr<std::size_t[]> from;
    if (!TakeOffsets(env, offsets, count, from)) {
        return nullptr;
    }
    std::size_t hex_size = 0;
    for (std::size_t i = 0; i < count; ++i) {
        hex_size += zorvane_encrypted_size(from[i + 1] - from[i]);  // the slice is at most kCriticalLimit bytes
    }
    jbyteArray out = NewBytes(env, hex_size);
    std::unique_ptr<std::size_t[]> to(new (std::nothrow) std::size_t[count + 1]);
    std::unique_ptr<zorvane_status[]> each(new (std::nothrow) zorvane_status[count == 0 ? 1 : count]);
    if (out == nullptr || to == nullptr || each == nullptr) {
        Throw(env, ZORVANE_OUT_OF_MEMORY);
        return nullptr;
    }
    zorvane_status status = ZORVANE_OK;
    {
        Pinned t(env, texts, true);
        Pinned o(env, out, false);
        status = t && o ? zorvane_cipher_encrypt_hex_many(AsCipher(cipher), t.Bytes(), from.get(), count, o.Chars(),
                                                          hex_size, to.get(), each.get())
                        : ZORVANE_OUT_OF_MEMORY;
    }
    if (status != ZORVANE_OK) {
        Throw(env, status);
        return nullptr;
    }
    if (!GiveInts(env, outOffsets, to.get(), count + 1) || !GiveInts(env, statuses, each.get(), count)) {
        return nullptr;
    }
    return out;
}

JNIEXPORT jobjectArray JNICALL Java_org_zorvane_Native_cipherDecryptHexMany(JNIEnv* env, jclass, jlong cipher,
                                                                            jbyteArray hexes, jintArray offsets,
                                                                            jintArray statuses) {
    const std::size_t count = Length(env, statuses);
    std::unique_ptr<std::size_t[]> from;
    if (!TakeOffsets(env, offsets, count, from)) {
        return nullptr;
    }
    std::size_t bound = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bound += zorvane_decrypted_bound(from[i + 1] - from[i]);
    }
    Buffer plain(bound);
    std::unique_ptr<std::size_t[]> to(new (std::nothrow) std::size_t[count + 1]);
    std::unique_ptr<zorvane_status[]> each(new (std::nothrow) zorvane_status[count == 0 ? 1 : count]);
    if (plain.Failed() || to == nullptr || each == nullptr) {
        Throw(env, ZORVANE_OUT_OF_MEMORY);
        return nullptr;
    }
    zorvane_status status = ZORVANE_OK;
    {
        Pinned h(env, hexes, true);
        status = h ? zorvane_cipher_decrypt_hex_many(AsCipher(cipher), h.Chars(), from.get(), count, plain.Bytes(),
                                                     bound, to.get(), each.get())
                   : ZORVANE_OUT_OF_MEMORY;
    }
    if (status != ZORVANE_OK) {
        Throw(env, status);
        return nullptr;
    }
    jobjectArray results = env->NewObjectArray(static_cast<jsize>(count), byteArrayClass, nullptr);
    if (results == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (each[i] != ZORVANE_OK) {
            continue;
        }
        const std::size_t size = to[i + 1] - to[i];
        jbyteArray item = env->NewByteArray(static_cast<jsize>(size));
        if (item == nullptr) {
            return nullptr;
        }
        env->SetByteArrayRegion(item, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(plain.Bytes() + to[i]));
        env->SetObjectArrayElement(results, static_cast<jsize>(i), item);
        env->DeleteLocalRef(item);
    }
    if (!GiveInts(env, statuses, each.get(), count)) {
        return nullptr;
    }
    return results;
}

JNIEXPORT jstring JNICALL Java_org_zorvane_Native_hexProblem(JNIEnv* env, jclass, jbyteArray hex) {
    const std::size_t size = Length(env, hex);
    char line[ZORVANE_HEX_PROBLEM_SIZE];
    std::size_t length = 0;
    if (size <= kCriticalLimit) {
        Pinned h(env, hex, true);
        if (!h) {
            Throw(env, ZORVANE_OUT_OF_MEMORY);
            return nullptr;
        }
        length = zorvane_hex_problem(h.Chars(), size, line);
    } else {
        Buffer copy(size);
        if (!CopyIn(env, hex, copy, size)) {
            return nullptr;
        }
        length = zorvane_hex_problem(copy.Chars(), size, line);
    }
    return length == 0 ? nullptr : env->NewStringUTF(line);
}

JNIEXPORT jint JNICALL Java_org_zorvane_Native_notHexPosition(JNIEnv* env, jclass, jbyteArray hex, jint offset,
                                                              jint length) {
    std::size_t position = 0;
    {
        Pinned h(env, hex, true);
        if (!h) {
            Throw(env, ZORVANE_OUT_OF_MEMORY);
            return 0;
        }
        position = NotHexPosition(h.Chars() + offset, static_cast<std::size_t>(length));
    }
    return static_cast<jint>(position);
}

}  // extern "C"
