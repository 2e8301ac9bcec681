package org.zorvane;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;

/**
 * The shared known-answer files of tests/data: cases of "Name = value" lines,
 * a blank line between cases, "[name]" starting a table, "#" a comment.
 * Fields are asked for by their names in lower case; every value is hex.
 */
final class Vectors {
    private Vectors() {}

    static Path file(String name) {
        return Path.of(System.getProperty("zorvane.test.data"), name);
    }

    static List<Map<String, String>> read(String name) {
        List<String> lines;
        try {
            lines = Files.readAllLines(file(name), StandardCharsets.US_ASCII);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        List<Map<String, String>> cases = new ArrayList<>();
        Map<String, String> current = new HashMap<>();
        String table = "";
        lines.add("");
        for (String line : lines) {
            String trimmed = line.strip();
            if (trimmed.startsWith("#")) {
                continue;
            }
            if (trimmed.isEmpty()) {
                if (!current.isEmpty()) {
                    current.put("table", table);
                    cases.add(current);
                    current = new HashMap<>();
                }
            } else if (trimmed.startsWith("[") && trimmed.endsWith("]")) {
                table = trimmed.substring(1, trimmed.length() - 1);
            } else {
                int equals = trimmed.indexOf('=');
                current.put(trimmed.substring(0, equals).strip().toLowerCase(), trimmed.substring(equals + 1).strip());
            }
        }
        if (cases.isEmpty()) {
            throw new IllegalStateException(name + " holds no case");
        }
        return cases;
    }

    static byte[] bytes(String hex) {
        return HexFormat.of().parseHex(hex);
    }

    static String hex(byte[] bytes) {
        return HexFormat.of().withUpperCase().formatHex(bytes);
    }

    static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }
}
