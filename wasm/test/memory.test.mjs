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

// V8's longest string is 2**29 - 24 characters: the hex of 268,435,448
// bytes is 8 characters longer. Node's entry knows the limit and refuses
// before it takes memory for the result; the portable codec, as in a
// browser, learns it from the engine.
test('a result longer than the longest string is out of memory', () => {
    const text = new Uint8Array(268435448).fill(0x41);
    const message = 'Out of memory: a result of 536870896 characters is longer than the longest string this engine makes';
    for (const z of [zorvane, instantiate('baseline')]) {
        assert.throws(() => z.encryStrHex(text, KEY), (e) => e.name === 'ZorvaneError' && e.kind === 'out-of-memory' && e.message === message);
        assert.equal(z.encryStrHex('Hello, World!', 'K'), '69DF83D4B603224C879727B45A639F90');
    }
});
