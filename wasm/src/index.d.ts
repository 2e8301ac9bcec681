/**
 * MD5 digests and single-DES ECB cipher text in hex, as a legacy format
 * stores them. Neither algorithm is fit for a new security design.
 *
 * Texts and keys are bytes: a `Uint8Array` as it is, or a string turned
 * into bytes by `encoding`. Only the first 8 bytes of a key count (fewer are
 * padded with zero bytes). Memory that held a key, a plain text or round
 * keys is wiped after every call.
 */

/**
 * How a string becomes bytes, and plain bytes a string: `'latin1'` (the
 * default) is one byte a character, U+0000 to U+00FF; `'utf8'` is UTF-8.
 * A text or key character that the encoding cannot carry is a `TypeError`.
 */
export type Encoding = 'latin1' | 'utf8';

/**
 * Bytes, or a string to be encoded. A `Uint8Array` (a `Buffer`, a subclass)
 * is taken by its real size; anything else, a Proxy included, is a
 * `TypeError`.
 */
export type Bytes = Uint8Array | string;

/**
 * Hex cipher text: digits of either case. A string is read a character at
 * a time, whatever the encoding; a character that is no hex digit among the
 * pairs fails, an unpaired last character and a partial last block of 16
 * digits are ignored.
 */
export type Hex = Uint8Array | string;

/** A failure of the library. */
export class ZorvaneError extends Error {
    name: 'ZorvaneError';
    /** The library's message, word for word (for instance "Error: not a Hex String"). */
    message: string;
    /**
     * `'not-hex'`: a paired character of the hex is no hex digit;
     * `'last-char-null'`: the text to encrypt ends in a zero byte, which
     * decryption could not give back; `'out-of-memory'`: no memory for the
     * call, or a result longer than the engine's longest string.
     */
    kind: 'not-hex' | 'last-char-null' | 'out-of-memory';
}

/** The MD5 digest (RFC 1321) of the text: 32 lowercase hex digits. */
export function md5PrintString(text: Bytes, encoding?: Encoding): string;

/**
 * DES-ECB of the text, zero-padded to whole 8-byte blocks, as uppercase hex
 * (16 digits a started block). Throws ZorvaneError `'last-char-null'` for a
 * text that ends in a zero byte. `encoding` applies to text and key.
 */
export function encryStrHex(text: Bytes, key: Bytes, encoding?: Encoding): string;

/**
 * The inverse of encryStrHex: the plain bytes, without the zero bytes at
 * their end. A wrong key is not detected. Throws ZorvaneError `'not-hex'`
 * before the key is used. `encoding` applies to a string key.
 */
export function decryStrHex(hex: Hex, key: Bytes, encoding?: Encoding): Uint8Array;

/**
 * decryStrHex, the plain bytes as a string in `encoding`, which applies to a
 * string key too. Every byte is a Latin-1 character; with `'utf8'`, plain
 * bytes that are not UTF-8 are a `TypeError` (nothing is replaced).
 */
export function decryStrHexToString(hex: Hex, key: Bytes, encoding?: Encoding): string;

/** The round keys of one key, built once for many calls. */
export class TextCipher {
    constructor(key: Bytes, encoding?: Encoding);
    /** As encryStrHex under this cipher's key. */
    encryptHex(text: Bytes, encoding?: Encoding): string;
    /** As decryStrHex under this cipher's key. */
    decryptHex(hex: Hex): Uint8Array;
    /** As decryStrHexToString under this cipher's key. */
    decryptHexToString(hex: Hex, encoding?: Encoding): string;
    /**
     * Wipes the round keys in the module's memory and frees them. Calls made
     * afterwards throw a TypeError; dispose() itself may be called again.
     */
    dispose(): void;
}

/** Whether this engine runs the module built with 128-bit SIMD (faster on long texts). */
export const simd: boolean;
