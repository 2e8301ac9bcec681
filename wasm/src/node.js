// The package in Node: the module is read from the file beside this one,
// and long strings cross through Buffer, several times faster in Node than
// TextEncoder and TextDecoder.
import { Buffer, constants } from 'node:buffer';
import { readFile } from 'node:fs/promises';

import { bind, engineHasSimd } from './api.js';

const NOT_LATIN1 = /[^\0-\xff]/;

const bufferCodec = {
    maxString: constants.MAX_STRING_LENGTH,
    over(memory) {
        const buffer = Buffer.from(memory);
        return {
            putLatin1(text, p) {
                // write() would keep the low byte of a wider character.
                const bad = text.search(NOT_LATIN1);
                if (bad < 0) buffer.write(text, p, 'latin1');
                return bad;
            },
            ascii: (p, n) => buffer.toString('latin1', p, p + n),
            latin1: (p, n) => buffer.toString('latin1', p, p + n),
        };
    },
};

const simd = engineHasSimd();
const file = simd ? new URL('./zorvane-simd128.wasm', import.meta.url) : new URL('./zorvane-baseline.wasm', import.meta.url);
const { instance } = await WebAssembly.instantiate(await readFile(file));

export const {
    md5PrintString, encryStrHex, decryStrHex, decryStrHexToString, hexCipherProblem,
    md5PrintStringMany, encryStrHexMany, decryStrHexMany, decryStrHexToStringMany, TextCipher,
} = bind(instance, simd, bufferCodec);
export { simd };
export { ZorvaneError } from './api.js';
