package org.zorvane;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The JNI entry points of libzorvane_jni.so and the few rules of this frame:
 * how a hex CharSequence becomes bytes, how a status becomes an exception,
 * and how String forms are encoded.
 */
final class Native {
    static {
        System.loadLibrary("zorvane_jni");
    }

    /**
     * Input bytes up to which a call pins the Java arrays for the whole of its
     * work; longer texts go in chunks (or a copy), so that a collection is
     * never held off for long. Batches are cut into slices of this size.
     */
    static final int CRITICAL_LIMIT = criticalLimit();

    private Native() {}

    static native int criticalLimit(); // also the benchmark's native call that does nothing

    static native String statusMessage(int status);

    static native String md5Hex(byte[] text);

    static native byte[] encryptHex(byte[] key, byte[] text);

    static native byte[] decryptHex(byte[] key, byte[] hex);

    static native long cipherNew(byte[] key);

    static native void cipherFree(long cipher);

    static native byte[] cipherEncryptHex(long cipher, byte[] text);

    static native byte[] cipherDecryptHex(long cipher, byte[] hex);

    /**
     * Texts i are {@code texts[offsets[i] .. offsets[i + 1])}; gives the hex of
     * every text one after another, {@code outOffsets} (count + 1) saying where
     * each begins and {@code statuses} (count) how each went.
     */
    static native byte[] cipherEncryptHexMany(long cipher, byte[] texts, int[] offsets, int[] outOffsets,
            int[] statuses);

    /** The same for hex texts: one plain byte array per item, null where refused. */
    static native byte[][] cipherDecryptHexMany(long cipher, byte[] hexes, int[] offsets, int[] statuses);

    /** The line that names the first problem of a hex text, or null when it is well formed. */
    static native String hexProblem(byte[] hex);

    /** The 1-based position of the first paired byte that is no hex digit, or 0. */
    static native int notHexPosition(byte[] hex, int offset, int length);

    /**
     * The one report of a status, for every call of this binding: the native
     * code throws what this gives, and the batch calls build theirs here too.
     * Status values are those of zorvane_status.
     */
    static RuntimeException failure(int status, int position, int index) {
        String message = statusMessage(status);
        switch (status) {
            case 1:
                return new ZorvaneException(message, ZorvaneException.Kind.NOT_HEX, position, index);
            case 2:
                return new ZorvaneException(message, ZorvaneException.Kind.LAST_CHAR_NULL, position, index);
            case 3:
                throw new OutOfMemoryError(message);
            default:
                // Every buffer is sized by the frame and no pointer is null: a bug here.
                return new IllegalStateException("zorvane: unexpected status " + status + " (" + message + ")");
        }
    }

    /** Called by the native code, which throws the result. */
    static Throwable failureForNative(int status, int position) {
        try {
            return failure(status, position, -1);
        } catch (OutOfMemoryError e) {
            return e;
        }
    }

    /**
     * A hex text as bytes, one per char: U+0000 to U+00FF as that byte, any
     * other char as '?', which is no hex digit either. Positions in the bytes
     * are therefore positions in the chars.
     */
    static byte[] hexBytes(CharSequence hex) {
        if (hex instanceof String) {
            String s = (String) hex;
            byte[] bytes = s.getBytes(StandardCharsets.ISO_8859_1);
            if (bytes.length == s.length()) { // no surrogate pair was folded into one '?'
                return bytes;
            }
        }
        int length = hex.length();
        byte[] bytes = new byte[length];
        for (int i = 0; i < length; i++) {
            char c = hex.charAt(i);
            bytes[i] = c <= 0xFF ? (byte) c : (byte) '?';
        }
        return bytes;
    }

    /** Hex digits as a String: ASCII, one char per byte. */
    static String ascii(byte[] hex) {
        return new String(hex, StandardCharsets.ISO_8859_1);
    }

    /**
     * A String in a charset, refusing what the charset cannot hold: a '?' put
     * in its place would be enciphered as if it were the text.
     */
    static byte[] encode(String text, Charset charset) {
        ByteBuffer buffer;
        try {
            buffer = charset.newEncoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .encode(CharBuffer.wrap(text));
        } catch (CharacterCodingException e) {
            throw new IllegalArgumentException("the text cannot be written in " + charset, e);
        }
        byte[] bytes = Arrays.copyOfRange(buffer.array(), buffer.arrayOffset(), buffer.arrayOffset() + buffer.limit());
        wipe(buffer.array());
        return bytes;
    }

    /** Plain bytes read in a charset, refusing bytes that it does not define. */
    static String decode(byte[] plain, Charset charset) {
        try {
            CharBuffer chars = charset.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(plain));
            String text = chars.toString();
            Arrays.fill(chars.array(), '\0');
            return text;
        } catch (CharacterCodingException e) {
            throw new IllegalArgumentException("the plain text is not valid " + charset, e);
        } finally {
            wipe(plain);
        }
    }

    static void wipe(byte[] bytes) {
        if (bytes != null) {
            Arrays.fill(bytes, (byte) 0);
        }
    }
}
