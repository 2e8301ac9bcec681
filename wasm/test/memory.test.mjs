// What the package leaves in the module's memory, and the module itself.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { test } from 'node:test';

import * as zorvane from 'zorvane';

import { instantiate, moduleBytes } from './support/node.js';

test('the modules import nothing, so they run without a host layer', () => {
    for (const variant of ['simd128', 'baseline']) {
        const module = new WebAssembly.Module(moduleBytes(variant));
        assert.deepEqual(WebAssembly.Module.imports(module), [], variant);
    }
});

// The package bound to an instance whose exports the test keeps, to read
// its memory.
function withMemory(variant, exports) {
    let raw;
    const z = instantiate(variant, (x) => {
        raw = x;
        return exports ? exports(x) : x;
    });
    const contains = (bytes) => Buffer.from(raw.memory.buffer).indexOf(Buffer.from(bytes)) >= 0;
    return { z, raw, contains };
}

const KEY = 'KeyMark!';
const marker = (n) => Buffer.from('PLAIN-MARKER-0123456789-'.repeat(Math.ceil(n / 24)).slice(0, n), 'latin1');

for (const variant of ['simd128', 'baseline']) {
    test(`${variant}: no key, plain text or round keys stay in memory after a call`, () => {
        const { z, raw, contains } = withMemory(variant);
        // The round keys of KEY, as a cipher holds them.
        const k = raw.malloc(8);
        Buffer.from(raw.memory.buffer).write(KEY, k, 'latin1');
        const c = raw.zorvane_cipher_new(k, 8);
        const rounds = Buffer.from(new Uint8Array(raw.memory.buffer, c, 128)); // a copy
        raw.zorvane_cipher_free(c);
        raw.zorvane_wipe(k, 8);
        raw.free(k);
        assert.equal(contains(rounds), false);
        assert.equal(contains(Buffer.from(KEY)), false);

        // Short texts use the scratch block, long ones memory of their own;
        // 2000 blocks go through the bitsliced passes in the SIMD module.
        for (const n of [13, 300, 16000, 100000]) {
            const text = marker(n);
            const hex = z.encryStrHex(text, KEY);
            const calls = {
                encryStrHex: () => z.encryStrHex(text.toString('latin1'), KEY),
                'encryStrHex, bytes': () => z.encryStrHex(text, Buffer.from(KEY)),
                decryStrHex: () => z.decryStrHex(hex, KEY),
                decryStrHexToString: () => z.decryStrHexToString(hex, KEY),
                'decryStrHexToString, UTF-8': () => z.decryStrHexToString(hex, KEY, 'utf8'),
                md5PrintString: () => z.md5PrintString(text),
                encryStrHexMany: () => z.encryStrHexMany([text, text.toString('latin1')], KEY),
                decryStrHexToStringMany: () => z.decryStrHexToStringMany([hex, hex], KEY),
                md5PrintStringMany: () => z.md5PrintStringMany([text]),
                'TextCipher batches': () => {
                    const cipher = new z.TextCipher(KEY);
                    cipher.encryptHexMany([text]);
                    cipher.decryptHexMany([hex, 'zz'], { errors: 'null' });
                    cipher.dispose();
                },
                TextCipher: () => {
                    const cipher = new z.TextCipher(KEY);
                    assert.equal(contains(rounds), true, 'a live cipher holds its round keys');
                    cipher.encryptHex(text);
                    cipher.decryptHex(hex);
                    cipher.dispose();
                },
            };
            for (const [name, call] of Object.entries(calls)) {
                call();
                const where = `${name} of ${n} bytes`;
                assert.equal(contains(text.subarray(0, 24)), false, `${where}: plain text left`);
                assert.equal(contains(Buffer.from(KEY)), false, `${where}: key left`);
                assert.equal(contains(rounds), false, `${where}: round keys left`);
            }
        }
    });
}

test('a failed call leaves nothing behind either', () => {
    const { z, contains } = withMemory('simd128');
    const text = marker(30000);
    assert.throws(() => z.encryStrHex(Buffer.concat([text, Buffer.from([0])]), KEY), { kind: 'last-char-null' });
    assert.throws(() => z.encryStrHexMany([text, 'x\0'], KEY), { kind: 'last-char-null', index: 1 });
    assert.throws(() => z.decryStrHexToStringMany([z.encryStrHex(text, KEY), 'zz'], KEY), { kind: 'not-hex', index: 1 });
    assert.throws(() => z.encryStrHex(text.toString('latin1') + '€', KEY), TypeError);
    assert.throws(() => z.decryStrHex('zz', KEY), { kind: 'not-hex' });
    assert.equal(contains(text.subarray(0, 24)), false);
    assert.equal(contains(Buffer.from(KEY)), false);
});

test('memory that grows during a call is seen by the calls after it', () => {
    const { z, raw } = withMemory('simd128');
    const before = raw.memory.buffer.byteLength;
    const big = crypto.randomBytes(6 << 20);
    big[big.length - 1] = 1;
    const hex = z.encryStrHex(big, 'K');
    assert.ok(raw.memory.buffer.byteLength > before);
    assert.deepEqual(Buffer.from(z.decryStrHex(hex, 'K')), big);
    assert.equal(z.md5PrintString('Hello, World!'), crypto.createHash('md5').update('Hello, World!').digest('hex'));
    assert.equal(z.decryStrHexToString(z.encryStrHex('after', 'K'), 'K'), 'after');
});

