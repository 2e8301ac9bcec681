// Migrates a column of legacy hex cipher texts to plain text, in batches of
// rows, and lists the rows that cannot be read instead of stopping at them.
// usage: java -cp zorvane.jar:postgresql.jar MigrateColumn.java JDBC-URL
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import org.zorvane.TextCipher;
import org.zorvane.Zorvane;

public class MigrateColumn {
    public static void main(String[] args) throws Exception {
        try (Connection db = DriverManager.getConnection(args[0]);
                Statement sql = db.createStatement()) {
            sql.execute("CREATE TEMPORARY TABLE accounts (id int PRIMARY KEY, note_hex text, note text)");
            sql.execute("INSERT INTO accounts (id, note_hex) VALUES (1, '69DF83D4B603224C879727B45A639F90'),"
                    + " (2, '69DF83D4B603224C87972 7B45A639F90'), (3, 'd902ddb3acf8539d'), (4, NULL)");

            final int batch = 1000;
            try (TextCipher cipher = new TextCipher("K".getBytes(StandardCharsets.US_ASCII));
                    PreparedStatement select = db.prepareStatement(
                            "SELECT id, note_hex FROM accounts WHERE id > ? ORDER BY id LIMIT " + batch);
                    PreparedStatement update = db.prepareStatement("UPDATE accounts SET note = ? WHERE id = ?")) {
                int last = 0;
                List<Integer> ids = new ArrayList<>();
                List<String> hexes = new ArrayList<>();
                do {
                    ids.clear();
                    hexes.clear();
                    select.setInt(1, last);
                    try (ResultSet rows = select.executeQuery()) {
                        while (rows.next()) {
                            ids.add(rows.getInt(1));
                            hexes.add(rows.getString(2));
                        }
                    }
                    byte[][] notes = cipher.tryDecryStrHex(hexes.toArray(new String[0]));
                    for (int i = 0; i < notes.length; i++) {
                        if (notes[i] == null && hexes.get(i) != null) {
                            System.out.println("row " + ids.get(i) + ": "
                                    + Zorvane.hexCipherProblem(hexes.get(i)).orElseThrow());
                        } else if (notes[i] != null) {
                            update.setString(1, new String(notes[i], StandardCharsets.UTF_8));
                            update.setInt(2, ids.get(i));
                            update.addBatch();
                        }
                    }
                    update.executeBatch();
                    last = ids.isEmpty() ? last : ids.get(ids.size() - 1);
                } while (ids.size() == batch);
            }

            try (ResultSet rows = sql.executeQuery("SELECT id, note FROM accounts ORDER BY id")) {
                while (rows.next()) {
                    System.out.println(rows.getInt(1) + " | " + rows.getString(2));
                }
            }
        }
    }
}
