// From CommonJS: require() gives the package at once, the module compiled
// while it loads.
const { decryStrHexToString, encryStrHex } = require('zorvane');

console.log(encryStrHex('Hello, World!', 'K'));                             // 69DF83D4B603224C879727B45A639F90
console.log(decryStrHexToString('69df83d4b603224c879727b45a639f90', 'K'));  // Hello, World!
