package org.zorvane;

/**
 * A text that the library refuses. {@link #getMessage()} is the library's own
 * message ("Error: not a Hex String", "Error: the last char is NULL char.");
 * {@link #kind()} says which, {@link #position()} where, and {@link #index()}
 * which item of a batch.
 */
public final class ZorvaneException extends IllegalArgumentException {
    private static final long serialVersionUID = 1L;

    /** What a refused text is wrong with. */
    public enum Kind {
        /** A paired character of a hex cipher text is no hex digit. */
        NOT_HEX,
        /** A text to encrypt ends with a zero byte, which decryption could not give back. */
        LAST_CHAR_NULL
    }

    private final Kind kind;
    private final int position;
    private final int index;

    ZorvaneException(String message, Kind kind, int position, int index) {
        super(message);
        this.kind = kind;
        this.position = position;
        this.index = index;
    }

    /** The same report for the item {@code index} of a batch. */
    ZorvaneException atIndex(int index) {
        return new ZorvaneException(getMessage(), kind, position, index);
    }

    /** What is wrong. */
    public Kind kind() {
        return kind;
    }

    /**
     * Where, counted from 1: for {@link Kind#NOT_HEX} the first character that
     * is no hex digit; for {@link Kind#LAST_CHAR_NULL} the last byte, that is
     * the text's length.
     */
    public int position() {
        return position;
    }

    /** The item of a batch call that was refused; -1 for a call on one text. */
    public int index() {
        return index;
    }
}
