// The package in browsers and other engines with fetch: the module is
// fetched from beside this file. The two literal URLs let a bundler see
// both files and copy them with the bundle.
import { bind, engineHasSimd } from './api.js';

const hasSimd = engineHasSimd();
const url = hasSimd ? new URL('./zorvane-simd128.wasm', import.meta.url) : new URL('./zorvane-baseline.wasm', import.meta.url);

async function load() {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`zorvane: ${url} could not be loaded (HTTP ${response.status})`);
    // Compiling while the bytes arrive needs the server to say application/wasm.
    if (WebAssembly.instantiateStreaming && response.headers.get('Content-Type') === 'application/wasm') {
        return (await WebAssembly.instantiateStreaming(response)).instance;
    }
    return (await WebAssembly.instantiate(await response.arrayBuffer())).instance;
}

export const {
    md5PrintString, encryStrHex, decryStrHex, decryStrHexToString, hexCipherProblem,
    md5PrintStringMany, encryStrHexMany, decryStrHexMany, decryStrHexToStringMany,
    TextCipher, simd,
} = bind(await load(), hasSimd);
export { ZorvaneError } from './api.js';
