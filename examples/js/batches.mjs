// A column at once: one call for many values, with the bad ones found.
import { decryStrHexToStringMany, hexCipherProblem, TextCipher, ZorvaneError } from 'zorvane';

const column = ['69DF83D4B603224C879727B45A639F90', null, '69DF83D4B603224C87', 'not hex', '8E6BE5CEAD8AD14A'];

// Any iterable in, an array out; null gives null, and so does a bad value with errors: 'null'.
console.log(decryStrHexToStringMany(column, 'K', { errors: 'null' }));
// [ 'Hello, World!', null, 'Hello, W', null, 'a\nb' ]

// strict refuses what the format forgives: here the cut-off value.
const cipher = new TextCipher('K', { strict: true });
try {
    cipher.decryptHexToStringMany(column);
} catch (error) {
    if (!(error instanceof ZorvaneError)) throw error;
    console.log(`item ${error.index}: ${error.kind}: ${error.message}`);
    // item 2: not-whole-blocks: 2 hex digits after the last whole block
} finally {
    cipher.dispose();  // or `using cipher = ...` where the language has it
}

// Which values are not well formed, and why; no key needed.
for (const hex of column) {
    const problem = hex === null ? null : hexCipherProblem(hex);
    if (problem !== null) console.log(`${JSON.stringify(hex)}: ${problem}`);
}
// "69DF83D4B603224C87": 2 hex digits after the last whole block
// "not hex": byte 1 is 'n', not a hex digit
