// Reader for the known-answer files of tests/data (format in its README),
// for Node and for the browser page alike: the file's text in, the cases out,
// each an object by lower-case field name with `line` and, under a [table],
// `table`. Every case must have exactly the fields asked for.
export function parseVectors(text, name, fields) {
    const cases = [];
    let table;
    let kase = null;
    const close = () => {
        if (kase === null) return;
        const have = Object.keys(kase).filter((k) => k !== 'line' && k !== 'table').sort();
        if (have.join() !== [...fields].sort().join()) throw new Error(`${name}:${kase.line}: fields ${have}, expected ${fields}`);
        cases.push(kase);
        kase = null;
    };
    text.split(/\r?\n/).forEach((raw, i) => {
        const line = raw.trim();
        if (line.startsWith('#')) return;
        if (line === '' || (line.startsWith('[') && line.endsWith(']'))) {
            close();
            if (line !== '') table = line.slice(1, -1).trim();
            return;
        }
        const eq = line.indexOf('=');
        const field = eq > 0 ? line.slice(0, eq).trim().toLowerCase() : '';
        if (field === '') throw new Error(`${name}:${i + 1}: not a Name = value line`);
        if (kase === null) kase = table === undefined ? { line: i + 1 } : { line: i + 1, table };
        if (field in kase) throw new Error(`${name}:${i + 1}: second ${field} in one case`);
        kase[field] = line.slice(eq + 1).trim();
    });
    close();
    if (cases.length === 0) throw new Error(`${name}: no cases`);
    return cases;
}

export function fromHex(hex) {
    const bytes = new Uint8Array(hex.length / 2);
    for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
    return bytes;
}

export function toHex(bytes) {
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
}

// Each byte as the character of the same number: the Latin-1 string of the bytes.
export function latin1(bytes) {
    return Array.from(bytes, (b) => String.fromCharCode(b)).join('');
}

export const DATA_FILES = {
    md5: ['md5.txt', ['message', 'digest']],
    kat: ['des_kat.txt', ['key', 'plain', 'cipher']],
    text: ['text_cases.txt', ['text', 'key', 'cipher']],
    zero: ['zero_byte_cases.txt', ['text', 'key', 'cipher']],
};
