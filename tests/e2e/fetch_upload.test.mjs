// Node.js fetch with FormData against corvane-serve: what undici sends is what Corvane files,
// with a Content-Length and as a streamed (chunked) body.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, test } from 'node:test';

import { sha256, startServe } from './serve.mjs';

const fields = [
  ['title', 'Grüße aus Köln — 日本 ✓'],
  ['tag', 'one'],
  ['tag', 'two'],
];
const files = [
  { name: 'bytes', filename: 'all-bytes.bin', type: 'application/octet-stream',
    data: Buffer.from(Array.from({ length: 256 }, (_, i) => i)) },
  { name: 'doc', filename: 'naïve résumé.txt', type: 'text/plain',
    data: Buffer.from('line one\nline two ✓\n') },
  { name: 'nothing', filename: 'empty.dat', type: 'application/x-empty', data: Buffer.alloc(0) },
  { name: 'big', filename: 'random.bin', type: 'application/octet-stream',
    data: randomBytes(2 * 1024 * 1024) },
];

function formData() {
  const form = new FormData();
  for (const [name, value] of fields) form.append(name, value);
  for (const f of files) form.append(f.name, new Blob([f.data], { type: f.type }), f.filename);
  return form;
}

function assertListsWhatWasSent(report) {
  assert.equal(report.error, null);
  assert.equal(report.status, -4);
  assert.deepEqual(report.fields.map((f) => [f.name, f.value]), fields);
  assert.deepEqual(
    report.files.map((f) => [f.name, f.filename, f.mimetype, f.size, f.sha256]),
    files.map((f) => [f.name, f.filename, f.type, f.data.length, sha256(f.data)]));
}

let server;
before(async () => { server = await startServe(); });
after(async () => { assert.equal(await server.stop(), 0); });

test('FormData posted with fetch arrives byte for byte', async () => {
  const response = await fetch(`${server.url}/api/upload`, { method: 'POST', body: formData() });
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('content-type'), 'application/json');
  assertListsWhatWasSent(await response.json());
});

test('the same form streamed without a length (chunked) files the same', async () => {
  const encoded = new Response(formData());
  const response = await fetch(`${server.url}/api/upload`, {
    method: 'POST',
    body: encoded.body,
    duplex: 'half',
    headers: { 'content-type': encoded.headers.get('content-type') },
  });
  assert.equal(response.status, 200);
  assertListsWhatWasSent(await response.json());
  assert.match(server.log(), /POST \/api\/upload 200 received=\d{7}/);
});
