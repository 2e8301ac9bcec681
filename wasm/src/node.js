// The package in Node as an ES module: the CommonJS entry's exports, the
// same functions and the same module's memory.
import zorvane from './node.cjs';

export const {
    md5PrintString, encryStrHex, decryStrHex, decryStrHexToString, hexCipherProblem,
    md5PrintStringMany, encryStrHexMany, decryStrHexMany, decryStrHexToStringMany,
    TextCipher, ZorvaneError, simd,
} = zorvane;
