package org.zorvane;

import java.lang.ref.Cleaner;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The round keys of one key, built once for many texts: the calls of
 * {@link Zorvane} under that key, and batch calls over arrays. Many threads
 * may use one TextCipher at once. {@link #close()} wipes the round keys; a
 * TextCipher that becomes unreachable unclosed is wiped by a {@link Cleaner}.
 * A call after close() throws IllegalStateException.
 */
public final class TextCipher implements AutoCloseable {
    private static final Cleaner CLEANER = Cleaner.create();

    /**
     * The native cipher and who is using it: the owner's reference (dropped by
     * close or the cleaner) and one per call under way. The last to leave frees
     * it, so a close during a call of another thread waits for nothing and
     * frees nothing in use. Holds no reference to the TextCipher.
     */
    private static final class Handle implements Runnable {
        private final long pointer;
        private final AtomicInteger users = new AtomicInteger(1);
        private final AtomicBoolean released = new AtomicBoolean();

        Handle(long pointer) {
            this.pointer = pointer;
        }

        long acquire() {
            for (;;) {
                int n = users.get();
                if (n == 0 || released.get()) { // a call that starts after close() never runs
                    throw new IllegalStateException("the TextCipher is closed");
                }
                if (users.compareAndSet(n, n + 1)) {
                    return pointer;
                }
            }
        }

        void leave() {
            if (users.decrementAndGet() == 0) {
                Native.cipherFree(pointer); // wipes the round keys
            }
        }

        @Override
        public void run() { // close() or the cleaner: the owner's reference, once
            if (released.compareAndSet(false, true)) {
                leave();
            }
        }
    }

    /** Items of one slice at most, so that many short items do not hold the arrays long either. */
    private static final int SLICE_ITEMS = 4096;

    private final Handle handle;
    private final Cleaner.Cleanable cleanable;

    /** The round keys of the key block of {@code key} (every byte counts; the first 8 are used). */
    public TextCipher(byte[] key) {
        handle = new Handle(Native.cipherNew(Objects.requireNonNull(key, "key")));
        cleanable = CLEANER.register(this, handle);
    }

    /** The key as the bytes of {@code charset}. */
    public TextCipher(String key, Charset charset) {
        byte[] bytes = Native.encode(Objects.requireNonNull(key, "key"), Objects.requireNonNull(charset, "charset"));
        try {
            handle = new Handle(Native.cipherNew(bytes));
        } finally {
            Native.wipe(bytes);
        }
        cleanable = CLEANER.register(this, handle);
    }

    /** {@link Zorvane#encryStrHex(byte[], byte[])} under this cipher's key. */
    public String encryStrHex(byte[] text) {
        Objects.requireNonNull(text, "text");
        long cipher = handle.acquire();
        try {
            return Native.ascii(Native.cipherEncryptHex(cipher, text));
        } finally {
            handle.leave();
        }
    }

    /** The text as the bytes of {@code charset}, then {@link #encryStrHex(byte[])}. */
    public String encryStrHex(String text, Charset charset) {
        byte[] bytes = Native.encode(Objects.requireNonNull(text, "text"), Objects.requireNonNull(charset, "charset"));
        try {
            return encryStrHex(bytes);
        } finally {
            Native.wipe(bytes);
        }
    }

    /** {@link Zorvane#decryStrHex(CharSequence, byte[])} under this cipher's key. */
    public byte[] decryStrHex(CharSequence hex) {
        byte[] bytes = Native.hexBytes(Objects.requireNonNull(hex, "hex"));
        long cipher = handle.acquire();
        try {
            return Native.cipherDecryptHex(cipher, bytes);
        } finally {
            handle.leave();
        }
    }

    /** {@link #decryStrHex(CharSequence)} read as {@code charset}; bytes it does not define throw. */
    public String decryStrHex(CharSequence hex, Charset charset) {
        Objects.requireNonNull(charset, "charset");
        return Native.decode(decryStrHex(hex), charset);
    }

    /**
     * {@link #encryStrHex(byte[])} of every item; a null item gives null. The
     * first refused item throws a ZorvaneException whose index() is its own.
     */
    public String[] encryStrHex(byte[][] texts) {
        return encryptMany(texts, true);
    }

    /** {@link #encryStrHex(byte[][])}, with null for a refused item instead of an exception. */
    public String[] tryEncryStrHex(byte[][] texts) {
        return encryptMany(texts, false);
    }

    /**
     * {@link #decryStrHex(CharSequence)} of every item; a null item gives null.
     * The first refused item throws a ZorvaneException whose index() is its own.
     */
    public byte[][] decryStrHex(CharSequence[] hexes) {
        return decryptMany(hexes, true);
    }

    /** {@link #decryStrHex(CharSequence[])}, with null for a refused item instead of an exception. */
    public byte[][] tryDecryStrHex(CharSequence[] hexes) {
        return decryptMany(hexes, false);
    }

    /** Wipes and frees the round keys; later calls throw. Calls under way finish first. */
    @Override
    public void close() {
        cleanable.clean();
    }

    // A batch goes to the native code in slices of about Native.CRITICAL_LIMIT
    // input bytes, each joined into one array with offsets; an item longer
    // than that goes alone through the one-text call, which works in chunks.

    private String[] encryptMany(byte[][] texts, boolean raise) {
        Objects.requireNonNull(texts, "texts");
        String[] results = new String[texts.length];
        long cipher = handle.acquire();
        try {
            int from = 0;
            while (from < texts.length) {
                if (texts[from] != null && texts[from].length > Native.CRITICAL_LIMIT) {
                    try {
                        results[from] = Native.ascii(Native.cipherEncryptHex(cipher, texts[from]));
                    } catch (ZorvaneException e) {
                        if (raise) {
                            throw e.atIndex(from);
                        }
                    }
                    from++;
                    continue;
                }
                int to = sliceEnd(texts, from);
                int[] offsets = new int[to - from + 1];
                for (int i = from; i < to; i++) {
                    offsets[i - from + 1] = offsets[i - from] + (texts[i] == null ? 0 : texts[i].length);
                }
                byte[] joined = new byte[offsets[to - from]];
                try {
                    for (int i = from; i < to; i++) {
                        if (texts[i] != null) {
                            System.arraycopy(texts[i], 0, joined, offsets[i - from], texts[i].length);
                        }
                    }
                    int[] outOffsets = new int[to - from + 1];
                    int[] statuses = new int[to - from];
                    byte[] out = Native.cipherEncryptHexMany(cipher, joined, offsets, outOffsets, statuses);
                    for (int i = from; i < to; i++) {
                        int status = statuses[i - from];
                        if (texts[i] == null) {
                            continue;
                        }
                        if (status == 0) {
                            results[i] = new String(out, outOffsets[i - from],
                                    outOffsets[i - from + 1] - outOffsets[i - from],
                                    StandardCharsets.ISO_8859_1);
                        } else if (raise) {
                            throw Native.failure(status, texts[i].length, i);
                        }
                    }
                } finally {
                    Native.wipe(joined); // a copy of the plain texts
                }
                from = to;
            }
        } finally {
            handle.leave();
        }
        return results;
    }

    private byte[][] decryptMany(CharSequence[] hexes, boolean raise) {
        Objects.requireNonNull(hexes, "hexes");
        byte[][] results = new byte[hexes.length][];
        byte[][] bytes = new byte[hexes.length][];
        for (int i = 0; i < hexes.length; i++) {
            bytes[i] = hexes[i] == null ? null : Native.hexBytes(hexes[i]);
        }
        long cipher = handle.acquire();
        try {
            int from = 0;
            while (from < bytes.length) {
                if (bytes[from] != null && bytes[from].length > Native.CRITICAL_LIMIT) {
                    try {
                        results[from] = Native.cipherDecryptHex(cipher, bytes[from]);
                    } catch (ZorvaneException e) {
                        if (raise) {
                            wipeAll(results);
                            throw e.atIndex(from);
                        }
                    }
                    from++;
                    continue;
                }
                int to = sliceEnd(bytes, from);
                int[] offsets = new int[to - from + 1];
                for (int i = from; i < to; i++) {
                    offsets[i - from + 1] = offsets[i - from] + (bytes[i] == null ? 0 : bytes[i].length);
                }
                byte[] joined = new byte[offsets[to - from]];
                for (int i = from; i < to; i++) {
                    if (bytes[i] != null) {
                        System.arraycopy(bytes[i], 0, joined, offsets[i - from], bytes[i].length);
                    }
                }
                int[] statuses = new int[to - from];
                byte[][] plain = Native.cipherDecryptHexMany(cipher, joined, offsets, statuses);
                for (int i = from; i < to; i++) {
                    int status = statuses[i - from];
                    if (bytes[i] == null) {
                        continue;
                    }
                    if (status == 0) {
                        results[i] = plain[i - from];
                    } else if (raise) {
                        wipeAll(results);
                        wipeAll(plain);
                        int position = Native.notHexPosition(joined, offsets[i - from], bytes[i].length);
                        throw Native.failure(status, position, i);
                    }
                }
                from = to;
            }
        } finally {
            handle.leave();
        }
        return results;
    }

    /** A failed batch gives nothing back: the plain texts done so far are wiped. */
    private static void wipeAll(byte[][] plain) {
        for (byte[] done : plain) {
            Native.wipe(done);
        }
    }

    /** The end of the slice that starts at {@code from}: at least one item, at most the limit's bytes. */
    private static int sliceEnd(byte[][] items, int from) {
        long size = 0;
        int to = from;
        while (to < items.length && to - from < SLICE_ITEMS) {
            int length = items[to] == null ? 0 : items[to].length;
            if (length > Native.CRITICAL_LIMIT || (to > from && size + length > Native.CRITICAL_LIMIT)) {
                break;
            }
            size += length;
            to++;
        }
        return to;
    }
}
