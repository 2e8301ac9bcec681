package org.zorvane;

import java.nio.charset.Charset;
import java.util.Objects;
import java.util.Optional;

/**
 * The three legacy text services, byte for byte in the format that existing
 * systems store: MD5 digests (RFC 1321) as 32 lowercase hex digits, and
 * single-DES ECB (FIPS 46-3) cipher texts of zero-padded texts as uppercase
 * hex. Neither algorithm is fit for a new security design.
 *
 * <p>Every byte counts, zero bytes included. A key gives the key block: the
 * key zero-padded to 8 bytes, then its first 8. The String forms take an
 * explicit charset and refuse a text that it cannot hold exactly. Every call
 * is thread-safe. {@link TextCipher} builds the round keys of one key once.
 */
public final class Zorvane {
    private Zorvane() {}

    /** The MD5 digest of the bytes, as 32 lowercase hex digits. */
    public static String md5PrintString(byte[] text) {
        return Native.md5Hex(Objects.requireNonNull(text, "text"));
    }

    /** The MD5 digest of the text's bytes in {@code charset}. */
    public static String md5PrintString(String text, Charset charset) {
        byte[] bytes = Native.encode(Objects.requireNonNull(text, "text"), Objects.requireNonNull(charset, "charset"));
        try {
            return md5PrintString(bytes);
        } finally {
            Native.wipe(bytes);
        }
    }

    /**
     * The text zero-padded to whole 8-byte blocks and DES-ECB enciphered under
     * the key block, as uppercase hex: 16 digits per started block, "" for "".
     *
     * @throws ZorvaneException (LAST_CHAR_NULL) when the text ends with a zero
     *     byte, which decryption could not give back
     */
    public static String encryStrHex(byte[] text, byte[] key) {
        return Native.ascii(Native.encryptHex(Objects.requireNonNull(key, "key"), Objects.requireNonNull(text, "text")));
    }

    /** Text and key as the bytes of {@code charset}, then {@link #encryStrHex(byte[], byte[])}. */
    public static String encryStrHex(String text, String key, Charset charset) {
        try (TextCipher cipher = new TextCipher(key, charset)) {
            return cipher.encryStrHex(text, charset);
        }
    }

    /**
     * The plain bytes of a hex cipher text under the key, with every zero byte
     * at the end removed. Hex digits of either case; an odd last character and
     * a partial last block are ignored ({@link #hexCipherProblem} reports
     * them); a wrong key is not detected.
     *
     * @throws ZorvaneException (NOT_HEX) at the first paired character that is
     *     no hex digit; position() is where it is
     */
    public static byte[] decryStrHex(CharSequence hex, byte[] key) {
        byte[] bytes = Native.hexBytes(Objects.requireNonNull(hex, "hex"));
        return Native.decryptHex(Objects.requireNonNull(key, "key"), bytes);
    }

    /**
     * {@link #decryStrHex(CharSequence, byte[])} with the key in {@code
     * charset} and the plain bytes read in it; bytes it does not define throw
     * IllegalArgumentException.
     */
    public static String decryStrHex(CharSequence hex, String key, Charset charset) {
        try (TextCipher cipher = new TextCipher(key, charset)) {
            return cipher.decryStrHex(hex, charset);
        }
    }

    /**
     * Empty for a well-formed hex cipher text (an even number of hex digits in
     * whole 16-digit blocks); otherwise one line naming its first problem and
     * where it is, counted from 1: a character that is no hex digit (which
     * decryption refuses), an unpaired last character or a partial last block
     * (which it ignores). Needs no key.
     */
    public static Optional<String> hexCipherProblem(CharSequence hex) {
        return Optional.ofNullable(Native.hexProblem(Native.hexBytes(Objects.requireNonNull(hex, "hex"))));
    }
}
