// The package against the usual peers in one run: crypto-js (DES, ECB, zero
// padding) at 1 KiB, Node's own MD5 at 11 bytes, the native library at 1 MiB
// (the harness named by ZORVANE_NATIVE_BENCH; at 1 MiB each side measured
// twice, its better time kept), for reference Node's OpenSSL DES where the
// process has the legacy provider, and the batch calls against loops over
// the one-text calls. Each result is checked against the peer's before
// anything is timed. Prints one line per row; REPS samples (default 11) of
// CPU time, the median of each.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';

import CryptoJS from 'crypto-js';
import { decryStrHex, encryStrHex, md5PrintString, md5PrintStringMany, TextCipher } from 'zorvane';

const REPS = Number(process.env.REPS ?? 11);
const KEY = 'K';
const KEY_BLOCK = Buffer.from('K\0\0\0\0\0\0\0', 'latin1');

function text(n) {
    let s = '';
    for (let i = 0; i < n; i++) s += String.fromCharCode(97 + (i % 26));
    return s;
}

// CPU time of the process, in nanoseconds: on a shared machine the time it
// spends descheduled is not the code's (the engine's own threads, its
// compiler and collector, are counted, since they work for the calls).
function cpu() {
    const { user, system } = process.cpuUsage();
    return (user + system) * 1e3;
}

// Per-call medians of several jobs, their samples interleaved so that a slow
// moment of the machine falls on all of them.
function measure(jobs) {
    // Long enough for the engine to have compiled every function with its
    // optimising tier.
    for (const job of jobs) {
        const start = process.hrtime.bigint();
        while (Number(process.hrtime.bigint() - start) < 200e6) job();
    }
    const calls = jobs.map((job) => {
        let n = 1;
        for (;;) {
            const start = process.hrtime.bigint();
            for (let i = 0; i < n; i++) job();
            if (Number(process.hrtime.bigint() - start) > 20e6 || n >= 1 << 22) return n;
            n *= 2;
        }
    });
    const samples = jobs.map(() => []);
    for (let r = 0; r < REPS; r++) {
        jobs.forEach((job, j) => {
            const start = cpu();
            for (let i = 0; i < calls[j]; i++) job();
            samples[j].push((cpu() - start) / calls[j]);
        });
    }
    return samples.map((s) => s.sort((a, b) => a - b)[s.length >> 1]);
}

function same(what, got, want) {
    if (got !== want) throw new Error(`${what}: the package gives ${got.slice(0, 40)}…, the peer ${want.slice(0, 40)}…`);
}

const cryptoJsOptions = { mode: CryptoJS.mode.ECB, padding: CryptoJS.pad.ZeroPadding };
const cryptoJsKey = CryptoJS.enc.Latin1.parse(KEY_BLOCK.toString('latin1'));
const cryptoJsEncrypt = (t) => CryptoJS.DES.encrypt(CryptoJS.enc.Latin1.parse(t), cryptoJsKey, cryptoJsOptions).ciphertext.toString().toUpperCase();
const cryptoJsDecrypt = (hex) => CryptoJS.DES.decrypt({ ciphertext: CryptoJS.enc.Hex.parse(hex) }, cryptoJsKey, cryptoJsOptions);

let legacy = true;
try {
    crypto.createCipheriv('des-ecb', KEY_BLOCK, null);
} catch {
    legacy = false;
}
function opensslEncrypt(t) {
    const padded = Buffer.alloc(Math.ceil(t.length / 8) * 8);
    padded.write(t, 'latin1');
    const cipher = crypto.createCipheriv('des-ecb', KEY_BLOCK, null).setAutoPadding(false);
    return Buffer.concat([cipher.update(padded), cipher.final()]).toString('hex').toUpperCase();
}
function opensslDecrypt(hex) {
    const decipher = crypto.createDecipheriv('des-ecb', KEY_BLOCK, null).setAutoPadding(false);
    return Buffer.concat([decipher.update(Buffer.from(hex, 'hex')), decipher.final()]);
}

function native() {
    const harness = process.env.ZORVANE_NATIVE_BENCH;
    if (!harness) throw new Error('ZORVANE_NATIVE_BENCH must name the native harness (scripts/bench-wasm builds it)');
    return JSON.parse(execFileSync(harness, [String(REPS)], { encoding: 'utf8' }));
}

const rows = [];
// goal: the package's time over the peer's at most this
function row(name, peer, times, goal) {
    rows.push({ name, peer, zorvane: times[0], other: times[1], goal });
}

const before = native();

const k1 = text(1024);
const k1hex = encryStrHex(k1, KEY);
same('1 KiB encrypt', k1hex, cryptoJsEncrypt(k1));
same('1 KiB decrypt', Buffer.from(decryStrHex(k1hex, KEY)).toString('latin1'), cryptoJsDecrypt(k1hex).toString(CryptoJS.enc.Latin1));
row('encryStrHex 1 KiB', 'crypto-js', measure([() => encryStrHex(k1, KEY), () => cryptoJsEncrypt(k1)]), 1 / 20);
row('decryStrHex 1 KiB', 'crypto-js', measure([() => decryStrHex(k1hex, KEY), () => cryptoJsDecrypt(k1hex)]), 1 / 20);
if (legacy) {
    same('1 KiB OpenSSL', k1hex, opensslEncrypt(k1));
    row('encryStrHex 1 KiB', 'Node OpenSSL', measure([() => encryStrHex(k1, KEY), () => opensslEncrypt(k1)]));
    row('decryStrHex 1 KiB', 'Node OpenSSL', measure([() => decryStrHex(k1hex, KEY), () => opensslDecrypt(k1hex)]));
}

