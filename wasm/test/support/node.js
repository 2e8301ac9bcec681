// What the Node tests share: the known-answer files (from ZORVANE_TEST_DATA,
// which CTest sets to tests/data) and the package's two builds, the one the
// package picks here and the baseline one bound by hand with the portable
// codec, so that both modules and both codecs run every case.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import * as zorvane from 'zorvane';

import { bind, ZorvaneError } from '../../dist/api.js';
import { DATA_FILES, parseVectors } from './vectors.js';

export function dataFiles() {
    const dir = process.env.ZORVANE_TEST_DATA;
    if (!dir) throw new Error('ZORVANE_TEST_DATA must name the folder of the known-answer files');
    const files = {};
    for (const [key, [name, fields]] of Object.entries(DATA_FILES)) {
        files[key] = parseVectors(readFileSync(join(dir, name), 'ascii'), name, fields);
    }
    return files;
}

export function moduleBytes(variant) {
    return readFileSync(new URL(`../../dist/zorvane-${variant}.wasm`, import.meta.url));
}

export function instantiate(variant, exports = (x) => x) {
    const instance = new WebAssembly.Instance(new WebAssembly.Module(moduleBytes(variant)));
    return { ...bind({ exports: exports(instance.exports) }, variant === 'simd128'), ZorvaneError };
}

export const variants = [
    ['the package as imported', zorvane],
    ['the baseline module, portable codec', instantiate('baseline')],
];
