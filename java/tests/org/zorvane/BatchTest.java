package org.zorvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.Arrays;
import java.util.Random;
import org.junit.jupiter.api.Test;

/** Batch calls: every item as its one-text call, across slices, with nulls and refused items. */
class BatchTest {
    static final byte[] KEY = Vectors.ascii("batch key");

    /** Many short items (several slices by count and by size), two longer than a slice, empty ones, nulls. */
    static byte[][] texts(Random random) {
        byte[][] texts = new byte[10_000][];
        for (int i = 0; i < texts.length; i++) {
            int size = i == 4_321 || i == 9_999 ? Native.CRITICAL_LIMIT + 1 + i : random.nextInt(i % 3 == 0 ? 40 : 9);
            texts[i] = new byte[size];
            random.nextBytes(texts[i]);
            if (size > 0) {
                texts[i][size - 1] |= 1;
            }
        }
        texts[17] = null;
        return texts;
    }

    @Test
    void everyItemAsItsOwnCall() {
        byte[][] texts = texts(new Random(7));
        try (TextCipher cipher = new TextCipher(KEY)) {
            String[] hexes = cipher.encryStrHex(texts);
            assertArrayEquals(hexes, cipher.tryEncryStrHex(texts));
            byte[][] plain = cipher.decryStrHex(hexes);
            for (int i = 0; i < texts.length; i++) {
                if (texts[i] == null) {
                    assertNull(hexes[i]);
                    assertNull(plain[i]);
                    continue;
                }
                assertEquals(cipher.encryStrHex(texts[i]), hexes[i], "item " + i);
                assertArrayEquals(texts[i], plain[i], "item " + i);
            }
        }
    }

    @Test
    void refusedItems() {
        String good = Zorvane.encryStrHex(Vectors.ascii("Hello"), KEY);
        byte[] longBad = new byte[Native.CRITICAL_LIMIT + 9];
        Arrays.fill(longBad, (byte) 'x');
        longBad[longBad.length - 1] = 0;
        try (TextCipher cipher = new TextCipher(KEY)) {
            byte[][] texts = {Vectors.ascii("a"), {'b', 0}, null, longBad, {}};
            String[] tried = cipher.tryEncryStrHex(texts);
            assertEquals(cipher.encryStrHex(texts[0]), tried[0]);
            assertNull(tried[1]);
            assertNull(tried[3]);
            assertEquals("", tried[4]);
            ZorvaneException e = assertThrows(ZorvaneException.class, () -> cipher.encryStrHex(texts));
            assertEquals(ZorvaneException.Kind.LAST_CHAR_NULL, e.kind());
            assertEquals(1, e.index());
            assertEquals(2, e.position());
            ZorvaneException alone = assertThrows(ZorvaneException.class,
                    () -> cipher.encryStrHex(new byte[][] {texts[0], longBad}));
            assertEquals(1, alone.index());
            assertEquals(longBad.length, alone.position());

            CharSequence[] hexes = {good, "0123456789ABCDEF0123 56789ABCDEF", null, good.toLowerCase(), "zz"};
            byte[][] plain = cipher.tryDecryStrHex(hexes);
            assertArrayEquals(Vectors.ascii("Hello"), plain[0]);
            assertNull(plain[1]);
            assertNull(plain[2]);
            assertArrayEquals(Vectors.ascii("Hello"), plain[3]);
            assertNull(plain[4]);
            ZorvaneException d = assertThrows(ZorvaneException.class, () -> cipher.decryStrHex(hexes));
            assertEquals(ZorvaneException.Kind.NOT_HEX, d.kind());
            assertEquals(1, d.index());
            assertEquals(21, d.position());
        }
    }
}
