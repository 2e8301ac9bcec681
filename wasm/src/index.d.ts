/// <reference lib="esnext.disposable" />
/**
 * MD5 digests and single-DES ECB cipher text in hex, as a legacy format
 * stores them. Neither algorithm is fit for a new security design.
 *
 * Texts and keys are bytes: a `Uint8Array` as it is, or a string turned
 * into bytes by `encoding` (Latin-1 unless told `'utf8'`). Only the first 8
 * bytes of a key count (fewer are padded with zero bytes). Memory that held
 * a key, a plain text or round keys is wiped after every call.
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

/**
 * The last argument of every call: an encoding, or options. Each call reads
 * the fields that apply to it, so one object can serve them all.
 */
export interface Options {
    /** How strings become bytes, and plain bytes a string (default `'latin1'`). */
    encoding?: Encoding;
    /**
     * Decryption: refuse what `hexCipherProblem` reports (an unpaired last
     * character, a partial last block), instead of ignoring it as the format
     * does. Default false, or the `TextCipher`'s.
     */
    strict?: boolean;
    /**
     * Batches: `'throw'` (the default) throws the first failed item's error,
     * with its `index`; `'null'` gives `null` for every failed item.
     */
    errors?: 'throw' | 'null';
}

/** A collection of items: an array or another iterable (not a string). `null` and `undefined` give `null`. */
export type Items<T> = Iterable<T | null | undefined>;

/** A failure of the library. */
export class ZorvaneError extends Error {
    name: 'ZorvaneError';
    /**
     * The library's message, word for word (for instance "Error: not a Hex
     * String"); for `'not-whole-blocks'` the line of `hexCipherProblem`.
     */
    message: string;
    /**
     * `'not-hex'`: a paired character of the hex is no hex digit;
     * `'not-whole-blocks'`: strict decryption of hex with an unpaired last
     * character or a partial last block; `'last-char-null'`: the text to
     * encrypt ends in a zero byte, which decryption could not give back;
     * `'out-of-memory'`: no memory for the call, or a result longer than the
     * engine's longest string.
     */
    kind: 'not-hex' | 'not-whole-blocks' | 'last-char-null' | 'out-of-memory';
    /** For `'not-hex'` and `'not-whole-blocks'`: where the hex is bad, counted from 1. */
    position?: number;
    /** In a batch: the index of the failed item. */
    index?: number;
}

/** The MD5 digest (RFC 1321) of the text: 32 lowercase hex digits. */
export function md5PrintString(text: Bytes, options?: Encoding | Options): string;

/**
 * DES-ECB of the text, zero-padded to whole 8-byte blocks, as uppercase hex
 * (16 digits a started block). Throws ZorvaneError `'last-char-null'` for a
 * text that ends in a zero byte. `encoding` applies to text and key.
 */
export function encryStrHex(text: Bytes, key: Bytes, options?: Encoding | Options): string;

/**
 * The inverse of encryStrHex: the plain bytes, without the zero bytes at
 * their end. A wrong key is not detected. Throws ZorvaneError `'not-hex'`
 * before the key is used, and with `strict` `'not-whole-blocks'`.
 * `encoding` applies to a string key.
 */
export function decryStrHex(hex: Hex, key: Bytes, options?: Encoding | Options): Uint8Array;

/**
 * decryStrHex, the plain bytes as a string in `encoding`, which applies to a
 * string key too. Every byte is a Latin-1 character; with `'utf8'`, plain
 * bytes that are not UTF-8 are a `TypeError` (nothing is replaced).
 */
export function decryStrHexToString(hex: Hex, key: Bytes, options?: Encoding | Options): string;

/**
 * `null` for a well-formed hex cipher text (an even number of hex digits in
 * whole blocks of 16), else one line that names its first problem and where
 * it is, counted from 1, as the SQL function and the Python one give it:
 * "byte 9 is ' ', not a hex digit", "31 hex digits: the last one is
 * unpaired", "8 hex digits after the last whole block". Needs no key.
 */
export function hexCipherProblem(hex: Hex, options?: Encoding | Options): string | null;

/*
 * Batches: the service of every item, in order, with one crossing into the
 * module for many items. `null` and `undefined` give `null`. A failed item
 * (bad hex, a last zero byte, a character its encoding cannot carry, what
 * `strict` refuses, plain bytes that are not UTF-8) throws its error, with
 * `index`, or with `errors: 'null'` gives `null`. An item of another type is
 * a `TypeError` (with `index`) whatever `errors` says.
 */

/** md5PrintString of every item, in one call. */
export function md5PrintStringMany(texts: Items<Bytes>, options?: Encoding | Options): (string | null)[];
/** encryStrHex of every item under one key, in one call. */
export function encryStrHexMany(texts: Items<Bytes>, key: Bytes, options?: Encoding | Options): (string | null)[];
/** decryStrHex of every item under one key, in one call. */
export function decryStrHexMany(hexes: Items<Hex>, key: Bytes, options?: Encoding | Options): (Uint8Array | null)[];
/** decryStrHexToString of every item under one key, in one call. */
export function decryStrHexToStringMany(hexes: Items<Hex>, key: Bytes, options?: Encoding | Options): (string | null)[];

/** The round keys of one key, built once for many calls. */
export class TextCipher {
    /** `encoding` applies to a string key; `strict` is the default of this cipher's decryption calls. */
    constructor(key: Bytes, options?: Encoding | Options);
    /** As encryStrHex under this cipher's key. */
    encryptHex(text: Bytes, options?: Encoding | Options): string;
    /** As decryStrHex under this cipher's key. */
    decryptHex(hex: Hex, options?: Encoding | Options): Uint8Array;
    /** As decryStrHexToString under this cipher's key. */
    decryptHexToString(hex: Hex, options?: Encoding | Options): string;
    /** As encryStrHexMany under this cipher's key. */
    encryptHexMany(texts: Items<Bytes>, options?: Encoding | Options): (string | null)[];
    /** As decryStrHexMany under this cipher's key. */
    decryptHexMany(hexes: Items<Hex>, options?: Encoding | Options): (Uint8Array | null)[];
    /** As decryStrHexToStringMany under this cipher's key. */
    decryptHexToStringMany(hexes: Items<Hex>, options?: Encoding | Options): (string | null)[];
    /**
     * Wipes the round keys in the module's memory and frees them. Calls made
     * afterwards throw a TypeError; dispose() itself may be called again.
     */
    dispose(): void;
    /** dispose(), for `using`; present where the engine has `Symbol.dispose`. */
    [Symbol.dispose](): void;
}

/** Whether this engine runs the module built with 128-bit SIMD (faster on long texts). */
export const simd: boolean;
