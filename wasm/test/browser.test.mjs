// The Node suites in a real headless Chromium, through the package loaded by
// a plain <script type="module">.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { suites } from './support/cases.js';
import { launch, openPage, serve } from './support/browser.js';

let server;
let chromium;
let results;
let errors;

before(async () => {
    server = await serve();
    chromium = await launch();
    const opened = await openPage(chromium.browser, `${server.origin}/test/browser/cases.html`);
    errors = opened.errors;
    await opened.page.waitForFunction(() => window.results !== undefined, { timeout: 60000 });
    results = await opened.page.evaluate(() => window.results);
});

after(async () => {
    await chromium?.close();
    await server?.close();
});

test('the page ran without errors, on the SIMD module', () => {
    assert.deepEqual(errors, []);
    assert.equal(results.error, undefined);
    assert.equal(results.simd, true);
});

for (const variant of ['package', 'baseline']) {
    for (const suite of Object.keys(suites)) {
        test(`${variant}: ${suite}`, () => assert.deepEqual(results?.[variant]?.[suite], []));
    }
}
