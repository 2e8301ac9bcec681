// Decrypt a column exported by a legacy system with one key, and set apart
// the rows that cannot be read instead of stopping at them.
import { TextCipher, ZorvaneError } from 'zorvane';

const rows = [
    { id: 1, note: '69DF83D4B603224C879727B45A639F90' },
    { id: 2, note: '69DF83D4B603224C87972 7B45A639F90' },
    { id: 3, note: 'd902ddb3acf8539d' },
];

const cipher = new TextCipher('K');  // the round keys, built once
const bad = [];
try {
    for (const row of rows) {
        try {
            console.log(row.id, JSON.stringify(cipher.decryptHexToString(row.note)));
        } catch (error) {
            if (!(error instanceof ZorvaneError)) throw error;
            bad.push(`${row.id}: ${error.message}`);
        }
    }
} finally {
    cipher.dispose();  // wipes the round keys
}
console.log(`${bad.length} bad row(s)`, bad);
