package org.zorvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;

/** One TextCipher shared by many threads: every result as the JDK computes it, and a close while they run. */
class ThreadsTest {
    static final int THREADS = 8;
    static final byte[] KEY = Vectors.ascii("shared!!");

    record Pair(byte[] text, String hex) {}

    static List<Pair> pairs(int count) throws Exception {
        Random random = new Random(99);
        List<Pair> pairs = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            byte[] text = new byte[1 + random.nextInt(i % 50 == 0 ? 3 * Native.CRITICAL_LIMIT : 100)];
            random.nextBytes(text);
            text[text.length - 1] = 'z';
            pairs.add(new Pair(text, CrossCheckTest.oracleEncrypt(text, KEY)));
        }
        return pairs;
    }

    @Test
    void sharedCipherGivesEveryThreadItsOwnResults() throws Exception {
        List<Pair> pairs = pairs(400);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try (TextCipher cipher = new TextCipher(KEY)) {
            List<Future<Integer>> done = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                final int offset = t;
                done.add(pool.submit(() -> {
                    int checked = 0;
                    for (int round = 0; round < 5; round++) {
                        for (int i = 0; i < pairs.size(); i++) {
                            Pair p = pairs.get((i + offset * 37) % pairs.size());
                            assertEquals(p.hex(), cipher.encryStrHex(p.text()));
                            assertArrayEquals(p.text(), cipher.decryStrHex(p.hex()));
                            checked++;
                        }
                        byte[][] texts = pairs.stream().map(Pair::text).toArray(byte[][]::new);
                        String[] hexes = cipher.encryStrHex(texts);
                        for (int i = 0; i < hexes.length; i++) {
                            assertEquals(pairs.get(i).hex(), hexes[i]);
                        }
                    }
                    return checked;
                }));
            }
            for (Future<Integer> f : done) {
                assertEquals(5 * pairs.size(), f.get(5, TimeUnit.MINUTES));
            }
        } finally {
            pool.shutdownNow();
        }
    }

    /** Calls under way when another thread closes finish correctly; later ones throw, none crashes. */
    @Test
    void closeWhileOtherThreadsCall() throws Exception {
        List<Pair> pairs = pairs(60);
        TextCipher cipher = new TextCipher(KEY);
        AtomicInteger correct = new AtomicInteger();
        AtomicInteger refused = new AtomicInteger();
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            List<Future<?>> done = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                done.add(pool.submit(() -> {
                    for (int i = 0; refused.get() < 1_000; i++) {
                        Pair p = pairs.get(i % pairs.size());
                        try {
                            assertEquals(p.hex(), cipher.encryStrHex(p.text()));
                            correct.incrementAndGet();
                        } catch (IllegalStateException closed) {
                            refused.incrementAndGet();
                        }
                    }
                }));
            }
            while (correct.get() < 2_000) {
                Thread.onSpinWait();
            }
            cipher.close();
            for (Future<?> f : done) {
                f.get(5, TimeUnit.MINUTES);
            }
        } finally {
            pool.shutdownNow();
        }
        assertTrue(correct.get() >= 2_000);
        assertTrue(refused.get() >= 1_000);
    }
}
