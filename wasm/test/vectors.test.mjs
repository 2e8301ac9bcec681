// The known-answer files and the package's rules, through both modules.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import vm from 'node:vm';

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

test('a Uint8Array of another realm and a Buffer are bytes; a typed array of another kind is not', async () => {
    const zorvane = await import('zorvane');
    const foreign = vm.runInNewContext('new Uint8Array([72, 101, 108, 108, 111])');
    assert.equal(foreign instanceof Uint8Array, false);
    assert.equal(zorvane.md5PrintString(foreign), zorvane.md5PrintString('Hello'));
    assert.equal(zorvane.encryStrHexMany([foreign], 'K')[0], zorvane.encryStrHex('Hello', 'K'));
    assert.equal(zorvane.md5PrintString(Buffer.from('Hello')), zorvane.md5PrintString('Hello'));
    assert.throws(() => zorvane.md5PrintString(vm.runInNewContext('new Int8Array(5)')), TypeError);
});
