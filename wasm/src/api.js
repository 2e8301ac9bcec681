// The JavaScript side of the package: turns strings and Uint8Arrays into
// bytes in the module's memory, calls the core API there, and turns a status
// into a ZorvaneError. node.cjs and browser.js load a module and bind it.
//
// This file is an ES module for browsers and, made into CommonJS by the
// build (the export statement at its end becomes module.exports), the one
// that Node's entries share: it imports nothing and has that one export.

const KINDS = [undefined, 'not-hex', 'last-char-null', 'out-of-memory'];
const NOT_HEX = 1;
const OUT_OF_MEMORY = 3;
// zorvane_hex_check's answers.
const HEX_WHOLE = 0;
const HEX_NOT_A_DIGIT = 1;
const HEX_PROBLEM_SIZE = 80;

/**
 * A failure of the library: `.message` is its text, `.kind` which one;
 * `.position` where the hex is bad (from 1), `.index` the item of a batch.
 */
class ZorvaneError extends Error {
    constructor(message, kind, details) {
        super(message);
        this.name = 'ZorvaneError';
        this.kind = kind;
        if (details?.position !== undefined) this.position = details.position;
        if (details?.index !== undefined) this.index = details.index;
    }
}

// A module with one v128 constant: valid only where the engine has 128-bit SIMD.
const SIMD_PROBE = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 22, 1, 20, 0, 253, 12,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11,
]);

/** Whether this engine runs the module built with 128-bit SIMD. */
function engineHasSimd() {
    return WebAssembly.validate(SIMD_PROBE);
}

// Calls that fit take their buffers from one block allocated once; larger
// ones allocate for the call. 64 KiB holds a 20 KiB text with its hex.
const SCRATCH = 64 * 1024;
// Strings shorter than this are copied a character at a time; longer ones go
// through TextEncoder, whose call costs more than a short loop.
const SHORT_STRING = 48;
// A batch goes to the module in parts of at most this many items or bytes
// of input (an item larger than that alone), so that its memory stays small
// whatever the batch's length.
const BATCH_ITEMS = 4096;
const BATCH_BYTES = 1 << 20;

const encoder = new TextEncoder();
const utf8Decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const asciiDecoder = new TextDecoder('utf-8');
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const fromCharCode = String.fromCharCode;

// What a Uint8Array is, asked of its internal slots through the engine's own
// getters, taken once here: a subclass or an object that overrides `length`
// or `byteLength` cannot lie about its size, and a Proxy, which has no such
// slots, is not taken for one. Uint8Array.prototype.set copies from the same
// slots, so the bytes copied are the bytes counted.
const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const intrinsicGetter = (name) => Function.prototype.call.bind(Object.getOwnPropertyDescriptor(typedArrayPrototype, name).get);
const typedArrayName = intrinsicGetter(Symbol.toStringTag); // undefined for anything else
const byteLengthOf = intrinsicGetter('byteLength');

/**
 * How long strings cross into and out of the module's memory, made again
 * for each buffer the memory has: putLatin1(text, p) writes one byte a
 * character and returns the index of the first character above U+00FF (then
 * what it wrote is partial) or -1; ascii(p, n) and latin1(p, n) read bytes as
 * one character each, ascii only bytes below 0x80. `maxString` is the
 * engine's longest string, where the engine says it. This one uses only what
 * every engine has; node.cjs brings Buffer's.
 */
