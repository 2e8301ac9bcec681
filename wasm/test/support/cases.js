// The cases that run through the package in every engine: Node's test
// runner calls each suite and so does the page that Chromium loads. A suite
// takes the package's API and the known-answer files (parsed) and returns
// what failed, one line each; an empty list is a pass.
import { fromHex, latin1, toHex } from './vectors.js';

const NOT_HEX = 'Error: not a Hex String';
const LAST_CHAR_NULL = 'Error: the last char is NULL char.';

class Checks {
    constructor() {
        this.failures = [];
    }
    equal(got, want, what) {
        const same = got instanceof Uint8Array && want instanceof Uint8Array ? toHex(got) === toHex(want) && got.constructor === Uint8Array : got === want;
        if (!same) this.failures.push(`${what}: got ${show(got)}, want ${show(want)}`);
    }
    // `want` is a ZorvaneError kind with its message, or an error class.
    throws(fn, want, what) {
        try {
            const got = fn();
            this.failures.push(`${what}: returned ${show(got)}, want ${want.kind ?? want.name}`);
        } catch (e) {
            if (typeof want === 'function') {
                if (!(e instanceof want) || e.name === 'ZorvaneError') this.failures.push(`${what}: threw ${e.name}: ${e.message}, want ${want.name}`);
            } else if (e.name !== 'ZorvaneError' || e.kind !== want.kind || e.message !== want.message || !(e instanceof Error)) {
                this.failures.push(`${what}: threw ${e.name} ${e.kind}: ${e.message}, want ${want.kind}: ${want.message}`);
            }
            for (const field of ['index', 'position']) {
                if (want[field] !== undefined && e[field] !== want[field]) this.failures.push(`${what}: ${field} ${e[field]}, want ${want[field]}`);
            }
        }
    }
}

function show(value) {
    if (value instanceof Uint8Array) return `${value.constructor.name} ${toHex(value)}`;
    return typeof value === 'string' ? JSON.stringify(value) : String(value);
}

const notHex = { kind: 'not-hex', message: NOT_HEX };
const lastCharNull = { kind: 'last-char-null', message: LAST_CHAR_NULL };
const HELLO_HEX = '69DF83D4B603224C879727B45A639F90';

function withoutTrailingZeros(bytes) {
    let end = bytes.length;
    while (end > 0 && bytes[end - 1] === 0) end--;
    return bytes.subarray(0, end);
}

const utf8 = (text) => new TextEncoder().encode(text);

