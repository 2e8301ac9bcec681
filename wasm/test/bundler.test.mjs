// The packed tarball in an application that a bundler (Vite, as it comes)
// builds, loaded in Chromium: the bundle must carry the modules and find them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { launch, openPage, serve } from './support/browser.js';

const packageDir = fileURLToPath(new URL('..', import.meta.url));
const npm = process.env.ZORVANE_NPM ?? 'npm';
let work;
let app;

before(() => {
    work = mkdtempSync(join(tmpdir(), 'zorvane-bundler-'));
    const [packed] = JSON.parse(execFileSync(npm, ['pack', '--json', '--pack-destination', work], { cwd: packageDir, encoding: 'utf8' }));
    app = join(work, 'app');
    mkdirSync(join(app, 'src'), { recursive: true });
    writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true, type: 'module' }));
    writeFileSync(join(app, 'index.html'), '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,"><title>app</title><pre id="out"></pre><script type="module" src="/src/main.js"></script>\n');
    writeFileSync(join(app, 'src', 'main.js'), `import { decryStrHexToString, encryStrHex, simd } from 'zorvane';
const hex = encryStrHex('Hello, World!', 'K');
document.getElementById('out').textContent = [hex, decryStrHexToString(hex, 'K'), simd].join(' ');
`);
    execFileSync(npm, ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', join(work, packed.filename)], { cwd: app });
    // Vite from the package's development dependencies, the application's own imports from its node_modules.
    execFileSync(process.execPath, [join(packageDir, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--logLevel', 'error'], { cwd: app });
});

after(() => rmSync(work, { recursive: true, force: true }));

test('the bundle carries both modules', () => {
    const assets = readdirSync(join(app, 'dist', 'assets'));
    assert.equal(assets.filter((f) => /^zorvane-(simd128|baseline)-.*\.wasm$/.test(f)).length, 2, String(assets));
});

test('the bundled application runs in Chromium', async () => {
    const server = await serve(join(app, 'dist'));
    const chromium = await launch();
    try {
        const { page, errors } = await openPage(chromium.browser, `${server.origin}/index.html`);
        await page.waitForFunction(() => document.getElementById('out').textContent !== '', { timeout: 30000 });
        assert.equal(await page.$eval('#out', (e) => e.textContent), '69DF83D4B603224C879727B45A639F90 Hello, World! true');
        assert.deepEqual(errors, []);
        assert.ok(server.requests.some((r) => /^GET \/assets\/zorvane-simd128-.*\.wasm$/.test(r)), String(server.requests));
    } finally {
        await chromium.close();
        await server.close();
    }
});