const portableCodec = {
    maxString: undefined,
    over(buffer, heap) {
        const latin1 = (p, n) => {
            // TextDecoder has no Latin-1 (its 'latin1' is windows-1252), but
            // text that is all ASCII decodes to as many characters, none a
            // replacement character.
            const s = asciiDecoder.decode(heap.subarray(p, p + n));
            if (s.length === n && !s.includes('\uFFFD')) return s;
            let out = '';
            for (let i = p; i < p + n; i += 8192) out += fromCharCode.apply(null, heap.subarray(i, Math.min(p + n, i + 8192)));
            return out;
        };
        return {
            putLatin1(text, p) {
                const n = text.length;
                const done = encoder.encodeInto(text, heap.subarray(p, p + n));
                if (done.read === n && done.written === n) return -1; // all ASCII
                for (let i = 0; i < n; i++) {
                    const c = text.charCodeAt(i);
                    if (c > 0xff) return i;
                    heap[p + i] = c;
                }
                return -1;
            },
            ascii: (p, n) => asciiDecoder.decode(heap.subarray(p, p + n)),
            latin1,
        };
    },
};

function describe(value) {
    return typeof value === 'string' ? `'${value}'` : value === null ? 'null' : typeof value;
}

// A real Uint8Array (a Buffer, a subclass, one from another realm) by its
// internal slots; the same test for every value that may be bytes.
function isBytes(value) {
    return typedArrayName(value) === 'Uint8Array';
}

const itemName = (what, index) => (index === undefined ? what : `${what}[${index}]`);

function codePoint(text, i) {
    return 'U+' + text.codePointAt(i).toString(16).toUpperCase().padStart(4, '0');
}

// ---- Options ---------------------------------------------------------------
// The last argument of a call: nothing, an encoding, or { encoding, strict,
// errors } (errors is for batches). Each call reads the fields that apply to
// it, so that one object may serve them all; a field's value is checked
// wherever it is given.
const DEFAULTS = Object.freeze({ utf8: false, strict: undefined, nullOnError: false });
const UTF8 = Object.freeze({ utf8: true, strict: undefined, nullOnError: false });

function encodingOf(encoding) {
    if (encoding === undefined || encoding === 'latin1') return false;
    if (encoding === 'utf8') return true;
    throw new TypeError(`encoding must be 'latin1' or 'utf8', not ${describe(encoding)}`);
}

function optionsOf(options) {
    if (options === undefined) return DEFAULTS;
    if (typeof options === 'string') return encodingOf(options) ? UTF8 : DEFAULTS;
    if (typeof options !== 'object' || options === null) {
        throw new TypeError(`options must be an encoding or an object { encoding, strict, errors }, not ${describe(options)}`);
    }
    const { encoding, strict, errors } = options;
    if (strict !== undefined && typeof strict !== 'boolean') throw new TypeError(`strict must be true or false, not ${describe(strict)}`);
    if (errors !== undefined && errors !== 'throw' && errors !== 'null') {
        throw new TypeError(`errors must be 'throw' or 'null', not ${describe(errors)}`);
    }
    return { utf8: encodingOf(encoding), strict, nullOnError: errors === 'null' };
}

// The items of a batch: an array or any other iterable, but not a string or
// bytes, whose items are characters or numbers (one text given by mistake).
function itemsOf(items, what) {
    if (typeof items === 'string' || isBytes(items) || items === null || typeof items?.[Symbol.iterator] !== 'function') {
        throw new TypeError(`${what} must be an array or another iterable of items, not ${isBytes(items) ? 'a Uint8Array' : describe(items)}`);
    }
    return items;
}

/**
 * Binds an instance of the module. The functions share one state: the
 * module's memory, a scratch block and the regions the current call took.
 */
