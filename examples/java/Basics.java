import java.nio.charset.StandardCharsets;
import org.zorvane.TextCipher;
import org.zorvane.Zorvane;
import org.zorvane.ZorvaneException;

public class Basics {
    public static void main(String[] args) {
        byte[] key = "K".getBytes(StandardCharsets.US_ASCII);
        byte[] text = "Hello, World!".getBytes(StandardCharsets.US_ASCII);
        System.out.println(Zorvane.md5PrintString(text));      // 65a8e27d8879283831b664bd8b7f0ad4
        System.out.println(Zorvane.encryStrHex(text, key));    // 69DF83D4B603224C879727B45A639F90
        byte[] plain = Zorvane.decryStrHex("69df83d4b603224c879727b45a639f90", key);
        System.out.println(new String(plain, StandardCharsets.US_ASCII));  // Hello, World!
        // Every byte counts, zero bytes inside included; String forms name their charset.
        System.out.println(Zorvane.decryStrHex(Zorvane.encryStrHex("a\0b\u00FC", "K", StandardCharsets.UTF_8),
                "K", StandardCharsets.UTF_8).length());          // 4

        try {
            Zorvane.decryStrHex("69DF83D4 603224C", key);
        } catch (ZorvaneException e) {
            System.out.println(e.getMessage() + " " + e.kind() + " " + e.position());  // ... NOT_HEX 9
        }
        System.out.println(Zorvane.hexCipherProblem("69DF83D4B603224C879").orElse("well formed"));

        // The round keys built once for many texts, wiped by close().
        try (TextCipher cipher = new TextCipher(key)) {
            String[] hexes = {"69DF83D4B603224C879727B45A639F90", null, "not hex"};
            for (byte[] note : cipher.tryDecryStrHex(hexes)) {  // null for a null or refused item
                System.out.println(note == null ? "-" : new String(note, StandardCharsets.US_ASCII));
            }
        }
    }
}
