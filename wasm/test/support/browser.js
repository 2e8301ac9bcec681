// What the Chromium tests share: a static server on the loopback address for
// a folder (and the known-answer files under /data/), which logs every
// request, and Debian's Chromium under puppeteer-core.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

import puppeteer from 'puppeteer-core';

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.txt': 'text/plain; charset=utf-8',
};

// `root` defaults to the package folder.
export async function serve(root = fileURLToPath(new URL('../..', import.meta.url))) {
    root = normalize(root).replace(/\/$/, '');
    const data = process.env.ZORVANE_TEST_DATA;
    const requests = [];
    const server = createServer((request, response) => {
        requests.push(`${request.method} ${request.url}`);
        const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
        const [base, rest] = path.startsWith('/data/') ? [data, path.slice(6)] : [root, path.slice(1)];
        const file = normalize(join(base, rest));
        try {
            if (!file.startsWith(join(base, sep)) || !statSync(file).isFile()) throw new Error();
            response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
            response.end(readFileSync(file));
        } catch {
            response.writeHead(404).end();
        }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const origin = `http://127.0.0.1:${server.address().port}`;
    return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

function chromiumPath() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // not this name
        }
    }
    throw new Error('no chromium on PATH; set CHROMIUM to its path');
}

export async function launch() {
    const profile = mkdtempSync(join(tmpdir(), 'zorvane-chromium-'));
    const args = [
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
    ];
    // Chromium refuses to start as root with its sandbox; users are not root.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, userDataDir: profile, args });
    return {
        browser,
        async close() {
            await browser.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}

// A page whose console errors and uncaught exceptions are collected.
export async function openPage(browser, url) {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
    await page.goto(url, { waitUntil: 'load' });
    return { page, errors };
}
