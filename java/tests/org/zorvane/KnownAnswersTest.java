package org.zorvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** The shared vector files, through the one-shot calls and a TextCipher alike. */
class KnownAnswersTest {
    static Stream<Map<String, String>> textCases() {
        return Stream.concat(Vectors.read("text_cases.txt").stream(), Vectors.read("zero_byte_cases.txt").stream());
    }

    @ParameterizedTest
    @MethodSource("textCases")
    void textCasesBothWays(Map<String, String> c) {
        byte[] text = Vectors.bytes(c.get("text"));
        byte[] key = Vectors.bytes(c.get("key"));
        String cipher = c.get("cipher");
        assertEquals(cipher, Zorvane.encryStrHex(text, key));
        assertArrayEquals(text, Zorvane.decryStrHex(cipher, key));
        assertArrayEquals(text, Zorvane.decryStrHex(cipher.toLowerCase(), key));
        try (TextCipher textCipher = new TextCipher(key)) {
            assertEquals(cipher, textCipher.encryStrHex(text));
            assertArrayEquals(text, textCipher.decryStrHex(cipher));
        }
    }

    @Test
    void md5Digests() {
        for (Map<String, String> c : Vectors.read("md5.txt")) {
            assertEquals(c.get("digest"), Zorvane.md5PrintString(Vectors.bytes(c.get("message"))), c.get("message"));
        }
    }

    /**
     * One DES block each: decryption gives the plain block less its trailing
     * zero bytes; encryption gives the cipher block, or refuses a plain block
     * that ends in a zero byte.
     */
    @Test
    void desBlocks() {
        List<Map<String, String>> cases = Vectors.read("des_kat.txt");
        for (Map<String, String> c : cases) {
            byte[] key = Vectors.bytes(c.get("key"));
            byte[] plain = Vectors.bytes(c.get("plain"));
            String where = c.get("table") + " " + c.get("key") + " " + c.get("plain");
            int kept = plain.length;
            while (kept > 0 && plain[kept - 1] == 0) {
                kept--;
            }
            assertArrayEquals(Arrays.copyOf(plain, kept), Zorvane.decryStrHex(c.get("cipher"), key), where);
            if (kept == plain.length) {
                assertEquals(c.get("cipher"), Zorvane.encryStrHex(plain, key), where);
            } else {
                ZorvaneException e = assertThrows(ZorvaneException.class, () -> Zorvane.encryStrHex(plain, key));
                assertEquals(ZorvaneException.Kind.LAST_CHAR_NULL, e.kind(), where);
            }
        }
    }
}