export const suites = {
    // Every message as bytes and as a Latin-1 string (the 80..FF case is
    // where a windows-1252 mapping would differ).
    md5(z, files) {
        const c = new Checks();
        for (const k of files.md5) {
            const message = fromHex(k.message);
            c.equal(z.md5PrintString(message), k.digest, `md5.txt:${k.line} bytes`);
            c.equal(z.md5PrintString(latin1(message)), k.digest, `md5.txt:${k.line} Latin-1 string`);
            if (message.every((b) => b < 0x80)) c.equal(z.md5PrintString(latin1(message), 'utf8'), k.digest, `md5.txt:${k.line} UTF-8 string`);
        }
        c.equal(z.md5PrintString('é€😀', 'utf8'), z.md5PrintString(utf8('é€😀')), 'md5 of a UTF-8 string is that of its bytes');
        return c.failures;
    },

    // One block each: decryption for every case; encryption where the text
    // service can take the block (a last zero byte is refused).
    desKnownAnswers(z, files) {
        const c = new Checks();
        for (const k of files.kat) {
            const key = fromHex(k.key);
            const plain = fromHex(k.plain);
            const where = `des_kat.txt:${k.line} [${k.table}]`;
            c.equal(z.decryStrHex(k.cipher, key), withoutTrailingZeros(plain), `${where} decrypt`);
            c.equal(z.decryStrHex(k.cipher.toLowerCase(), latin1(key)), withoutTrailingZeros(plain), `${where} decrypt lowercase, Latin-1 key`);
            if (plain[7] !== 0) {
                c.equal(z.encryStrHex(plain, key), k.cipher, `${where} encrypt`);
            } else {
                c.throws(() => z.encryStrHex(plain, key), lastCharNull, `${where} encrypt refuses the last zero byte`);
            }
        }
        return c.failures;
    },

    // The text cases, and those with zero bytes inside, every way in.
    textCases(z, files) {
        const c = new Checks();
        for (const [file, cases] of [['text_cases.txt', files.text], ['zero_byte_cases.txt', files.zero]]) {
            for (const k of cases) {
                const text = fromHex(k.text);
                const key = fromHex(k.key);
                const where = `${file}:${k.line}`;
                c.equal(z.encryStrHex(text, key), k.cipher, `${where} encrypt bytes`);
                c.equal(z.encryStrHex(latin1(text), latin1(key)), k.cipher, `${where} encrypt Latin-1 strings`);
                c.equal(z.decryStrHex(k.cipher, key), text, `${where} decrypt`);
                c.equal(z.decryStrHex(utf8(k.cipher.toLowerCase()), key), text, `${where} decrypt lowercase hex bytes`);
                c.equal(z.decryStrHexToString(k.cipher, latin1(key)), latin1(text), `${where} decrypt to a Latin-1 string`);
                const cipher = new z.TextCipher(key);
                c.equal(cipher.encryptHex(text), k.cipher, `${where} TextCipher encrypt`);
                c.equal(cipher.decryptHex(k.cipher), text, `${where} TextCipher decrypt`);
                c.equal(cipher.decryptHexToString(k.cipher), latin1(text), `${where} TextCipher decrypt to a string`);
                cipher.dispose();
            }
        }
        return c.failures;
    },

    // Hex rules: a string is read a character at a time, so a character
    // above U+00FF is one byte that is no digit, in place.
    hexRules(z) {
        const c = new Checks();
        const text = latin1(utf8('Hello, World!'));
        const hex = z.encryStrHex(text, 'K');
        for (const last of ['0', 'z', 'é', '€', '😀', '\uD800']) {
            c.equal(z.decryStrHexToString(hex + last, 'K'), text, `an unpaired last ${JSON.stringify(last)} is ignored`);
        }
        c.equal(z.decryStrHexToString(hex + '0123', 'K'), text, 'a partial block is ignored');
        c.throws(() => z.decryStrHex(hex + '01z3', 'K'), notHex, 'the pairs of a partial block are checked');
        c.throws(() => z.decryStrHex(hex.slice(0, -1) + '€', 'K'), notHex, 'a character above U+00FF pairs as one byte');
        c.throws(() => z.decryStrHex('😀' + hex.slice(1), 'K'), notHex, 'a surrogate pair pairs as one byte');
        for (const [bad, what] of [[' ', 'a space'], ['+', 'a sign'], ['x', "the x of '0x'"], ['é', 'é'], ['\0', 'a zero byte']]) {
            c.throws(() => z.decryStrHex('6' + bad + hex.slice(2), 'K'), notHex, `${what} among the pairs`);
            c.throws(() => z.decryStrHex('6' + bad, 'K'), notHex, `${what} in a text shorter than a block`);
        }
        c.throws(() => z.decryStrHex(new Uint8Array([0x36, 0x80]), 'K'), notHex, 'a byte from 128 up in hex bytes');
        // Long hex is checked many digits at a time: a bad one anywhere, the
        // last pair of a block of eight pairs included, still fails.
        const long = z.encryStrHex('x'.repeat(300), 'K') + '0123456789ABCDEF';
        for (const at of [0, 17, 31, 32, 301, long.length - 17, long.length - 1]) {
            for (const bad of ['g', '/', ':', '@', 'G', '`', '\xff']) {
                c.throws(() => z.decryStrHex(long.slice(0, at) + bad + long.slice(at + 1), 'K'), notHex, `${JSON.stringify(bad)} at ${at} of ${long.length}`);
            }
        }
        c.equal(z.decryStrHex('', 'K'), new Uint8Array(), 'empty hex');
        c.equal(z.decryStrHex('69DF83D4B60322', 'K'), new Uint8Array(), 'no whole block');
        c.equal(z.decryStrHex(hex.toLowerCase(), 'K'), z.decryStrHex(hex, 'K'), 'lowercase digits');
        return c.failures;
    },

    encodings(z) {
        const c = new Checks();
        const mixed = 'é€😀 ok';
        c.equal(z.encryStrHex(mixed, 'K', 'utf8'), z.encryStrHex(utf8(mixed), 'K'), 'a UTF-8 text is its bytes');
        c.equal(z.decryStrHexToString(z.encryStrHex(mixed, 'K', 'utf8'), 'K', 'utf8'), mixed, 'UTF-8 round trip');
        c.equal(z.encryStrHex('x', 'é', 'utf8'), z.encryStrHex('x', new Uint8Array([0xc3, 0xa9])), 'a UTF-8 key is its bytes');
        c.equal(z.encryStrHex('x', 'é'), z.encryStrHex('x', new Uint8Array([0xe9])), 'a Latin-1 key is one byte a character');
        // 80..9F are C1 controls in Latin-1; windows-1252 would give € and friends.
        const c1 = '\u0080\u0093\u009f\u00a0\u00ff';
        c.equal(z.decryStrHex(z.encryStrHex(c1, 'K'), 'K'), new Uint8Array([0x80, 0x93, 0x9f, 0xa0, 0xff]), 'Latin-1 characters are their bytes');
        c.equal(z.decryStrHexToString(z.encryStrHex(c1, 'K'), 'K'), c1, 'Latin-1 round trip of 80..FF');
        const long = c1.repeat(4000);
        c.equal(z.decryStrHexToString(z.encryStrHex(long, 'K'), 'K'), long, 'Latin-1 round trip of a long text');
        c.equal(z.decryStrHexToString(z.encryStrHex('\uFEFFbom', 'K', 'utf8'), 'K', 'utf8'), '\uFEFFbom', 'a leading BOM is kept');
        const notUtf8 = z.encryStrHex(new Uint8Array([0xff, 0x41]), 'K');
        c.throws(() => z.decryStrHexToString(notUtf8, 'K', 'utf8'), TypeError, 'plain bytes that are not UTF-8');
        c.equal(z.decryStrHexToString(notUtf8, 'K'), '\u00ffA', 'the same bytes in Latin-1');
        for (const [fn, what] of [
            [() => z.encryStrHex('price: 5 €', 'K'), 'a text character above U+00FF in Latin-1'],
            [() => z.encryStrHex('x'.repeat(100) + '€', 'K'), 'the same in a long text'],
            [() => z.encryStrHex('x', '€'), 'a key character above U+00FF'],
            [() => z.md5PrintString('€'), 'md5 of a character above U+00FF'],
            [() => new z.TextCipher('€'), 'a TextCipher key above U+00FF'],
            [() => z.encryStrHex('a\uD800b', 'K', 'utf8'), 'a lone surrogate in a UTF-8 text'],
            [() => z.decryStrHex('', '\uDC00', 'utf8'), 'a lone surrogate in a UTF-8 key'],
            [() => z.encryStrHex('x', 'K', 'ascii'), 'an unknown encoding'],
            [() => z.encryStrHex(42, 'K'), 'a number as text'],
            [() => z.encryStrHex(null, 'K'), 'null as text'],
            [() => z.encryStrHex('x', undefined), 'no key'],
            [() => z.decryStrHex(new ArrayBuffer(16), 'K'), 'an ArrayBuffer as hex'],
            [() => z.md5PrintString(new Uint16Array(2)), 'a Uint16Array as text'],
        ]) {
            c.throws(fn, TypeError, what);
        }
        return c.failures;
    },

    errors(z) {
        const c = new Checks();
        c.throws(() => z.encryStrHex('abc\0', 'K'), lastCharNull, 'a string that ends in a zero byte');
        c.throws(() => z.encryStrHex(new Uint8Array([0x41, 0]), 'K'), lastCharNull, 'bytes that end in a zero byte');
        c.equal(z.decryStrHexToString(z.encryStrHex('a\0b', 'K'), 'K'), 'a\0b', 'a zero byte inside is kept');
        const cipher = new z.TextCipher('K');
        c.throws(() => cipher.encryptHex('abc\0'), lastCharNull, 'TextCipher: a text that ends in a zero byte');
        c.throws(() => cipher.decryptHex('not hex'), notHex, 'TextCipher: not hex');
        c.equal(cipher.encryptHex('Hello'), z.encryStrHex('Hello', 'K'), 'TextCipher after a failed call');
        cipher.dispose();
        cipher.dispose();
        c.throws(() => cipher.encryptHex('Hello'), TypeError, 'a disposed TextCipher');
        c.throws(() => cipher.decryptHex(''), TypeError, 'a disposed TextCipher, decrypting');
        try {
            z.decryStrHex('zz', 'K');
        } catch (e) {
            c.equal(e instanceof z.ZorvaneError && e instanceof Error && e.name === 'ZorvaneError', true, 'ZorvaneError is an Error');
        }
        return c.failures;
    },

    // Long texts go through the bitsliced passes (whole, padded, with a
    // table-coded tail); every block of ECB is its own, so the cipher text
    // must be the single-block cipher texts, which the table code makes.
    longTexts(z) {
        const c = new Checks();
        const key = 'long key';
        const cipher = new z.TextCipher(key);
        for (const blocks of [35, 36, 127, 128, 129, 163, 164, 255, 256, 257, 300, 513, 2100, 8200]) {
            const bytes = new Uint8Array(8 * blocks - 3);
            for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131 + blocks) & 0xff || 1;
            const hex = cipher.encryptHex(bytes);
            let expected = '';
            for (let b = 0; b < blocks; b++) expected += z.encryStrHex(bytes.subarray(8 * b, 8 * b + 8), key);
            c.equal(hex, expected, `${blocks} blocks: the cipher text of each block`);
            c.equal(z.decryStrHex(hex, key), bytes, `${blocks} blocks: round trip`);
            c.equal(z.decryStrHex(hex.toLowerCase(), key), bytes, `${blocks} blocks: round trip, lowercase`);
        }
        cipher.dispose();
        return c.failures;
    },

    // A Uint8Array is as long as its bytes, whatever its properties say; a
    // Proxy is no Uint8Array. A lie used to size the copy and corrupt the
    // round keys of a cipher made before the call.
    hostileBytes(z) {
        const c = new Checks();
        const liars = {
            'length 1': class extends Uint8Array {
                get length() {
                    return 1;
                }
            },
            'byteLength 1': class extends Uint8Array {
                get byteLength() {
                    return 1;
                }
            },
            'length 2**20': class extends Uint8Array {
                get length() {
                    return 1 << 20;
                }
            },
        };
        let changing = 0;
        const proxies = {
            'a Proxy of a Uint8Array': () => new Proxy(new Uint8Array(70000).fill(0x41), {}),
            'a Proxy whose length changes between reads': () =>
                new Proxy(new Uint8Array(70000).fill(0x41), { get: (t, k) => (k === 'length' || k === 'byteLength' ? (changing++ % 2 ? 70000 : 1) : Reflect.get(t, k)) }),
        };
        const plain = new Uint8Array(70000).fill(0x41);
        const plainHex = z.encryStrHex(plain, 'K');
        const before = new z.TextCipher('K');
        for (const round of ['before', 'after']) {
            const cipher = round === 'before' ? before : new z.TextCipher('K');
            for (const [name, Liar] of Object.entries(liars)) {
                const where = `${round} a TextCipher is made, a subclass with ${name}`;
                c.equal(z.encryStrHex(new Liar(70000).fill(0x41), 'K'), plainHex, `${where}: text of 70000 bytes`);
                c.equal(cipher.encryptHex(new Liar(70000).fill(0x41)).length, 140000, `${where}: TextCipher text`);
                const key = new Liar(8).fill(0x4b);
                c.equal(z.encryStrHex('x', key), z.encryStrHex('x', 'KKKKKKKK'), `${where}: key`);
                const hex = new Liar(plainHex.length);
                for (let i = 0; i < plainHex.length; i++) hex[i] = plainHex.charCodeAt(i);
                c.equal(z.decryStrHex(hex, 'K'), plain, `${where}: hex`);
                c.equal(z.hexCipherProblem(hex), null, `${where}: hexCipherProblem`);
                c.equal(z.encryStrHexMany([new Liar(70000).fill(0x41)], 'K')[0], plainHex, `${where}: batch item`);
            }
            for (const [name, make] of Object.entries(proxies)) {
                const where = `${round} a TextCipher is made, ${name}`;
                c.throws(() => z.encryStrHex(make(), 'K'), TypeError, `${where}: text`);
                c.throws(() => cipher.encryptHex(make()), TypeError, `${where}: TextCipher text`);
                c.throws(() => z.encryStrHex('x', make()), TypeError, `${where}: key`);
                c.throws(() => z.decryStrHex(make(), 'K'), TypeError, `${where}: hex`);
                c.throws(() => z.md5PrintString(make()), TypeError, `${where}: md5`);
                c.throws(() => z.hexCipherProblem(make()), TypeError, `${where}: hexCipherProblem`);
                c.throws(() => z.encryStrHexMany(['x', make()], 'K'), TypeError, `${where}: batch item`);
            }
            c.equal(cipher.encryptHex('Hello, World!'), HELLO_HEX, `${round}: the cipher's round keys are whole`);
            c.equal(before.encryptHex('Hello, World!'), HELLO_HEX, `${round}: the first cipher's round keys are whole`);
            c.equal(z.encryStrHex('Hello, World!', 'K'), HELLO_HEX, `${round}: a call after them`);
            if (cipher !== before) cipher.dispose();
        }
        before.dispose();
        return c.failures;
    },

    // The form of a hex text, and strict decryption refusing what it reports.
    hexForms(z) {
        const c = new Checks();
        const cases = [
            // hex, problem line, what strict throws
            [HELLO_HEX, null],
            ['', null],
            ['69df83d4b603224c', null],
            ['69DF83D4 603224C', "byte 9 is ' ', not a hex digit", { ...notHex, position: 9 }],
            ['6€', "byte 2 is '?', not a hex digit", { ...notHex, position: 2 }],
            ['69DF83D4B603224C879', '19 hex digits: the last one is unpaired', { kind: 'not-whole-blocks', message: '19 hex digits: the last one is unpaired', position: 19 }],
            ['69DF83D4B603224C87', '2 hex digits after the last whole block', { kind: 'not-whole-blocks', message: '2 hex digits after the last whole block', position: 17 }],
        ];
        const cipher = new z.TextCipher('K');
        const strictCipher = new z.TextCipher('K', { strict: true });
        for (const [hex, problem, refused] of cases) {
            const where = JSON.stringify(hex);
            c.equal(z.hexCipherProblem(hex), problem, `${where}: problem`);
            if (/^[\x00-\x7f]*$/.test(hex)) c.equal(z.hexCipherProblem(new TextEncoder().encode(hex)), problem, `${where}: problem of the bytes`);
            if (refused === undefined) {
                c.equal(z.decryStrHex(hex, 'K', { strict: true }), z.decryStrHex(hex, 'K'), `${where}: strict decrypts well-formed hex`);
                continue;
            }
            for (const [fn, how] of [
                [() => z.decryStrHex(hex, 'K', { strict: true }), 'decryStrHex'],
                [() => z.decryStrHexToString(hex, 'K', { strict: true }), 'decryStrHexToString'],
                [() => strictCipher.decryptHex(hex), 'a strict TextCipher'],
                [() => strictCipher.decryptHexToString(hex), 'a strict TextCipher to a string'],
                [() => cipher.decryptHex(hex, { strict: true }), 'TextCipher with strict'],
            ]) {
                c.throws(fn, refused, `${where}: strict ${how}`);
            }
            if (refused.kind === 'not-hex') {
                c.throws(() => z.decryStrHex(hex, 'K'), refused, `${where}: not hex without strict, with its position`);
            } else {
                c.equal(z.decryStrHexToString(hex, 'K'), 'Hello, W', `${where}: forgiven without strict`);
                c.equal(strictCipher.decryptHexToString(hex, { strict: false }), 'Hello, W', `${where}: a call's strict: false over the cipher's`);
            }
        }
        c.throws(() => z.hexCipherProblem(42), TypeError, 'hexCipherProblem of a number');
        c.equal(z.hexCipherProblem('0', { encoding: 'utf8' }), z.hexCipherProblem('0'), 'hexCipherProblem takes the options object');
        c.throws(() => z.hexCipherProblem('0', 'utf-8'), TypeError, 'hexCipherProblem checks its options');
        cipher.dispose();
        strictCipher.dispose();
        return c.failures;
    },

    options(z) {
        const c = new Checks();
        const text = 'Grüße';
        const hex = z.encryStrHex(text, 'schlüssel', 'utf8');
        c.equal(z.encryStrHex(text, 'schlüssel', { encoding: 'utf8' }), hex, 'encoding in an object');
        c.equal(z.decryStrHexToString(hex, 'schlüssel', { encoding: 'utf8', errors: 'null', strict: true }), text, 'one object serves every call');
        c.equal(z.md5PrintString(text, { encoding: 'utf8' }), z.md5PrintString(text, 'utf8'), 'md5 with an object');
        c.equal(z.encryStrHex(text, 'K', {}), z.encryStrHex(text, 'K', 'latin1'), 'an empty object is Latin-1');
        const cipher = new z.TextCipher('schlüssel', { encoding: 'utf8' });
        c.equal(cipher.decryptHexToString(hex, { encoding: 'utf8' }), text, 'TextCipher with objects');
        cipher.dispose();
        for (const [options, what] of [
            [{ encoding: 'ascii' }, 'an unknown encoding'],
            [{ strict: 'yes' }, 'strict not a boolean'],
            [{ errors: 'ignore' }, 'unknown errors'],
            [null, 'null'],
            [1, 'a number'],
        ]) {
            c.throws(() => z.decryStrHex(HELLO_HEX, 'K', options), TypeError, `options: ${what}`);
            c.throws(() => z.decryStrHexMany([HELLO_HEX], 'K', options), TypeError, `batch options: ${what}`);
        }
        return c.failures;
    },

    // Every batch item is what the one-item call gives, and a failed one
    // is reported with its index or given as null.
    batches(z, files) {
        const c = new Checks();
        const cases = [...files.text, ...files.zero];
        const texts = cases.map((k) => fromHex(k.text));
        const key = fromHex(cases[0].key);
        const cipher = new z.TextCipher(key);
        const hexes = z.encryStrHexMany(texts, key);
        c.equal(hexes.length, texts.length, 'one result an item');
        texts.forEach((t, i) => {
            c.equal(hexes[i], z.encryStrHex(t, key), `encryStrHexMany item ${i}`);
            c.equal(z.md5PrintStringMany(texts)[i], z.md5PrintString(t), `md5PrintStringMany item ${i}`);
        });
        c.equal(cipher.encryptHexMany(texts.map(latin1)).join(), hexes.join(), 'TextCipher.encryptHexMany of Latin-1 strings');
        const back = z.decryStrHexMany(hexes, key);
        texts.forEach((t, i) => c.equal(back[i], t, `decryStrHexMany item ${i}`));
        c.equal(cipher.decryptHexToStringMany(hexes.map((h) => h.toLowerCase())).join('|'), texts.map(latin1).join('|'), 'TextCipher.decryptHexToStringMany, lowercase');
        c.equal(z.decryStrHexToStringMany(hexes, latin1(key)).join('|'), texts.map(latin1).join('|'), 'decryStrHexToStringMany');

        // Many items, and items larger than one part of a batch, in parts.
        const many = Array.from({ length: 9000 }, (_, i) => `row ${i} ${'x'.repeat(i % 41)}`);
        const big = [new Uint8Array(700000).fill(0x61), 'b'.repeat(400000), new Uint8Array(1 << 21).fill(0x63)];
        for (const [items, what] of [[many, '9000 short items'], [big, 'items of 400 KB to 2 MB']]) {
            const got = cipher.encryptHexMany(items);
            c.equal(got.length, items.length, `${what}: count`);
            c.equal(got.every((h, i) => h === cipher.encryptHex(items[i])), true, `${what}: encrypted as one by one`);
            const plain = cipher.decryptHexMany(got);
            c.equal(plain.every((p, i) => toHex(p) === toHex(typeof items[i] === 'string' ? new TextEncoder().encode(items[i]) : items[i])), true, `${what}: decrypted back`);
            c.equal(z.md5PrintStringMany(items).every((d, i) => d === z.md5PrintString(items[i])), true, `${what}: digests`);
        }
        function* generated() {
            yield 'Hello, World!';
            yield null;
            yield undefined;
        }
        c.equal(JSON.stringify(z.encryStrHexMany(generated(), 'K')), JSON.stringify([HELLO_HEX, null, null]), 'a generator, with missing items');
        c.equal(JSON.stringify(z.decryStrHexToStringMany(new Set([HELLO_HEX]), 'K')), '["Hello, World!"]', 'a Set');
        c.equal(JSON.stringify(z.md5PrintStringMany([])), '[]', 'no items');

        // A failed item: thrown with its index (the first one), or null.
        const notUtf8 = z.encryStrHex(new Uint8Array([0xff, 0x41]), 'K');
        const failing = [
            ['decrypt', [HELLO_HEX, 'zz', '69DF83D4B603224C87'], { ...notHex, index: 1, position: 1 }, { strict: undefined }],
            ['decrypt', [HELLO_HEX, '69DF83D4B603224C87', 'zz'], { kind: 'not-whole-blocks', message: '2 hex digits after the last whole block', index: 1, position: 17 }, { strict: true }],
            ['encrypt', ['ok', 'a\0'], { ...lastCharNull, index: 1 }, {}],
            ['encrypt', ['ok', 'price: 5 €'], TypeError, {}],
            ['md5', ['ok', '€'], TypeError, {}],
            ['string', [HELLO_HEX, notUtf8], TypeError, { encoding: 'utf8' }],
        ];
        const run = (kind, items, options) => {
            const k = new z.TextCipher('K');
            try {
                if (kind === 'decrypt') return k.decryptHexMany(items, options);
                if (kind === 'string') return k.decryptHexToStringMany(items, options);
                if (kind === 'md5') return z.md5PrintStringMany(items, options);
                return k.encryptHexMany(items, options);
            } finally {
                k.dispose();
            }
        };
        for (const [kind, items, want, options] of failing) {
            const where = `${kind} ${JSON.stringify(items.slice(1))}`;
            c.throws(() => run(kind, items, options), want, `${where}: thrown`);
            try {
                run(kind, items, options);
            } catch (e) {
                c.equal(e.index, 1, `${where}: the index of the first failed item`);
            }
            const nulls = run(kind, items, { ...options, errors: 'null' });
            c.equal(nulls.length, items.length, `${where}, errors 'null': one result an item`);
            c.equal(nulls[1], null, `${where}, errors 'null': null for the failed item`);
            c.equal(nulls[0] === null, false, `${where}, errors 'null': the item before it`);
        }
        // A value of another type is the caller's mistake, whatever errors says.
        for (const options of [{}, { errors: 'null' }]) {
            c.throws(() => cipher.decryptHexMany([HELLO_HEX, 42], options), TypeError, `an item that is a number, ${JSON.stringify(options)}`);
        }
        try {
            cipher.encryptHexMany(['ok', 'a\0', {}]);
        } catch (e) {
            c.equal(`${e.kind} ${e.index}`, 'last-char-null 1', 'a failed item before a mistyped one is the one thrown');
        }
        for (const [items, what] of [['text', 'a string'], [new Uint8Array(3), 'a Uint8Array'], [42, 'a number'], [null, 'null'], [undefined, 'nothing']]) {
            c.throws(() => z.encryStrHexMany(items, 'K'), TypeError, `the items are ${what}`);
        }
        cipher.dispose();
        c.throws(() => cipher.encryptHexMany(['x']), TypeError, 'a disposed TextCipher, in a batch');
        // Its round keys are freed: the parts after that must not use them.
        const doomed = new z.TextCipher('K');
        function* disposing() {
            for (let i = 0; i < 5000; i++) {
                if (i === 4500) doomed.dispose();
                yield 'x';
            }
        }
        c.throws(() => doomed.encryptHexMany(disposing()), TypeError, 'a TextCipher disposed of by the iterator, mid-batch');
        return c.failures;
    },

    dispose(z) {
        const c = new Checks();
        if (typeof Symbol.dispose !== 'symbol') return ['this engine has no Symbol.dispose'];
        const cipher = new z.TextCipher('K');
        c.equal(typeof cipher[Symbol.dispose], 'function', 'TextCipher has Symbol.dispose');
        cipher[Symbol.dispose]();
        c.throws(() => cipher.encryptHex('x'), TypeError, 'Symbol.dispose disposes of it');
        cipher[Symbol.dispose]();
        return c.failures;
    },
};