const b11 = 'Hello World';
same('11 B md5', md5PrintString(b11), crypto.createHash('md5').update(b11).digest('hex'));
row('md5PrintString 11 B', 'Node crypto', measure([() => md5PrintString(b11), () => crypto.createHash('md5').update(b11).digest('hex')]), 1);
same('11 B md5, crypto-js', md5PrintString(b11), CryptoJS.MD5(b11).toString());
row('md5PrintString 11 B', 'crypto-js', measure([() => md5PrintString(b11), () => CryptoJS.MD5(b11).toString()]));

// At 1 MiB the machine's moments matter more: the package and the native
// harness take turns twice, and each keeps its better median.
const m1 = text(1 << 20);
const m1hex = encryStrHex(m1, KEY);
const big = () => measure([() => encryStrHex(m1, KEY), () => decryStrHex(m1hex, KEY), () => md5PrintString(m1)]);
const first = big();
const after = native();
const second = big();
const [encrypt1m, decrypt1m, md51m] = first.map((t, i) => Math.min(t, second[i]));
if (legacy) {
    same('1 MiB OpenSSL', m1hex, opensslEncrypt(m1));
    row('encryStrHex 1 MiB', 'Node OpenSSL', [encrypt1m, ...measure([() => opensslEncrypt(m1)])]);
}
const best = (name) => Math.min(before[name], after[name]);
row('encryStrHex 1 MiB', 'native', [encrypt1m, best('encrypt 1 MiB')], 3);
row('decryStrHex 1 MiB', 'native', [decrypt1m, best('decrypt 1 MiB')], 3);
row('md5PrintString 1 MiB', 'native', [md51m, best('md5 1 MiB')], 3);
row('md5PrintString 11 B', 'native', [measure([() => md5PrintString(b11)])[0], best('md5 11 B')]);
row('encryStrHex 1 KiB', 'native', [measure([() => encryStrHex(k1, KEY)])[0], best('encrypt 1 KiB')]);

// A column of 100,000 short texts: the batch calls against a loop over the
// one-text calls (per column, not per call).
const cipher = new TextCipher(KEY);
const column = Array.from({ length: 100000 }, (_, i) => `user${i}@example.com`);
const columnHex = cipher.encryptHexMany(column);
same('batch encrypt', columnHex.join(), column.map((t) => cipher.encryptHex(t)).join());
same('batch md5', md5PrintStringMany(column).join(), column.map((t) => md5PrintString(t)).join());
row('encryptHexMany 100,000 x 20 B', 'encryptHex loop', measure([() => cipher.encryptHexMany(column), () => column.map((t) => cipher.encryptHex(t))]));
row('decryptHexToStringMany 100,000', 'decryptHexToString loop', measure([() => cipher.decryptHexToStringMany(columnHex), () => columnHex.map((h) => cipher.decryptHexToString(h))]));
row('md5PrintStringMany 100,000', 'md5PrintString loop', measure([() => md5PrintStringMany(column), () => column.map((t) => md5PrintString(t))]));
cipher.dispose();

function duration(ns) {
    if (ns >= 1e6) return `${(ns / 1e6).toFixed(2)} ms`;
    if (ns >= 1e4) return `${(ns / 1e3).toFixed(1)} us`;
    return `${ns.toFixed(0)} ns`;
}

function ratio(r) {
    return r <= 1 ? `${(1 / r).toFixed(1)}x faster` : `${r.toFixed(2)}x slower`;
}

console.log(`zorvane ${process.versions.node ? `in Node ${process.versions.node}` : ''}, ${REPS} samples, median per call${legacy ? '' : ' (no OpenSSL DES: run with --openssl-legacy-provider for those rows)'}`);
const header = ['row', 'peer', 'zorvane', 'peer time', 'zorvane is', 'goal', 'met'];
const lines = rows.map((r) => {
    const q = r.zorvane / r.other;
    const goal = r.goal === undefined ? '' : r.goal < 1 ? `>= ${(1 / r.goal).toFixed(0)}x faster` : r.goal === 1 ? 'no slower' : `<= ${r.goal}x slower`;
    return [r.name, r.peer, duration(r.zorvane), duration(r.other), ratio(q), goal, r.goal === undefined ? '' : q <= r.goal ? 'yes' : 'NO'];
});
const widths = header.map((h, i) => Math.max(h.length, ...lines.map((l) => l[i].length)));
for (const line of [header, ...lines]) console.log(line.map((cell, i) => cell.padEnd(widths[i])).join('  ').trimEnd());
if (rows.some((r) => r.goal !== undefined && r.zorvane / r.other > r.goal)) process.exitCode = 1;