test('no memory is a ZorvaneError, and the calls after it work', () => {
    const limit = 1 << 20;
    const { z, contains } = withMemory('baseline', (x) => ({ ...x, malloc: (n) => (n > limit ? 0 : x.malloc(n)) }));
    const text = marker(limit);
    for (const call of [() => z.encryStrHex(text, KEY), () => z.md5PrintString(Buffer.concat([text, text]))]) {
        assert.throws(call, (e) => e instanceof Error && e.name === 'ZorvaneError' && e.kind === 'out-of-memory' && e.message === 'Out of memory');
    }
    assert.equal(contains(text.subarray(0, 24)), false);
    assert.equal(contains(Buffer.from(KEY)), false);
    assert.equal(z.decryStrHexToString(z.encryStrHex('small', KEY), KEY), 'small');
});

// The core's batch calls, on the module itself, with the capacities that the
// package sizes them by: the rules of a whole call are judged before
// anything is written; a refused text has an empty result and its own
// status while the others are done.
test('the batch calls of the module', () => {
    const { raw } = withMemory('baseline');
    const heap = () => Buffer.from(raw.memory.buffer);
    const words = () => new Uint32Array(raw.memory.buffer);
    const region = (n) => raw.malloc(n);
    const k = region(1);
    heap()[k] = 0x4b; // 'K'
    const cipher = raw.zorvane_cipher_new(k, 1);
    const texts = region(64);
    const hexes = ['69DF83D4B603224C879727B45A639F90', 'zz', '', '8E6BE5CEAD8AD14A'];
    heap().write(hexes.join(''), texts, 'latin1');
    const offsets = region(4 * 5);
    let at = 0;
    [0, ...hexes.map((h) => (at += h.length))].forEach((o, i) => (words()[(offsets >> 2) + i] = o));
    const out = region(64);
    const outOffsets = region(4 * 5);
    const statuses = region(4 * 4);
    const sentinel = () => heap().fill(0xee, out, out + 64).fill(0xee, outOffsets, outOffsets + 20).fill(0xee, statuses, statuses + 16);
    const untouched = () => [[out, 64], [outOffsets, 20], [statuses, 16]].every(([p, n]) => heap().subarray(p, p + n).every((b) => b === 0xee));
    const decrypt = (capacity, offs = offsets, count = 4) => raw.zorvane_cipher_decrypt_hex_many(cipher, texts, offs, count, out, capacity, outOffsets, statuses);

    // 64 + 16 + 0 + 32 digits for texts of 32, 2, 0 and 16 bytes; 16 + 0 + 0 +
    // 8 bytes for as many hex digits; a sum past 32 bits is the largest size.
    assert.equal(raw.zorvane_wasm_encrypted_size_many(offsets, 4) >>> 0, 112);
    assert.equal(raw.zorvane_wasm_decrypted_bound_many(offsets, 4) >>> 0, 24);
    const wide = region(12);
    words().set([0, 0x7ffffff8, 0xfffffff0], wide >> 2);
    assert.equal(raw.zorvane_wasm_encrypted_size_many(wide, 2) >>> 0, 0xffffffff);
    assert.equal(raw.zorvane_wasm_decrypted_bound_many(wide, 2) >>> 0, 0x7ffffff0);

    sentinel();
    assert.equal(decrypt(24), 0);
    const w = words();
    assert.deepEqual([...w.subarray(statuses >> 2, (statuses >> 2) + 4)], [0, 1, 0, 0]);
    const ends = [...w.subarray(outOffsets >> 2, (outOffsets >> 2) + 5)];
    assert.deepEqual(ends, [0, 13, 13, 13, 16]);
    assert.equal(heap().toString('latin1', out, out + 16), 'Hello, World!a\nb');

    // Capacity below the size functions' sum (8 + 0 + 0 + 8 bytes = 24 for
    // these), decreasing offsets, a null pointer: refused, nothing written.
    for (const [status, call] of [
        [4, () => decrypt(23)],
        [6, () => {
            const bad = region(20);
            words().set([0, 32, 16, 16, 32], bad >> 2);
            return decrypt(64, bad);
        }],
        [6, () => raw.zorvane_cipher_decrypt_hex_many(cipher, texts, offsets, 4, out, 64, outOffsets, 0)],
        [6, () => raw.zorvane_cipher_encrypt_hex_many(0, texts, offsets, 4, out, 64, outOffsets, statuses)],
        [6, () => raw.zorvane_md5_hex_many(texts, 0, 1, out, 64)],
        [4, () => raw.zorvane_md5_hex_many(texts, offsets, 2, out, 63)],
    ]) {
        sentinel();
        assert.equal(call(), status);
        assert.ok(untouched(), `status ${status}: nothing written`);
    }
    raw.zorvane_cipher_free(cipher);
});

// V8's longest string is 2**29 - 24 characters: the hex of 268,435,448
// bytes is 8 characters longer. Node's entry knows the limit and refuses
// before it takes memory for the result; the portable codec, as in a
// browser, learns it from the engine.
test('a result longer than the longest string is out of memory', () => {
    const text = new Uint8Array(268435448).fill(0x41);
    const message = 'Out of memory: a result of 536870896 characters is longer than the longest string this engine makes';
    for (const z of [zorvane, instantiate('baseline')]) {
        assert.throws(() => z.encryStrHex(text, KEY), (e) => e.name === 'ZorvaneError' && e.kind === 'out-of-memory' && e.message === message);
        assert.throws(() => z.encryStrHexMany([text], KEY), (e) => e.name === 'ZorvaneError' && e.kind === 'out-of-memory' && e.message === message);
        assert.equal(z.encryStrHex('Hello, World!', 'K'), '69DF83D4B603224C879727B45A639F90');
    }
});
