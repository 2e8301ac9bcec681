// The page of web/ in headless Chromium, filled in as a person would; a
// screenshot goes to ZORVANE_SCREENSHOT when it is set.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { encryStrHex } from 'zorvane';

import { launch, openPage, serve } from './support/browser.js';

let server;
let chromium;
let page;
let errors;
let initialEncoding;

before(async () => {
    server = await serve();
    chromium = await launch();
    ({ page, errors } = await openPage(chromium.browser, `${server.origin}/web/index.html`));
    await page.waitForFunction(() => !document.getElementById('decrypt').disabled);
    initialEncoding = await page.$eval('#encoding', (element) => element.value);
});

after(async () => {
    await chromium?.close();
    await server?.close();
});

async function fill({ input, key, encoding = 'latin1' }) {
    await page.$eval('#input', (element, value) => (element.value = value), input);
    await page.$eval('#key', (element) => (element.value = ''));
    await page.type('#key', key);
    await page.select('#encoding', encoding);
}

async function press(button) {
    await page.click(`#${button}`);
    return page.evaluate(() => ({
        output: document.getElementById('output').value,
        status: document.getElementById('status').textContent,
        error: document.getElementById('status').classList.contains('error'),
    }));
}

test('characters are UTF-8 unless told otherwise', () => assert.equal(initialEncoding, 'utf8'));

test('plain bytes that are not UTF-8 are shown as Latin-1, with a warning', async () => {
    await fill({ input: encryStrHex(new Uint8Array([0xff, 0x41]), 'K'), key: 'K', encoding: 'utf8' });
    const shown = await press('decrypt');
    assert.equal(shown.output, '\u00ffA');
    assert.equal(shown.error, false);
    assert.match(shown.status, /not valid UTF-8, so they are shown as Latin-1/);
    assert.equal(await page.$eval('#status', (element) => element.classList.contains('warning')), true);
    await fill({ input: encryStrHex('Grüße', 'K', 'utf8'), key: 'K', encoding: 'utf8' });
    assert.deepEqual(await press('decrypt'), { output: 'Grüße', status: '5 characters', error: false });
    assert.equal(await page.$eval('#status', (element) => element.classList.contains('warning')), false);
});

test('hex and a key give the text, whatever the case of the digits', async () => {
    for (const input of ['69DF83D4B603224C879727B45A639F90', '  69df83d4b603224c879727b45a639f90\n']) {
        await fill({ input, key: 'K' });
        assert.deepEqual(await press('decrypt'), { output: 'Hello, World!', status: '13 characters', error: false });
    }
});

test('text and a key give the hex, and the text gives its digest', async () => {
    await fill({ input: 'Hello, World!', key: 'K' });
    assert.equal((await press('encrypt')).output, '69DF83D4B603224C879727B45A639F90');
    assert.equal((await press('digest')).output, '65a8e27d8879283831b664bd8b7f0ad4');
});

test('UTF-8 both ways', async () => {
    await fill({ input: 'Grüße, 世界', key: 'schlüssel', encoding: 'utf8' });
    const { output: hex } = await press('encrypt');
    await fill({ input: hex, key: 'schlüssel', encoding: 'utf8' });
    assert.equal((await press('decrypt')).output, 'Grüße, 世界');
});

test('failures show the message and no result', async () => {
    await fill({ input: '69DF83D4B603224C879727B45A639F9Z', key: 'K' });
    assert.deepEqual(await press('decrypt'), { output: '', status: 'Error: not a Hex String', error: true });
    await fill({ input: '世界', key: 'K' });
    const latin1 = await press('encrypt');
    assert.equal(latin1.error, true);
    assert.match(latin1.status, /not Latin-1/);
});

test('the page loads only its own files and sends nothing', async () => {
    const own = ['/web/index.html', '/web/page.css', '/web/page.js', '/dist/browser.js', '/dist/api.js', '/dist/zorvane-simd128.wasm'];
    assert.deepEqual([...new Set(server.requests)].sort(), own.map((path) => `GET ${path}`).sort());
    assert.deepEqual(errors, []);
    const notice = await page.$eval('#notice', (element) => element.textContent);
    assert.match(notice, /never sent anywhere/);
});

test('screenshot', { skip: !process.env.ZORVANE_SCREENSHOT }, async () => {
    await fill({ input: '69DF83D4B603224C879727B45A639F90', key: 'K' });
    await press('decrypt');
    await page.setViewport({ width: 900, height: 900 });
    await page.screenshot({ path: process.env.ZORVANE_SCREENSHOT, fullPage: true });
});
