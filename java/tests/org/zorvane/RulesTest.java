package org.zorvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.CharBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Optional;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The format rules as seen from Java: hex reading, refusals, positions, keys, charsets. */
class RulesTest {
    static final byte[] KEY = Vectors.ascii("K");
    static final String HELLO = "69DF83D4B603224C879727B45A639F90"; // "Hello, World!" under K

    /** A hex text, and the plain text it gives under K or the 1-based position of its first bad char. */
    static Stream<Arguments> hexCases() {
        return Stream.of(
                Arguments.of(HELLO, "Hello, World!", 0),
                Arguments.of(HELLO.toLowerCase(), "Hello, World!", 0),
                Arguments.of("69df83D4b603224C879727b45A639f90", "Hello, World!", 0),
                Arguments.of(HELLO + "Z", "Hello, World!", 0),          // odd last char, never looked at
                Arguments.of(HELLO + "ABCD", "Hello, World!", 0),       // partial block, ignored
                Arguments.of(HELLO + "AB G", null, 35),                 // ... but its pairs are checked
                Arguments.of("", "", 0),
                Arguments.of("ABCD", "", 0),                            // no whole block
                Arguments.of("AZ", null, 2),
                Arguments.of("69DF83D4 603224C", null, 9),
                Arguments.of("0x69DF83D4B603224C879727B45A639F90", null, 2),
                Arguments.of("+69DF83D4B603224", null, 1),
                Arguments.of("69DF\u00E983D4B603224C", null, 5),        // Latin-1 char: byte E9
                Arguments.of("\u014169DF83D4B60322", null, 1),          // beyond Latin-1, though its low byte is 'A'
                Arguments.of("69\uD83D\uDE00F83D4B603224C", null, 3),  // a surrogate pair is two chars,
                Arguments.of(HELLO + "\uD83D\uDE00", null, 33));       // so here they make a pair
    }

    @ParameterizedTest
    @MethodSource("hexCases")
    void hexTexts(String hex, String plain, int badAt) {
        for (CharSequence given : new CharSequence[] {hex, new StringBuilder(hex), CharBuffer.wrap(hex)}) {
            if (plain != null) {
                assertEquals(plain, new String(Zorvane.decryStrHex(given, KEY), StandardCharsets.ISO_8859_1));
            } else {
                ZorvaneException e = assertThrows(ZorvaneException.class, () -> Zorvane.decryStrHex(given, KEY));
                assertEquals("Error: not a Hex String", e.getMessage());
                assertEquals(ZorvaneException.Kind.NOT_HEX, e.kind());
                assertEquals(badAt, e.position());
                assertEquals(-1, e.index());
                assertTrue(Zorvane.hexCipherProblem(given).orElseThrow().startsWith("byte " + badAt + " is "));
            }
        }
    }

    @Test
    void hexProblemLines() {
        assertEquals(Optional.empty(), Zorvane.hexCipherProblem(HELLO));
        assertEquals(Optional.empty(), Zorvane.hexCipherProblem(""));
        assertEquals(Optional.of("byte 9 is ' ', not a hex digit"), Zorvane.hexCipherProblem("69DF83D4 603224C"));
        assertEquals(Optional.of("byte 5 is \\xE9, not a hex digit"), Zorvane.hexCipherProblem("69DF\u00E983"));
        assertEquals(Optional.of("19 hex digits: the last one is unpaired"),
                Zorvane.hexCipherProblem("69DF83D4B603224C879"));
        assertEquals(Optional.of("8 hex digits after the last whole block"),
                Zorvane.hexCipherProblem("69DF83D4B603224C879727B4"));
    }

