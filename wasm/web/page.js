// The page: one value at a time through the package, in this browser only.
import { decryStrHexToString, encryStrHex, md5PrintString, ZorvaneError } from '../dist/browser.js';

const $ = (id) => document.getElementById(id);
const input = $('input');
const key = $('key');
const output = $('output');
const status = $('status');

function show(result, note) {
    output.value = result;
    status.textContent = note;
    status.className = 'status';
}

function fail(error) {
    output.value = '';
    // The library's message as it stands, or what the browser said about the characters.
    status.textContent = error instanceof ZorvaneError ? error.message : error instanceof TypeError ? error.message : String(error);
    status.className = 'status error';
}

function run(action) {
    try {
        action($('encoding').value);
    } catch (error) {
        fail(error);
    }
}

$('decrypt').addEventListener('click', () =>
    run((encoding) => {
        // Pasted hex often carries spaces or line breaks at its ends.
        const text = decryStrHexToString(input.value.trim(), key.value, encoding);
        show(text, `${text.length} characters`);
    }),
);
$('encrypt').addEventListener('click', () =>
    run((encoding) => {
        const hex = encryStrHex(input.value, key.value, encoding);
        show(hex, `${hex.length} hex digits`);
    }),
);
$('digest').addEventListener('click', () => run((encoding) => show(md5PrintString(input.value, encoding), 'MD5, 32 hex digits')));
$('show-key').addEventListener('change', (event) => {
    key.type = event.target.checked ? 'text' : 'password';
});

for (const button of ['decrypt', 'encrypt', 'digest']) $(button).disabled = false;
show('', 'Ready.');
