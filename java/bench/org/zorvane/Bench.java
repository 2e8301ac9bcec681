package org.zorvane;

import java.security.GeneralSecurityException;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.Random;
import java.util.function.IntSupplier;
import javax.crypto.Cipher;

/**
 * encryStrHex and decryStrHex of a TextCipher against the same rules written
 * over the JDK's DES (javax.crypto, DES/ECB/NoPadding with its round keys made
 * once, HexFormat for the digits), at 11 bytes, 1 KiB and 1 MiB; and what the
 * JNI call itself costs: a native call that does nothing, and the whole
 * 11-byte call. Each figure is the median of REPS timed runs after a warm-up.
 *   java -cp zorvane.jar:zorvane-bench.jar -Djava.library.path=DIR org.zorvane.Bench [REPS]
 */
public final class Bench {
    private static final byte[] KEY = "bench-k!".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
    private static int sink;

    /** The peer: the library's rules, by hand, over javax.crypto. */
    static final class JdkRules {
        private final Cipher encrypt;
        private final Cipher decrypt;

        JdkRules(byte[] key) throws GeneralSecurityException {
            RawDesKey block = new RawDesKey(Arrays.copyOf(key, 8));
            encrypt = Cipher.getInstance("DES/ECB/NoPadding");
            encrypt.init(Cipher.ENCRYPT_MODE, block);
            decrypt = Cipher.getInstance("DES/ECB/NoPadding");
            decrypt.init(Cipher.DECRYPT_MODE, block);
        }

        String encryStrHex(byte[] text) throws GeneralSecurityException {
            if (text.length > 0 && text[text.length - 1] == 0) {
                throw new IllegalArgumentException("Error: the last char is NULL char.");
            }
            byte[] padded = Arrays.copyOf(text, (text.length + 7) / 8 * 8);
            byte[] out = encrypt.doFinal(padded);
            Arrays.fill(padded, (byte) 0);
            return HexFormat.of().withUpperCase().formatHex(out);
        }

        byte[] decryStrHex(String hex) throws GeneralSecurityException {
            int pairs = hex.length() / 2;
            byte[] bytes = new byte[pairs / 8 * 8];
            for (int i = 0; i < pairs; i++) { // every pair is checked, the partial block's too
                int high = Character.digit(hex.charAt(2 * i), 16);
                int low = Character.digit(hex.charAt(2 * i + 1), 16);
                if (high < 0 || low < 0 || hex.charAt(2 * i) > 'f' || hex.charAt(2 * i + 1) > 'f') {
                    throw new IllegalArgumentException("Error: not a Hex String");
                }
                if (i < bytes.length) {
                    bytes[i] = (byte) (high << 4 | low);
                }
            }
            byte[] plain = decrypt.doFinal(bytes);
            int kept = plain.length;
            while (kept > 0 && plain[kept - 1] == 0) {
                kept--;
            }
            byte[] result = Arrays.copyOf(plain, kept);
            Arrays.fill(plain, (byte) 0);
            return result;
        }
    }

    interface Call {
        int run() throws Exception;
    }

    /**
     * Median nanoseconds per call over `reps` runs of `calls` calls, after a
     * warm-up of `warm` calls (enough for the JIT to compile the loop).
     */
    static double time(Call call, int calls, int warm, int reps) throws Exception {
        for (int i = 0; i < Math.max(calls, warm); i++) {
            sink += call.run();
        }
        double[] runs = new double[reps];
        for (int r = 0; r < reps; r++) {
            long start = System.nanoTime();
            for (int i = 0; i < calls; i++) {
                sink += call.run();
            }
            runs[r] = (System.nanoTime() - start) / (double) calls;
        }
        Arrays.sort(runs);
        return runs[reps / 2];
    }

    static String size(int bytes) {
        return bytes >= 1 << 20 ? (bytes >> 20) + " MiB" : bytes >= 1024 ? (bytes >> 10) + " KiB" : bytes + " B";
    }

    public static void main(String[] args) throws Exception {
        int reps = args.length > 0 ? Integer.parseInt(args[0]) : 11;
        JdkRules jdk = new JdkRules(KEY);
        Random random = new Random(1);
        System.out.printf("%-28s %12s %12s %8s%n", "row", "zorvane", "javax.crypto", "ratio");
        try (TextCipher cipher = new TextCipher(KEY)) {
            for (int bytes : new int[] {11, 1 << 10, 1 << 20}) {
                byte[] text = new byte[bytes];
                random.nextBytes(text);
                text[bytes - 1] = 'z';
                String hex = cipher.encryStrHex(text);
                if (!hex.equals(jdk.encryStrHex(text)) || !Arrays.equals(jdk.decryStrHex(hex), cipher.decryStrHex(hex))) {
                    throw new AssertionError("the peer and the library disagree at " + bytes + " bytes");
                }
                int calls = Math.max(3, (1 << 24) / (bytes * 64 + 256));
                int warm = Math.min(200_000, (1 << 26) / bytes);
                double[][] rows = {
                    {time(() -> cipher.encryStrHex(text).length(), calls, warm, reps),
                        time(() -> jdk.encryStrHex(text).length(), calls, warm, reps)},
                    {time(() -> cipher.decryStrHex(hex).length, calls, warm, reps),
                        time(() -> jdk.decryStrHex(hex).length, calls, warm, reps)}};
                String[] names = {"encryStrHex ", "decryStrHex "};
                for (int k = 0; k < 2; k++) {
                    double ours = rows[k][0];
                    double theirs = rows[k][1];
                    String unit = bytes < 1024 ? String.format("%10.0f ns %9.0f ns", ours, theirs)
                            : String.format("%8.1f MB/s %7.1f MB/s", bytes * 1e3 / ours, bytes * 1e3 / theirs);
                    System.out.printf("%-28s %s %8.2f%n", names[k] + size(bytes), unit, ours / theirs);
                }
            }
            byte[] eleven = "Hello, Wor!".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
            IntSupplier nothing = Native::criticalLimit;
            double transition = time(nothing::getAsInt, 2_000_000, 200_000, reps);
            double whole = time(() -> cipher.encryStrHex(eleven).length(), 1_000_000, 200_000, reps);
            System.out.printf("JNI: a native call that does nothing %8.1f ns%n", transition);
            System.out.printf("JNI: encryStrHex of 11 bytes, whole   %8.1f ns%n", whole);
            System.out.println("MB/s: plain-text bytes per second; ratio: Zorvane's time / javax.crypto's, lower is better");
        }
        if (sink == 42) {
            System.out.println();
        }
    }
}
