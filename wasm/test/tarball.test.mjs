// The tarball that `npm pack` makes, installed into a fresh project without
// the registry, and used from plain Node: the README's examples
// (ZORVANE_EXAMPLES) against their expected output, require() and import,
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
        'LICENSE', 'README.md', 'dist/api.cjs', 'dist/api.js', 'dist/browser.js', 'dist/index.d.cts', 'dist/index.d.ts', 'dist/node.cjs', 'dist/node.js',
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
    const examples = readdirSync(dir).filter((f) => /\.[cm]js$/.test(f));
    assert.ok(examples.some((f) => f.endsWith('.cjs')) && examples.some((f) => f.endsWith('.mjs')));
    for (const example of examples) {
        copyFileSync(join(dir, example), join(project, example));
        assert.equal(node([], example), readFileSync(join(dir, example.replace(/\.[cm]js$/, '.expected')), 'utf8'), example);
    }
});

test('require() gives the package at once, and import the same instance', () => {
    writeFileSync(join(project, 'app.cjs'), `const z = require('zorvane');
console.log(z.encryStrHex('Hello, World!', 'K'), typeof z.TextCipher.prototype[Symbol.dispose]);
import('zorvane').then((m) => console.log(m.ZorvaneError === z.ZorvaneError, m.TextCipher === z.TextCipher, m.simd === z.simd));
`);
    assert.equal(node([], 'app.cjs'), '69DF83D4B603224C879727B45A639F90 function\ntrue true true\n');
    // A CommonJS program that also loads the package through import(), as in a default project.
    writeFileSync(join(project, 'dynamic.cjs'), "import('zorvane').then((z) => console.log(z.encryStrHex('Hello, World!', 'K')));\n");
    assert.equal(node([], 'dynamic.cjs'), '69DF83D4B603224C879727B45A639F90\n');
    writeFileSync(join(project, 'app.mjs'), "import { encryStrHex } from 'zorvane';\nconsole.log(encryStrHex('Hello, World!', 'K'));\n");
    assert.equal(node([], 'app.mjs'), '69DF83D4B603224C879727B45A639F90\n');
});

test('the declarations type a program, and refuse a wrong one', () => {
    const tsc = join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
    const flags = ['--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022'];
    writeFileSync(join(project, 'good.mts'), `
import { decryStrHex, encryStrHex, md5PrintString, TextCipher, ZorvaneError, simd, type Encoding, type Options } from 'zorvane';
import { decryStrHexToStringMany, encryStrHexMany, hexCipherProblem, md5PrintStringMany } from 'zorvane';
const encoding: Encoding = 'utf8';
const hex: string = encryStrHex('text', new Uint8Array([75]), encoding);
const plain: Uint8Array = decryStrHex(hex, 'K', { strict: true });
const cipher = new TextCipher('K', { strict: true });
const again: string = cipher.decryptHexToString(cipher.encryptHex(plain));
const options: Options = { encoding: 'latin1', errors: 'null' };
const texts: (string | null)[] = decryStrHexToStringMany(new Set([hex, null]), 'K', options);
const column: (Uint8Array | null)[] = cipher.decryptHexMany(encryStrHexMany(['a', undefined], 'K'));
const problem: string | null = hexCipherProblem(hex);
cipher.dispose();
try { md5PrintStringMany([again, ...texts]); } catch (e) {
    if (e instanceof ZorvaneError) { const kind: 'not-hex' | 'not-whole-blocks' | 'last-char-null' | 'out-of-memory' = e.kind; console.log(kind, e.index, e.position, simd, column, problem); }
}
`);
    writeFileSync(join(project, 'good.cts'), `
import { encryStrHex, TextCipher, ZorvaneError } from 'zorvane';
const hex: string = encryStrHex('text', 'K');
const cipher = new TextCipher('K');
const kind: ZorvaneError['kind'] = 'not-hex';
console.log(hex, cipher.decryptHexToString(hex), kind);
`);
    writeFileSync(join(project, 'bad.mts'), `import { encryStrHex, decryStrHexMany } from 'zorvane';
encryStrHex('text', 'K', 'ascii');
const n: number = encryStrHex('text', 'K');
decryStrHexMany(['00'], 'K', { errors: 'none' });
`);
    for (const file of ['good.mts', 'good.cts']) {
        const good = spawnSync(process.execPath, [tsc, ...flags, file], { cwd: project, encoding: 'utf8' });
        assert.equal(good.stdout, '', file);
        assert.equal(good.status, 0, file);
    }
    const bad = spawnSync(process.execPath, [tsc, ...flags, 'bad.mts'], { cwd: project, encoding: 'utf8' });
    assert.notEqual(bad.status, 0);
    assert.match(bad.stdout, /bad\.mts\(2,.*'"ascii"'/);
    assert.match(bad.stdout, /bad\.mts\(3,.*not assignable to type 'number'/);
    assert.match(bad.stdout, /bad\.mts\(4,.*'"none"'/);
});

test("TypeScript's using disposes of a TextCipher at the end of its block", () => {
    const tsc = join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
    writeFileSync(join(project, 'using.mts'), `
import { TextCipher } from 'zorvane';
let kept: TextCipher;
{
    using cipher = new TextCipher('K');
    kept = cipher;
    console.log(cipher.encryptHex('Hello, World!'));
}
try { kept.encryptHex('x'); } catch (e) { console.log((e as Error).message); }
`);
    const compiled = spawnSync(process.execPath, [tsc, '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022', 'using.mts'], { cwd: project, encoding: 'utf8' });
    assert.equal(compiled.stdout, '');
    assert.equal(compiled.status, 0);
    assert.equal(node([], 'using.mjs'), '69DF83D4B603224C879727B45A639F90\nthis TextCipher has been disposed of\n');
});
