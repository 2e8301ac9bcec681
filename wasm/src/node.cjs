// The package in Node, for require() and import alike (node.js re-exports
// this one, so that a program that does both has one module and one
// ZorvaneError): the module is read from the file beside this one and
// compiled at once, and long strings cross through Buffer, several times
// faster in Node than TextEncoder and TextDecoder.
'use strict';

const { Buffer, constants } = require('node:buffer');
const { readFileSync } = require('node:fs');
const { join } = require('node:path');

const { bind, engineHasSimd, ZorvaneError } = require('./api.cjs');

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
const bytes = readFileSync(join(__dirname, simd ? 'zorvane-simd128.wasm' : 'zorvane-baseline.wasm'));
const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes));

module.exports = { ...bind(instance, simd, bufferCodec), ZorvaneError };
