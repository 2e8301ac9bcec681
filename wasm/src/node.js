// The package in Node: the module is read from the file beside this one.
import { readFile } from 'node:fs/promises';

import { bind, engineHasSimd } from './api.js';

const simd = engineHasSimd();
const file = simd ? new URL('./zorvane-simd128.wasm', import.meta.url) : new URL('./zorvane-baseline.wasm', import.meta.url);
const { instance } = await WebAssembly.instantiate(await readFile(file));

export const { md5PrintString, encryStrHex, decryStrHex, decryStrHexToString, TextCipher } = bind(instance, simd);
export { simd };
export { ZorvaneError } from './api.js';
