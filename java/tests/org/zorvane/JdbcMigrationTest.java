package org.zorvane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import org.junit.jupiter.api.Test;

/**
 * A column of legacy hex cipher texts on a real PostgreSQL server (the
 * fixture's cluster, at ZORVANE_JDBC_URL), migrated to plain text with
 * TextCipher batches: every good row as the JDK's DES gives it, every bad row
 * left NULL and reported, and no other.
 */
class JdbcMigrationTest {
    static final int ROWS = 20_000;
    static final int BATCH = 1_000;
    static final byte[] KEY = Vectors.ascii("legacy-k");

    @Test
    void migrateAColumnInBatches() throws Exception {
        Random random = new Random(29);
        Map<Integer, String> expected = new TreeMap<>();
        Map<Integer, Integer> badAt = new TreeMap<>();
        try (Connection db = DriverManager.getConnection(System.getenv("ZORVANE_JDBC_URL"))) {
            try (Statement s = db.createStatement()) {
                s.execute("DROP TABLE IF EXISTS legacy_notes");
                s.execute("CREATE TABLE legacy_notes (id int PRIMARY KEY, note_hex text, note text)");
            }
            db.setAutoCommit(false);
            try (PreparedStatement insert = db.prepareStatement("INSERT INTO legacy_notes (id, note_hex) VALUES (?, ?)")) {
                for (int id = 1; id <= ROWS; id++) {
                    String note = "note " + id + " \u00FC\u20AC" + "x".repeat(random.nextInt(40));
                    String hex = CrossCheckTest.oracleEncrypt(note.getBytes(StandardCharsets.UTF_8), KEY);
                    if (id % 100 == 0) { // 1 % of the rows damaged: a char that is no hex digit
                        int at = random.nextInt(hex.length());
                        hex = hex.substring(0, at) + (id % 200 == 0 ? ' ' : 'G') + hex.substring(at + 1);
                        badAt.put(id, at + 1);
                    } else {
                        expected.put(id, note);
                    }
                    insert.setInt(1, id);
                    insert.setString(2, hex);
                    insert.addBatch();
                }
                insert.executeBatch();
            }
            db.commit();

            Map<Integer, String> problems = new TreeMap<>();
            try (TextCipher cipher = new TextCipher(KEY);
                    PreparedStatement select = db.prepareStatement(
                            "SELECT id, note_hex FROM legacy_notes WHERE id > ? ORDER BY id LIMIT " + BATCH);
                    PreparedStatement update = db.prepareStatement("UPDATE legacy_notes SET note = ? WHERE id = ?")) {
                int last = 0;
                for (;;) {
                    List<Integer> ids = new ArrayList<>();
                    List<String> hexes = new ArrayList<>();
                    select.setInt(1, last);
                    try (ResultSet rows = select.executeQuery()) {
                        while (rows.next()) {
                            ids.add(rows.getInt(1));
                            hexes.add(rows.getString(2));
                        }
                    }
                    if (ids.isEmpty()) {
                        break;
                    }
                    byte[][] plain = cipher.tryDecryStrHex(hexes.toArray(new String[0]));
                    for (int i = 0; i < plain.length; i++) {
                        if (plain[i] == null) {
                            problems.put(ids.get(i), Zorvane.hexCipherProblem(hexes.get(i)).orElseThrow());
                            continue;
                        }
                        update.setString(1, new String(plain[i], StandardCharsets.UTF_8));
                        update.setInt(2, ids.get(i));
                        update.addBatch();
                    }
                    update.executeBatch();
                    db.commit();
                    last = ids.get(ids.size() - 1);
                }
            }

            assertEquals(badAt.keySet(), problems.keySet());
            for (Map.Entry<Integer, Integer> bad : badAt.entrySet()) {
                String line = problems.get(bad.getKey());
                assertEquals("byte " + bad.getValue() + " is ", line.substring(0, line.indexOf(" is ") + 4),
                        "row " + bad.getKey());
            }
            int seen = 0;
            try (Statement s = db.createStatement();
                    ResultSet rows = s.executeQuery("SELECT id, note FROM legacy_notes ORDER BY id")) {
                while (rows.next()) {
                    int id = rows.getInt(1);
                    if (badAt.containsKey(id)) {
                        assertNull(rows.getString(2), "row " + id);
                    } else {
                        assertEquals(expected.get(id), rows.getString(2), "row " + id);
                    }
                    seen++;
                }
            }
            assertEquals(ROWS, seen);
        }
    }
}