function bind(instance, simd, codec = portableCodec) {
    const x = instance.exports;
    const memory = x.memory;
    x._initialize();

    // After malloc grows the memory, the old buffer is detached and its
    // views are empty: they are made again, with the codec's.
    let heap, words, io;
    function view() {
        if (heap === undefined || heap.byteLength === 0) {
            heap = new Uint8Array(memory.buffer);
            words = new Uint32Array(memory.buffer);
            io = codec.over(memory.buffer, heap);
        }
        return heap;
    }

    function cString(p) {
        const h = view();
        let end = p;
        while (h[end] !== 0) end++;
        return String.fromCharCode.apply(null, h.subarray(p, end));
    }
    const messages = KINDS.map((kind, status) => (kind === undefined ? undefined : cString(x.zorvane_status_message(status))));
    const outOfMemory = () => new ZorvaneError(messages[OUT_OF_MEMORY], 'out-of-memory');

    function failure(status, details) {
        const kind = KINDS[status];
        if (kind !== undefined) return new ZorvaneError(messages[status], kind, details);
        // The binding sizes every buffer and passes no null pointer, so this is its own fault.
        const message = x.zorvane_status_message(status);
        return new Error(`zorvane: the core API refused a call of this binding (status ${status}: ${message ? cString(message) : 'unknown'})`);
    }

    function check(status) {
        if (status !== 0) throw failure(status);
    }

    // ---- Regions of one call ---------------------------------------------
    const scratch = x.malloc(SCRATCH) >>> 0;
    if (scratch === 0) throw outOfMemory();
    const sizeSlot = scratch; // the out_size of every call
    const base = scratch + 8;
    let top = base;
    const owned = []; // blocks allocated for the call
    const secrets = []; // pointer, size: what held a key or a plain text
    let secretCount = 0;

    // `size` bytes for this call, 4-aligned (size_t and status arrays live
    // there too); a secret one is wiped when the call ends.
    function take(size, secret) {
        let p;
        top = (top + 3) & ~3;
        if (size <= scratch + SCRATCH - top) {
            p = top;
            top += size;
        } else {
            if (size > 0x7fffffff) throw outOfMemory(); // no wasm32 memory holds it
            p = x.malloc(size) >>> 0;
            if (p === 0) throw outOfMemory();
            owned.push(p);
        }
        if (secret) {
            secrets[secretCount++] = p;
            secrets[secretCount++] = size;
        }
        return p;
    }

    // Wipes what held secrets and gives back the blocks, after every call,
    // whether it returned or threw.
    function end() {
        for (let i = 0; i < secretCount; i += 2) x.zorvane_wipe(secrets[i], secrets[i + 1]);
        secretCount = 0;
        while (owned.length > 0) x.free(owned.pop());
        top = base;
    }

    function word(p) {
        view();
        return words[p >>> 2];
    }

    // ---- Bytes in ----------------------------------------------------------
    // put and putHex copy a value into memory they take and return its byte
    // count; where it lies is left in `at`, for the caller to read at once.
    // A text or key: its bytes, or a string in the encoding.
    let at = 0;
    function put(value, utf8, what) {
        if (typeof value === 'string') {
            at = take(utf8 ? 3 * value.length : value.length, true);
            return putString(value, utf8, at, what, undefined);
        }
        if (!isBytes(value)) throw new TypeError(`${what} must be a string or a Uint8Array, not ${describe(value)}`);
        const n = byteLengthOf(value);
        at = take(n, true);
        view().set(value, at);
        return n;
    }

    // A string's bytes at p, where 3 bytes a character (UTF-8) or one
    // (Latin-1) have been taken; returns their count. `what` names it (the
    // item `index` of it, in a batch) in a TypeError.
    function putString(value, utf8, p, what, index) {
        if (utf8) {
            if (value.isWellFormed ? !value.isWellFormed() : LONE_SURROGATE.test(value)) {
                const i = value.search(LONE_SURROGATE);
                throw new TypeError(`${itemName(what, index)}: the lone surrogate ${codePoint(value, i)} at index ${i} has no UTF-8 form`);
            }
            return encoder.encodeInto(value, view().subarray(p, p + 3 * value.length)).written;
        }
        const bad = putLatin1(value, p);
        if (bad >= 0) {
            throw new TypeError(`${itemName(what, index)}: the character ${codePoint(value, bad)} at index ${bad} is not Latin-1; pass bytes or encoding 'utf8'`);
        }
        return value.length;
    }

    // One byte a character; returns the index of the first character above
    // U+00FF, or -1.
    function putLatin1(text, p) {
        const n = text.length;
        const h = view();
        if (n >= SHORT_STRING) return io.putLatin1(text, p);
        for (let i = 0; i < n; i++) {
            const c = text.charCodeAt(i);
            if (c > 0xff) return i;
            h[p + i] = c;
        }
        return -1;
    }

    function hexSizeBound(hex, what) {
        if (typeof hex === 'string') return hex.length;
        if (!isBytes(hex)) throw new TypeError(`${what} must be a string or a Uint8Array, not ${describe(hex)}`);
        return byteLengthOf(hex);
    }

    function putHex(hex) {
        const n = hexSizeBound(hex, 'hex');
        at = take(n, false);
        return putHexAt(hex, at);
    }

    // Hex at p, where hexSizeBound bytes have been taken; returns its byte
    // count. A string is read a character at a time, whatever the encoding:
    // a character that no byte carries is still one byte there, '?' (no hex
    // digit, as the problem line shows it), so an unpaired last character
    // stays unpaired and is ignored.
    function putHexAt(hex, p) {
        if (typeof hex !== 'string') {
            view().set(hex, p);
            return byteLengthOf(hex);
        }
        const n = hex.length;
        if (putLatin1(hex, p) < 0) return n;
        const h = heap;
        let size = 0;
        for (let i = 0; i < n; i++) {
            const c = hex.charCodeAt(i);
            if (c < 0x100) {
                h[p + size++] = c;
            } else {
                h[p + size++] = 0x3f;
                // A surrogate pair is one character.
                if (c <= 0xdbff && i + 1 < n && (hex.charCodeAt(i + 1) & 0xfc00) === 0xdc00) i++;
            }
        }
        return size;
    }

    // ---- Hex form ----------------------------------------------------------
    // zorvane_hex_check of the hex at h, and where its problem is (from 1).
    function hexForm(h, n) {
        const form = x.zorvane_hex_check(h, n, sizeSlot);
        return [form, word(sizeSlot)];
    }

    function problemLine(h, n) {
        const out = take(HEX_PROBLEM_SIZE, false);
        const size = x.zorvane_hex_problem(h, n, out);
        return size === 0 ? null : ascii(out, size);
    }

    function notHexAt(h, n, index) {
        return failure(NOT_HEX, { position: hexForm(h, n)[1], index });
    }

    // What strict decryption refuses: everything zorvane_hex_check reports.
    // A byte that is no digit is the error decryption gives; an unpaired last
    // byte or a partial block, which decryption forgives, is one of its own
    // with the problem line as its message. null when the hex is whole.
    function strictFailure(h, n, index) {
        const [form, position] = hexForm(h, n);
        if (form === HEX_WHOLE) return null;
        if (form === HEX_NOT_A_DIGIT) return failure(NOT_HEX, { position, index });
        return new ZorvaneError(problemLine(h, n), 'not-whole-blocks', { position, index });
    }

    // ---- Bytes out ---------------------------------------------------------
    // A result longer than the engine's longest string is no memory for it;
    // where the engine does not say its limit, its own refusal tells.
    function tooLong(n) {
        return new ZorvaneError(`${messages[OUT_OF_MEMORY]}: a result of ${n} characters is longer than the longest string this engine makes`, 'out-of-memory');
    }
    function checkLength(n) {
        if (codec.maxString !== undefined && n > codec.maxString) throw tooLong(n);
    }
    function lengthFailure(e, n) {
        // V8 (RangeError), Node's Buffer (ERR_STRING_TOO_LONG), SpiderMonkey (InternalError).
        return e instanceof RangeError || e?.code === 'ERR_STRING_TOO_LONG' || e?.name === 'InternalError' ? tooLong(n) : e;
    }

    // Hex digits as a string: up to two blocks' worth one char code an
    // argument (cheaper than any call that takes a view), longer through the codec.
    function ascii(p, n) {
        const h = view();
        if (n === 16 || n === 32) {
            const first = fromCharCode(h[p], h[p + 1], h[p + 2], h[p + 3], h[p + 4], h[p + 5], h[p + 6], h[p + 7],
                h[p + 8], h[p + 9], h[p + 10], h[p + 11], h[p + 12], h[p + 13], h[p + 14], h[p + 15]);
            return n === 16 ? first : first + ascii(p + 16, 16);
        }
        if (n < 1024) return io.ascii(p, n);
        checkLength(n);
        try {
            return io.ascii(p, n);
        } catch (e) {
            throw lengthFailure(e, n);
        }
    }

    // Throws a TypeError for plain bytes that are not UTF-8, with 'utf8'.
    function plainString(p, n, utf8) {
        if (!utf8) checkLength(n);
        try {
            return utf8 ? utf8Decoder.decode(view().subarray(p, p + n)) : io.latin1(p, n);
        } catch (e) {
            if (utf8 && e instanceof TypeError) throw new TypeError('the plain text is not UTF-8; decrypt to bytes to read it');
            throw lengthFailure(e, n);
        }
    }

    function plainBytes(p, n) {
        const plain = new Uint8Array(n); // a copy: slice() of a module's memory is several times slower
        plain.set(view().subarray(p, p + n));
        return plain;
    }

    // ---- The services ------------------------------------------------------
    function md5PrintString(text, options) {
        const { utf8 } = optionsOf(options);
        try {
            const n = put(text, utf8, 'text');
            const p = at;
            const out = take(32, false);
            check(x.zorvane_md5_hex(p, n, out));
            return ascii(out, 32);
        } finally {
            end();
        }
    }

    // Encryption of the `n` bytes at `p` by `call` (one of the two core
    // functions, the key bound), into memory sized by the core.
    function encryptAt(p, n, call) {
        const cap = x.zorvane_encrypted_size(n) >>> 0;
        if (cap === 0 && n !== 0) throw outOfMemory();
        checkLength(cap);
        const out = take(cap, false);
        check(call(p, n, out, cap));
        return ascii(out, word(sizeSlot));
    }

    function decryptAt(h, hexSize, call, toString, opts) {
        if (opts.strict) {
            const refused = strictFailure(h, hexSize);
            if (refused !== null) throw refused;
        }
        const cap = x.zorvane_decrypted_bound(hexSize) >>> 0;
        const out = take(cap, true);
        const status = call(h, hexSize, out, cap);
        if (status === NOT_HEX) throw notHexAt(h, hexSize);
        check(status);
        const n = word(sizeSlot);
        return toString ? plainString(out, n, opts.utf8) : plainBytes(out, n);
    }

    function encryStrHex(text, key, options) {
        const { utf8 } = optionsOf(options);
        try {
            const keySize = put(key, utf8, 'key');
            const k = at;
            const textSize = put(text, utf8, 'text');
            return encryptAt(at, textSize, (p, n, out, cap) => x.zorvane_encrypt_hex(p, n, k, keySize, out, cap, sizeSlot));
        } finally {
            end();
        }
    }

    function decrypt(hex, key, options, toString) {
        const opts = optionsOf(options);
        try {
            const keySize = put(key, opts.utf8, 'key');
            const k = at;
            const hexSize = putHex(hex);
            return decryptAt(at, hexSize, (h, n, out, cap) => x.zorvane_decrypt_hex(h, n, k, keySize, out, cap, sizeSlot), toString, opts);
        } finally {
            end();
        }
    }

    const decryStrHex = (hex, key, options) => decrypt(hex, key, options, false);
    const decryStrHexToString = (hex, key, options) => decrypt(hex, key, options, true);

    // Hex is read a character at a time whatever the encoding: no field of
    // the options applies, but given ones are checked as everywhere.
    function hexCipherProblem(hex, options) {
        optionsOf(options);
        try {
            const n = putHex(hex);
            return problemLine(at, n);
        } finally {
            end();
        }
    }

    // ---- Batches -----------------------------------------------------------
    // One part of a batch goes to the module at a time: its items laid one
    // after another, then one call of the glue's batch functions (the
    // core's batch shape: texts and offsets in; out, out_offsets and
    // statuses back), then the results read out. An item that fails before
    // the call (a character its encoding cannot carry, or hex that strict
    // refuses) gets an empty range there. null and undefined give null.
    const ENCRYPT = 0;
    const DECRYPT = 1;
    const DECRYPT_TO_STRING = 2;
    const MD5 = 3;
    const MISSING = 1; // items' fates before the call, besides an error
    const names = ['texts', 'hexes', 'hexes', 'texts'];

    // `cipher` gives the round keys for each part: the iterator may have
    // disposed of a TextCipher meanwhile.
    function batch(kind, cipher, items, opts) {
        const what = names[kind];
        itemsOf(items, what);
        const results = [];
        let part = [];
        let sizes = [];
        let bytes = 0;
        for (const item of items) {
            let size = 0;
            if (item !== null && item !== undefined) {
                const index = results.length + part.length;
                try {
                    size = boundOf(kind, item, opts.utf8, itemName(what, index));
                } catch (e) {
                    // The items before it first, so that the first failure is the one thrown.
                    if (part.length > 0) runPart(kind, cipher, part, sizes, bytes, opts, results);
                    e.index = index;
                    throw e;
                }
            }
            if (part.length > 0 && (part.length === BATCH_ITEMS || bytes + size > BATCH_BYTES)) {
                runPart(kind, cipher, part, sizes, bytes, opts, results);
                part = [];
                sizes = [];
                bytes = 0;
            }
            part.push(item);
            sizes.push(size);
            bytes += size;
        }
        if (part.length > 0) runPart(kind, cipher, part, sizes, bytes, opts, results);
        return results;
    }

    // The bytes an item may take; a TypeError for a value of another type.
    function boundOf(kind, item, utf8, what) {
        if (kind === ENCRYPT || kind === MD5) {
            if (typeof item === 'string') return utf8 ? 3 * item.length : item.length;
            if (!isBytes(item)) throw new TypeError(`${what} must be a string or a Uint8Array, not ${describe(item)}`);
            return byteLengthOf(item);
        }
        return hexSizeBound(item, what);
    }

    // `sizes` are the bytes each item was found to take; the iterator ran
    // code since, so a Uint8Array whose size changed meanwhile fails.
    function runPart(kind, cipher, part, sizes, bound, opts, results) {
        const first = results.length;
        const count = part.length;
        const name = names[kind];
        const plainIn = kind === ENCRYPT || kind === MD5;
        const fates = new Array(count); // undefined: to the module; MISSING; or an Error
        try {
            const texts = take(bound, plainIn);
            const offsets = take(4 * (count + 1), false);
            const o = offsets >>> 2;
            // Strings that are one byte a character (Latin-1 texts, hex) go
            // in joined, one copy for the part; else, or where a character
            // is above U+00FF, one item at a time.
            let joined = !(plainIn && opts.utf8);
            for (let j = 0; joined && j < count; j++) joined = typeof part[j] === 'string' || part[j] === null || part[j] === undefined;
            if (joined && putLatin1(part.join(''), texts) < 0) {
                view();
                let at = 0;
                for (let j = 0; j < count; j++) {
                    words[o + j] = at;
                    const item = part[j];
                    if (item === null || item === undefined) fates[j] = MISSING;
                    else at += item.length;
                }
                words[o + count] = at;
            } else {
                let cursor = texts;
                view();
                for (let j = 0; j < count; j++) {
                    const item = part[j];
                    words[o + j] = cursor - texts;
                    if (item === null || item === undefined) {
                        fates[j] = MISSING;
                        continue;
                    }
                    let n;
                    if (typeof item !== 'string') {
                        n = sizes[j];
                        if (byteLengthOf(item) !== n) {
                            fates[j] = new TypeError(`${itemName(name, first + j)} changed its size while the batch was read`);
                            continue;
                        }
                        heap.set(item, cursor);
                    } else if (plainIn) {
                        try {
                            n = putString(item, opts.utf8, cursor, name, first + j);
                        } catch (e) {
                            if (!(e instanceof TypeError)) throw e;
                            fates[j] = e;
                            continue;
                        }
                    } else {
                        n = putHexAt(item, cursor);
                    }
                    cursor += n;
                }
                words[o + count] = cursor - texts;
            }
            // What strict refuses is decrypted all the same, and not given.
            if (!plainIn && opts.strict) {
                for (let j = 0; j < count; j++) {
                    if (fates[j] !== undefined) continue;
                    const start = word(offsets + 4 * j);
                    const refused = strictFailure(texts + start, word(offsets + 4 * (j + 1)) - start, first + j);
                    if (refused !== null) fates[j] = refused;
                }
            }

            // Hex digits are read out as one string for the part, each result
            // a slice of it: one conversion in place of one an item. (Not
            // plain texts: a slice kept would keep every other one alive.)
            if (kind === MD5) {
                const out = take(32 * count, false);
                check(x.zorvane_md5_hex_many(texts, offsets, count, out, 32 * count));
                const digits = ascii(out, 32 * count);
                for (let j = 0; j < count; j++) {
                    if (fates[j] === undefined) results.push(digits.slice(32 * j, 32 * j + 32));
                    else fail(results, fates[j], first + j, opts);
                }
                return;
            }
            // What the results need, by the core's size functions over the items.
            const outSize = (kind === ENCRYPT ? x.zorvane_wasm_encrypted_size_many : x.zorvane_wasm_decrypted_bound_many)(offsets, count) >>> 0;
            if (outSize === 0xffffffff) throw outOfMemory();
            const out = take(outSize, !plainIn);
            const outOffsets = take(4 * (count + 1), false);
            const statuses = take(4 * count, false);
            const call = kind === ENCRYPT ? x.zorvane_cipher_encrypt_hex_many : x.zorvane_cipher_decrypt_hex_many;
            check(call(cipher(), texts, offsets, count, out, outSize, outOffsets, statuses));
            const oo = outOffsets >>> 2;
            const st = statuses >>> 2;
            const whole = kind === ENCRYPT ? ascii(out, word(outOffsets + 4 * count)) : undefined;
            view();
            for (let j = 0; j < count; j++) {
                let fate = fates[j];
                if (fate === undefined) {
                    const status = words[st + j];
                    if (status === 0) {
                        const start = words[oo + j];
                        const n = words[oo + j + 1] - start;
                        try {
                            results.push(whole !== undefined ? whole.slice(start, start + n) : kind === DECRYPT ? plainBytes(out + start, n) : plainString(out + start, n, opts.utf8));
                            continue;
                        } catch (e) {
                            // Plain bytes that are not UTF-8 are this item's
                            // failure; no memory for a string is the batch's.
                            if (!(e instanceof TypeError)) throw e;
                            fate = e;
                        }
                    } else {
                        const h = texts + words[o + j];
                        const n = words[o + j + 1] - words[o + j];
                        fate = status === NOT_HEX ? notHexAt(h, n, first + j) : failure(status, { index: first + j });
                    }
                }
                fail(results, fate, first + j, opts);
            }
        } finally {
            end();
        }
    }

    // An item that gives no result: null when it is missing, else its
    // error, thrown or (errors: 'null') null.
    function fail(results, fate, index, opts) {
        if (fate !== MISSING) {
            fate.index = index;
            if (!opts.nullOnError) throw fate;
        }
        results.push(null);
    }

    // A cipher for one batch call under a key.
    function withCipher(key, utf8, run) {
        const cipher = newCipher(key, utf8);
        try {
            return run(cipher);
        } finally {
            x.zorvane_cipher_free(cipher);
        }
    }

    function newCipher(key, utf8) {
        try {
            const n = put(key, utf8, 'key');
            const cipher = x.zorvane_cipher_new(at, n) >>> 0;
            if (cipher === 0) throw outOfMemory();
            return cipher;
        } finally {
            end();
        }
    }

    function md5PrintStringMany(texts, options) {
        return batch(MD5, undefined, texts, optionsOf(options));
    }

    function keyedBatch(kind, items, key, options) {
        const opts = optionsOf(options);
        itemsOf(items, names[kind]);
        return withCipher(key, opts.utf8, (cipher) => batch(kind, () => cipher, items, opts));
    }

    const encryStrHexMany = (texts, key, options) => keyedBatch(ENCRYPT, texts, key, options);
    const decryStrHexMany = (hexes, key, options) => keyedBatch(DECRYPT, hexes, key, options);
    const decryStrHexToStringMany = (hexes, key, options) => keyedBatch(DECRYPT_TO_STRING, hexes, key, options);

    // Frees the round keys of a cipher that was collected without dispose().
    const unreleased = new FinalizationRegistry((cipher) => x.zorvane_cipher_free(cipher));

    class TextCipher {
        #cipher = 0;
        #strict;

        constructor(key, options) {
            const { utf8, strict } = optionsOf(options);
            this.#strict = strict === true;
            const cipher = newCipher(key, utf8);
            this.#cipher = cipher;
            unreleased.register(this, cipher, this);
        }

        #live() {
            if (this.#cipher === 0) throw new TypeError('this TextCipher has been disposed of');
            return this.#cipher;
        }

        // A call's options, with this cipher's strictness unless they say.
        #options(options) {
            const opts = optionsOf(options);
            return opts.strict === undefined && this.#strict ? { ...opts, strict: true } : opts;
        }

        encryptHex(text, options) {
            const cipher = this.#live();
            const { utf8 } = optionsOf(options);
            try {
                const textSize = put(text, utf8, 'text');
                return encryptAt(at, textSize, (p, n, out, cap) => x.zorvane_cipher_encrypt_hex(cipher, p, n, out, cap, sizeSlot));
            } finally {
                end();
            }
        }

        #decrypt(hex, options, toString) {
            const cipher = this.#live();
            const opts = this.#options(options);
            try {
                const hexSize = putHex(hex);
                return decryptAt(at, hexSize, (h, n, out, cap) => x.zorvane_cipher_decrypt_hex(cipher, h, n, out, cap, sizeSlot), toString, opts);
            } finally {
                end();
            }
        }

        decryptHex(hex, options) {
            return this.#decrypt(hex, options, false);
        }

        decryptHexToString(hex, options) {
            return this.#decrypt(hex, options, true);
        }

        encryptHexMany(texts, options) {
            this.#live();
            return batch(ENCRYPT, () => this.#live(), texts, optionsOf(options));
        }

        decryptHexMany(hexes, options) {
            this.#live();
            return batch(DECRYPT, () => this.#live(), hexes, this.#options(options));
        }

        decryptHexToStringMany(hexes, options) {
            this.#live();
            return batch(DECRYPT_TO_STRING, () => this.#live(), hexes, this.#options(options));
        }

        /** Wipes the round keys and frees them; the cipher cannot be used afterwards. */
        dispose() {
            if (this.#cipher !== 0) {
                unreleased.unregister(this);
                x.zorvane_cipher_free(this.#cipher);
                this.#cipher = 0;
            }
        }
    }
    // `using cipher = new TextCipher(key)` disposes of it at the end of the block.
    if (typeof Symbol.dispose === 'symbol') {
        Object.defineProperty(TextCipher.prototype, Symbol.dispose, {
            value: TextCipher.prototype.dispose, writable: true, configurable: true,
        });
    }

    return {
        md5PrintString, encryStrHex, decryStrHex, decryStrHexToString, hexCipherProblem,
        md5PrintStringMany, encryStrHexMany, decryStrHexMany, decryStrHexToStringMany, TextCipher, simd,
    };
}

export { bind, engineHasSimd, portableCodec, ZorvaneError };
