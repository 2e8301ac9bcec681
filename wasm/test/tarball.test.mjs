// The tarball that `npm pack` makes, installed into a fresh project without
// the registry, and used from plain Node: the README's examples
// (ZORVANE_EXAMPLES) against their expected output, an import from CommonJS,
// and the declarations under the TypeScript compiler.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

const packageDir = fileURLToPath(new URL('..', import.meta.url));
const npm = process.env.ZORVANE_NPM ?? 'npm';
let work;
let project;
let packed;

before(() => {
    work = mkdtempSync(join(tmpdir(), 'zorvane-tarball-'));
    [packed] = JSON.parse(execFileSync(npm, ['pack', '--json', '--pack-destination', work], { cwd: packageDir, encoding: 'utf8' }));
    project = join(work, 'app');
    execFileSync('mkdir', [project]);
    writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true }));
    execFileSync(npm, ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', join(work, packed.filename)], { cwd: project });
});

after(() => rmSync(work, { recursive: true, force: true }));

test('the tarball holds the package and nothing of its tests', () => {
    assert.equal(packed.filename, `zorvane-${process.env.ZORVANE_VERSION}.tgz`);
    const files = packed.files.map((f) => f.path).sort();
    assert.deepEqual(files, [
        'LICENSE', 'README.md', 'dist/api.js', 'dist/browser.js', 'dist/index.d.ts', 'dist/node.js',
        'dist/zorvane-baseline.wasm', 'dist/zorvane-simd128.wasm', 'package.json', 'web/index.html', 'web/page.css', 'web/page.js',
    ]);
});

function node(args, file) {
    const run = spawnSync(process.execPath, [...args, file], { cwd: project, encoding: 'utf8' });
    assert.equal(run.stderr, '', file);
    assert.equal(run.status, 0, file);
    return run.stdout;
}

test('the README examples print what they should', () => {
    const dir = process.env.ZORVANE_EXAMPLES;
    const examples = readdirSync(dir).filter((f) => f.endsWith('.mjs'));
    assert.ok(examples.length > 0);
    for (const example of examples) {
        copyFileSync(join(dir, example), join(project, example));
        assert.equal(node([], example), readFileSync(join(dir, example.replace(/\.mjs$/, '.expected')), 'utf8'), example);
    }
});

test('CommonJS imports it (the package is an ES module with top-level await)', () => {
    writeFileSync(join(project, 'app.cjs'), "import('zorvane').then((z) => console.log(z.encryStrHex('Hello, World!', 'K')));\n");
    assert.equal(node([], 'app.cjs'), '69DF83D4B603224C879727B45A639F90\n');
});

test('the declarations type a program, and refuse a wrong one', () => {
    const tsc = join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
    const flags = ['--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022'];
    writeFileSync(join(project, 'good.mts'), `
import { decryStrHex, encryStrHex, md5PrintString, TextCipher, ZorvaneError, simd, type Encoding } from 'zorvane';
const encoding: Encoding = 'utf8';
const hex: string = encryStrHex('text', new Uint8Array([75]), encoding);
const plain: Uint8Array = decryStrHex(hex, 'K');
const cipher = new TextCipher('K');
const again: string = cipher.decryptHexToString(cipher.encryptHex(plain));
cipher.dispose();
try { md5PrintString(again); } catch (e) { if (e instanceof ZorvaneError) { const kind: 'not-hex' | 'not-whole-blocks' | 'last-char-null' | 'out-of-memory' = e.kind; console.log(kind, e.position, simd); } }
`);
    writeFileSync(join(project, 'bad.mts'), "import { encryStrHex } from 'zorvane';\nencryStrHex('text', 'K', 'ascii');\nconst n: number = encryStrHex('text', 'K');\n");
    const good = spawnSync(process.execPath, [tsc, ...flags, 'good.mts'], { cwd: project, encoding: 'utf8' });
    assert.equal(good.stdout, '');
    assert.equal(good.status, 0);
    const bad = spawnSync(process.execPath, [tsc, ...flags, 'bad.mts'], { cwd: project, encoding: 'utf8' });
    assert.notEqual(bad.status, 0);
    assert.match(bad.stdout, /bad\.mts\(2,.*'"ascii"'/);
    assert.match(bad.stdout, /bad\.mts\(3,.*not assignable to type 'number'/);
});
