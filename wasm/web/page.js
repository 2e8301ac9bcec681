// The page: one value at a time through the package, in this browser only.
import { decryStrHex, encryStrHex, md5PrintString, ZorvaneError } from '../dist/browser.js';

const $ = (id) => document.getElementById(id);
const input = $('input');
const key = $('key');
const output = $('output');
const status = $('status');

function show(result, note, warning = false) {
    output.value = result;
    status.textContent = note;
    status.className = warning ? 'status warning' : 'status';
}

const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
// One character a byte: TextDecoder's 'latin1' is windows-1252.
const latin1 = (bytes) => Array.from(bytes, (b) => String.fromCharCode(b)).join('');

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
        const bytes = decryStrHex(input.value.trim(), key.value, encoding);
        if (encoding === 'latin1') {
            const text = latin1(bytes);
            show(text, `${text.length} characters`);
            return;
        }
        let text;
        try {
            text = utf8.decode(bytes);
        } catch {
            // A wrong key gives such bytes; so does a text that was stored as Latin-1.
            show(latin1(bytes), 'The decrypted bytes are not valid UTF-8, so they are shown as Latin-1: is the key right, or was the text stored as Latin-1?', true);
            return;
        }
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
