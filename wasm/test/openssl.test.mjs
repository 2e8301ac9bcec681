// Random texts and keys against OpenSSL's DES and MD5 (Node's crypto; single
// DES needs --openssl-legacy-provider). Lengths cluster where the code
// changes paths: the table code, one padded bitsliced pass, whole passes,
// the end of the scratch block. Run again with ZORVANE_SEED to repeat one.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { test } from 'node:test';

import { variants } from './support/node.js';

const seed = Number(process.env.ZORVANE_SEED ?? Date.now() % 1e9);
console.log(`ZORVANE_SEED=${seed}`);

// xorshift32: reproducible from the seed.
let state = seed >>> 0 || 1;
function random(n) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) % n;
}
function bytes(n) {
    const b = new Uint8Array(n);
    for (let i = 0; i < n; i++) b[i] = random(256);
    return b;
}

const EDGES = [0, 1, 7, 8, 9, 8 * 35, 8 * 36, 8 * 128 - 1, 8 * 128, 8 * 128 + 1, 8 * 164, 8 * 256 + 5, 20 * 1024, 64 * 1024, 70 * 1024];
function length() {
    if (random(3) === 0) return EDGES[random(EDGES.length)] + random(3);
    return random(random(2) ? 300 : 12000);
}

function keyBlock(key) {
    const block = Buffer.alloc(8);
    Buffer.from(key.subarray(0, 8)).copy(block);
    return block;
}

function opensslEncrypt(text, key) {
    const padded = Buffer.alloc(Math.ceil(text.length / 8) * 8);
    Buffer.from(text).copy(padded);
    const cipher = crypto.createCipheriv('des-ecb', keyBlock(key), null).setAutoPadding(false);
    return Buffer.concat([cipher.update(padded), cipher.final()]);
}

function opensslDecrypt(cipherBytes, key) {
    const blocks = cipherBytes.subarray(0, cipherBytes.length - (cipherBytes.length % 8));
    const decipher = crypto.createDecipheriv('des-ecb', keyBlock(key), null).setAutoPadding(false);
    const plain = Buffer.concat([decipher.update(blocks), decipher.final()]);
    let end = plain.length;
    while (end > 0 && plain[end - 1] === 0) end--;
    return new Uint8Array(plain.subarray(0, end));
}

for (const [name, z] of variants) {
    test(`${name}: encryption and decryption agree with OpenSSL`, () => {
        for (let round = 0; round < 150; round++) {
            const text = bytes(length());
            if (text.length > 0 && text[text.length - 1] === 0) text[text.length - 1] = 1;
            const key = bytes(random(13));
            const hex = z.encryStrHex(text, key);
            const want = opensslEncrypt(text, key);
            assert.equal(hex, want.toString('hex').toUpperCase(), `text of ${text.length} bytes, key ${Buffer.from(key).toString('hex')}`);
            assert.deepEqual(z.decryStrHex(hex, key), new Uint8Array(text));
            // Foreign cipher text: any bytes, a partial block, trailing zeros.
            const foreign = bytes(length());
            assert.deepEqual(z.decryStrHex(Buffer.from(foreign).toString('hex'), key), opensslDecrypt(foreign, key), `foreign cipher text of ${foreign.length} bytes`);
        }
    });

    test(`${name}: digests agree with OpenSSL`, () => {
        for (let round = 0; round < 150; round++) {
            const text = bytes(length());
            assert.equal(z.md5PrintString(text), crypto.createHash('md5').update(text).digest('hex'), `text of ${text.length} bytes`);
        }
    });
}