    @Test
    void textsThatEndInAZeroByteAreRefusedWithTheirLength() {
        for (byte[] text : new byte[][] {{0}, {'a', 'b', 0}, Arrays.copyOf(new byte[] {'x'}, 200_001)}) {
            ZorvaneException e = assertThrows(ZorvaneException.class, () -> Zorvane.encryStrHex(text, KEY));
            assertEquals("Error: the last char is NULL char.", e.getMessage());
            assertEquals(ZorvaneException.Kind.LAST_CHAR_NULL, e.kind());
            assertEquals(text.length, e.position());
        }
        byte[] inside = {'a', 0, 'b'};
        assertArrayEquals(inside, Zorvane.decryStrHex(Zorvane.encryStrHex(inside, KEY), KEY));
    }

    @Test
    void theKeyBlock() {
        byte[] text = Vectors.ascii("Hello, World!");
        String zeroKey = Zorvane.encryStrHex(text, new byte[8]);
        assertEquals(zeroKey, Zorvane.encryStrHex(text, new byte[0]));
        assertEquals(Zorvane.encryStrHex(text, new byte[] {'K', 0, 0}), Zorvane.encryStrHex(text, KEY));
        byte[] longKey = Vectors.ascii("12345678-and-more");
        assertEquals(Zorvane.encryStrHex(text, Vectors.ascii("12345678")), Zorvane.encryStrHex(text, longKey));
        byte[] zeroInside = {0, 'K'};
        assertTrue(!Zorvane.encryStrHex(text, zeroInside).equals(zeroKey)); // a zero byte does not end a key
    }

    @Test
    void longTextsGoInChunksWithTheSameRules() {
        byte[] text = new byte[3 * 65536 + 5];
        Arrays.fill(text, (byte) 'q');
        text[70_000] = 0;
        String hex = Zorvane.encryStrHex(text, KEY);
        assertEquals(2 * (text.length + 3), hex.length());
        assertEquals(Zorvane.encryStrHex(new byte[] {'q', 'q', 'q', 'q', 'q'}, KEY), hex.substring(hex.length() - 16));
        assertArrayEquals(text, Zorvane.decryStrHex(hex, KEY));
        char[] bad = hex.toCharArray();
        bad[250_000] = 'g';
        ZorvaneException e = assertThrows(ZorvaneException.class, () -> Zorvane.decryStrHex(new String(bad), KEY));
        assertEquals(250_001, e.position());
        assertEquals(Optional.of("byte 250001 is 'g', not a hex digit"), Zorvane.hexCipherProblem(new String(bad)));
    }

    @Test
    void stringFormsUseTheirCharsetExactly() {
        String text = "Gr\u00FC\u00DFe, \u4E16\u754C";
        String hex = Zorvane.encryStrHex(text, "K", StandardCharsets.UTF_8);
        assertEquals(Zorvane.encryStrHex(text.getBytes(StandardCharsets.UTF_8), KEY), hex);
        assertEquals(text, Zorvane.decryStrHex(hex, "K", StandardCharsets.UTF_8));
        assertEquals(Zorvane.md5PrintString(text.getBytes(StandardCharsets.UTF_8)),
                Zorvane.md5PrintString(text, StandardCharsets.UTF_8));
        // No '?' in place of what a charset cannot hold, no U+FFFD for bytes it does not define.
        assertThrows(IllegalArgumentException.class, () -> Zorvane.encryStrHex(text, "K", StandardCharsets.US_ASCII));
        String notUtf8 = Zorvane.encryStrHex(new byte[] {'a', (byte) 0xFF}, KEY);
        assertThrows(IllegalArgumentException.class, () -> Zorvane.decryStrHex(notUtf8, "K", StandardCharsets.UTF_8));
        assertEquals("a\u00FF", Zorvane.decryStrHex(notUtf8, "K", StandardCharsets.ISO_8859_1));
    }

    @Test
    void aClosedCipherRefusesCalls() {
        TextCipher cipher = new TextCipher(KEY);
        assertEquals(HELLO, cipher.encryStrHex(Vectors.ascii("Hello, World!")));
        cipher.close();
        cipher.close();
        assertThrows(IllegalStateException.class, () -> cipher.encryStrHex(new byte[0]));
        assertThrows(IllegalStateException.class, () -> cipher.decryStrHex(new String[] {HELLO}));
    }
}
