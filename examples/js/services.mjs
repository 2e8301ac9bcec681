import { decryStrHex, decryStrHexToString, encryStrHex, md5PrintString, ZorvaneError } from 'zorvane';

console.log(encryStrHex('Hello, World!', 'K'));                             // 69DF83D4B603224C879727B45A639F90
console.log(decryStrHexToString('69df83d4b603224c879727b45a639f90', 'K'));  // Hello, World!
console.log(md5PrintString('Hello, World!'));                               // 65a8e27d8879283831b664bd8b7f0ad4

// Strings are Latin-1 unless told otherwise; bytes are taken as they are.
const hex = encryStrHex('Grüße, 世界', 'K', 'utf8');
console.log(decryStrHexToString(hex, 'K', 'utf8'));                         // Grüße, 世界
console.log(decryStrHex(hex, 'K').length);                                  // 15 (bytes of UTF-8)

try {
    decryStrHex('not hex', 'K');
} catch (error) {
    if (!(error instanceof ZorvaneError)) throw error;
    console.log(`${error.kind}: ${error.message}`);                        // not-hex: Error: not a Hex String
}
