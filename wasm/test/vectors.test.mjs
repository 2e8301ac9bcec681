// The known-answer files and the package's rules, through both modules.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { suites } from './support/cases.js';
import { dataFiles, variants } from './support/node.js';

const files = dataFiles();

for (const [name, api] of variants) {
    describe(name, () => {
        for (const [suite, run] of Object.entries(suites)) {
            test(suite, () => assert.deepEqual(run(api, files), []));
        }
    });
}

test('Node picks the SIMD module', async () => {
    const zorvane = await import('zorvane');
    assert.equal(zorvane.simd, true);
});
