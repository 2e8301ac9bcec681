package org.zorvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.Random;
import javax.crypto.Cipher;
import org.junit.jupiter.api.Test;

/**
 * Random texts and keys against the JDK's own DES (DES/ECB/NoPadding over the
 * zero-padded text under the key block) and MD5, at sizes around every block
 * and chunk boundary the binding has.
 */
class CrossCheckTest {
    static final long SEED = Long.getLong("zorvane.test.seed", 20270104L);

    static byte[] keyBlock(byte[] key) {
        return Arrays.copyOf(key, 8);
    }

    static Cipher des(int mode, byte[] key) throws GeneralSecurityException {
        Cipher cipher = Cipher.getInstance("DES/ECB/NoPadding");
        cipher.init(mode, new RawDesKey(keyBlock(key)));
        return cipher;
    }

    static String oracleEncrypt(byte[] text, byte[] key) throws GeneralSecurityException {
        byte[] padded = Arrays.copyOf(text, (text.length + 7) / 8 * 8);
        return HexFormat.of().withUpperCase().formatHex(des(Cipher.ENCRYPT_MODE, key).doFinal(padded));
    }

    static byte[] oracleDecrypt(byte[] cipherBytes, byte[] key) throws GeneralSecurityException {
        byte[] plain = des(Cipher.DECRYPT_MODE, key).doFinal(Arrays.copyOf(cipherBytes, cipherBytes.length / 8 * 8));
        int kept = plain.length;
        while (kept > 0 && plain[kept - 1] == 0) {
            kept--;
        }
        return Arrays.copyOf(plain, kept);
    }

    static int[] sizes(Random random) {
        int chunk = Native.CRITICAL_LIMIT;
        int[] fixed = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, chunk - 8, chunk - 1, chunk, chunk + 1, chunk + 8,
            2 * chunk + 3, 5 * chunk - 1};
        int[] sizes = Arrays.copyOf(fixed, fixed.length + 200);
        for (int i = fixed.length; i < sizes.length; i++) {
            sizes[i] = random.nextInt(i % 10 == 0 ? 4 * chunk : 300);
        }
        return sizes;
    }

    @Test
    void encryptionAndDecryptionAgreeWithTheJdk() throws GeneralSecurityException {
        Random random = new Random(SEED);
        for (int size : sizes(random)) {
            byte[] text = new byte[size];
            random.nextBytes(text);
            if (size > 0 && text[size - 1] == 0) {
                text[size - 1] = 1;
            }
            if (size > 2 && random.nextBoolean()) {
                text[random.nextInt(size - 1)] = 0; // zero bytes inside count
            }
            byte[] key = new byte[random.nextInt(13)];
            random.nextBytes(key);
            String where = "size " + size + ", key " + HexFormat.of().formatHex(key) + ", seed " + SEED;

            String hex = oracleEncrypt(text, key);
            assertEquals(hex, Zorvane.encryStrHex(text, key), where);
            assertArrayEquals(text, Zorvane.decryStrHex(hex.toLowerCase(), key), where);
            try (TextCipher cipher = new TextCipher(key)) {
                assertEquals(hex, cipher.encryStrHex(text), where);
                assertArrayEquals(text, cipher.decryStrHex(hex), where);
                // foreign cipher text: a partial last block and an odd last char are dropped
                byte[] foreign = new byte[size];
                random.nextBytes(foreign);
                String foreignHex = HexFormat.of().formatHex(foreign) + "7";
                assertArrayEquals(oracleDecrypt(foreign, key), cipher.decryStrHex(foreignHex), where);
            }
        }
    }

    @Test
    void longDecryptionCutsEveryTrailingZeroOnceAtTheEnd() throws GeneralSecurityException {
        // zeros that fill whole chunks after the last other byte, and zeros
        // inside that stay; a partial block and an odd digit at the end
        int chunk = Native.CRITICAL_LIMIT;
        for (int zeros : new int[] {chunk / 2 - 1, chunk / 2, 2 * chunk + 8}) {
            byte[] text = new byte[3 + zeros];
            text[0] = 'x';
            text[2] = 'y';
            byte[] key = {'K'};
            String hex = oracleEncrypt(text, key) + "0123456789A";
            byte[] expected = {'x', 0, 'y'};
            assertArrayEquals(expected, Zorvane.decryStrHex(hex, key), "zeros " + zeros);
            try (TextCipher cipher = new TextCipher(key)) {
                assertArrayEquals(expected, cipher.decryStrHex(hex), "zeros " + zeros);
            }
        }
    }

    @Test
    void md5AgreesWithTheJdk() throws GeneralSecurityException {
        Random random = new Random(SEED + 1);
        for (int size : sizes(random)) {
            byte[] text = new byte[size];
            random.nextBytes(text);
            String expected = HexFormat.of().formatHex(MessageDigest.getInstance("MD5").digest(text));
            assertEquals(expected, Zorvane.md5PrintString(text), "size " + size + ", seed " + SEED);
        }
    }
}
