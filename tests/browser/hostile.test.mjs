// 'dialtrove serve' against a hostile local client, natively and (with DIALTROVE_WINE) the Windows
// build under Wine: documents that nest without end, NUL bytes in names and texts, look-alike
// media types, names that would break a header, and more connections than the server keeps.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { channelName, EVERY_KIND, request, Scene, TOOL, ToolProcess } from './harness.mjs';

const LIMIT = { timeout: 240000 };
const WINE = Boolean(process.env.DIALTROVE_WINE);
const SANITIZED = Boolean(process.env.DIALTROVE_SANITIZED);

function post(server, target, body, headers = {}) {
  return request(server, {
    method: 'POST', path: target, body,
    headers: { Host: server.host, Origin: `http://${server.host}`, 'Content-Type': 'application/json', ...headers },
  });
}

test('deep nesting, NUL bytes and look-alike media types are refused with 400 or 415; serve keeps serving', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('hostile');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.serve([channel]);
  const api = `/${server.token}/api/channels/${channel}`;
  const saved = await scene.run(['preset', 'save', channel, 'a']);
  assert.equal(saved.code, 0, saved.stderr);

  const deep = '['.repeat(100000);
  const cases = [
    { why: 'deep values', target: `${api}/values`, body: `{"values":${deep}`, status: 400,
      error: /^the body's arrays and objects nest deeper than 64 levels$/ },
    { why: 'deep and closed', target: `${api}/values`,
      body: `{"values":{"gain":${'['.repeat(100000)}${']'.repeat(100000)}}}`, status: 400, error: /nest deeper than 64/ },
    { why: 'deep upload', target: `${api}/load`, body: deep, status: 400, error: /nest deeper than 64/ },
    { why: 'deep reset', target: `${api}/reset`, body: `{"names":${deep}`, status: 400, error: /nest deeper than 64/ },
    { why: 'NUL in a preset name', target: `${api}/presets`, body: JSON.stringify({ name: 'a\u0000/../../x' }),
      status: 400, error: /cannot name a file/ },
    { why: 'NUL in a preset path', target: `${api}/presets/warm.json%00zz/load`, body: '{}', status: 400, error: /NUL/ },
    { why: 'NUL in a preset to delete', target: `${api}/presets/a%00/delete`, body: '{}', status: 400, error: /NUL/ },
    { why: 'NUL in a channel name', target: `${api}%00x/values`, body: '{}', status: 400, error: /NUL/ },
    { why: 'NUL in a text', target: `${api}/values`, body: JSON.stringify({ values: { label: 'a\u0000b' } }),
      status: 400, error: /text for control 'label' holds a NUL byte/ },
    { why: 'NUL in a control name', target: `${api}/values`, body: JSON.stringify({ values: { 'gain\u0000x': 1 } }),
      status: 400, error: /holds a NUL byte/ },
    { why: 'NUL in a name to reset', target: `${api}/reset`, body: JSON.stringify({ names: ['gain\u0000'] }),
      status: 400, error: /holds a NUL byte/ },
    { why: 'NUL in an uploaded text', target: `${api}/load`,
      body: JSON.stringify([{ name: 'label', kind: 'text', value: 'a\u0000b' }]), status: 400, error: /holds a NUL byte/ },
    { why: 'a media type that begins as JSON', target: `${api}/values`, body: JSON.stringify({ values: { gain: 1 } }),
      headers: { 'Content-Type': 'application/jsonx' }, status: 415, error: /must be JSON/ },
    { why: 'another JSON-like type', target: `${api}/values`, body: JSON.stringify({ values: { gain: 1 } }),
      headers: { 'Content-Type': 'application/json-patch+json' }, status: 415, error: /must be JSON/ },
  ];
  for (const c of cases) {
    const response = await post(server, c.target, c.body, c.headers);
    assert.equal(response.status, c.status, `${c.why}: ${response.text}`);
    assert.match(JSON.parse(response.text).error, c.error, c.why);
  }
  // The preset 'a' is still there, and on Linux no file without ".json" was written beside it.
  const listed = await scene.run(['preset', 'list', channel]);
  assert.equal(listed.stdout, 'a');
  if (!WINE) {
    assert.deepEqual(readdirSync(path.join(scene.folder, 'data', 'Vantrell', 'Dialtrove', 'presets', channel)), ['a.json']);
  }
  assert.deepEqual(publisher.stdout, []);

  // JSON in any case of letters and with parameters is JSON.
  for (const type of ['Application/JSON', 'application/json; charset=utf-8']) {
    const response = await post(server, `${api}/values`, JSON.stringify({ values: { gain: 1.5 } }), { 'Content-Type': type });
    assert.equal(response.status, 200, `${type}: ${response.text}`);
  }
  await publisher.waitFor(/^gain = 1\.5$/);
  const state = await request(server, { path: api, headers: { Host: server.host } });
  assert.equal(state.status, 200);
});

test('the save file of a channel whose name a header would not hold is named safely', LIMIT, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  // Windows refuses a double quote in the names of the channel's objects.
  const channel = WINE ? `br cd;x=%41'${process.pid}` : `br cd"q";x=%41'${process.pid}`;
  await scene.publish(channel, [{ NAME: 'gain', TYPE: 'float', DEFAULT: 0.5 }]);
  const server = await scene.serve([channel]);
  const saved = await request(server, {
    path: `/${server.token}/api/channels/${encodeURIComponent(channel)}/save`, headers: { Host: server.host },
  });
  assert.equal(saved.status, 200, saved.text);
  const file = `${channel}.json`;
  const encoded = [...Buffer.from(file, 'utf8')].map((byte) => {
    const c = String.fromCharCode(byte);
    return /[A-Za-z0-9!#$&+\-.^_`|~]/.test(c) ? c : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }).join('');
  assert.equal(saved.headers['content-disposition'],
    `attachment; filename="${file.replace(/["\\%]/g, '_')}"; filename*=UTF-8''${encoded}`);
  assert.equal(decodeURIComponent(encoded), file);
  assert.equal(JSON.parse(saved.text).INPUTS[0].NAME, 'gain');
});

// Opens count connections that send nothing; resolves once each is connected or was closed.
function idleConnections(server, count, opening = null) {
  const url = new URL(server.url);
  const sockets = [];
  const settled = [];
  for (let i = 0; i < count; ++i) {
    const socket = net.connect({ host: url.hostname, port: Number(url.port) });
    socket.on('error', () => {});
    socket.on('data', () => {});
    sockets.push(socket);
    settled.push(new Promise((resolve) => {
      socket.once('connect', () => {
        if (opening) socket.write(opening);
        resolve();
      });
      socket.once('close', resolve);
    }));
  }
  return Promise.all(settled).then(() => sockets);
}

function closeAll(sockets) {
  for (const socket of sockets) socket.destroy();
}

test('a thousand idle connections or event streams do not keep the page or a plain GET out', LIMIT, async (t) => {
  const scene = new Scene();
  const held = [];
  t.after(async () => {
    closeAll(held);
    await scene.cleanup();
  });
  const channel = channelName('crowd');
  const publisher = await scene.publish(channel, [{ NAME: 'gain', TYPE: 'float', DEFAULT: 0.5, MIN: 0, MAX: 2 }]);
  const server = await scene.serve([channel]);

  // Idle connections from a process that never sends a request, more than the server keeps.
  held.push(...await idleConnections(server, 1000));
  const page = await scene.page(server.url);
  const gain = page.locator(`[data-channel="${channel}"] [data-control="gain"] input.tp-txtv_i`);
  await gain.waitFor();
  await gain.fill('1.25');
  await gain.press('Enter');
  await publisher.waitFor(/^gain = 1\.25$/);
  const plain = await request(server, { path: `/${server.token}/api/channels/${channel}`, headers: { Host: server.host } });
  assert.equal(plain.status, 200);
  assert.deepEqual(page.errors, []);
  await page.context().close();
  closeAll(held.splice(0));

  // Event streams, from a client that has the token, far more than the server streams to.
  const opening = `GET /${server.token}/api/events HTTP/1.1\r\nHost: ${server.host}\r\n\r\n`;
  held.push(...await idleConnections(server, 1000, opening));
  const listed = await request(server, { path: `/${server.token}/api/channels`, headers: { Host: server.host } });
  assert.equal(listed.status, 200);
  assert.equal(JSON.parse(listed.text).channels[0].name, channel);
});

// With fewer descriptors than connections it would keep, serve runs out of them first: a waiting
// connection then gives its own back, and a request still gets in (Linux: prlimit caps them). The
// bound is below the 30 seconds after which idle connections close by themselves, which would
// let a request in without any of this. Not under the sanitizers, whose own checks need
// descriptors, nor under Wine, which has no prlimit of its own.
test('out of descriptors, serve drops a waiting connection for a new one instead of spinning',
  { timeout: 20000, skip: WINE || SANITIZED }, async (t) => {
  const scene = new Scene();
  const held = [];
  let server = null;
  t.after(async () => {
    closeAll(held);
    if (server) await server.stop();
    await scene.cleanup();
  });
  const channel = channelName('fds');
  await scene.publish(channel, [{ NAME: 'gain', TYPE: 'float', DEFAULT: 0.5 }]);
  const env = { ...process.env, XDG_DATA_HOME: path.join(scene.folder, 'data') };
  server = new ToolProcess(spawn('prlimit', ['--nofile=64:64', TOOL, 'serve', channel], { stdio: ['ignore', 'pipe', 'pipe'], env }));
  const line = await server.waitFor(/^http:\/\/\S+\/$/);
  server.url = line;
  server.host = new URL(line).host;
  server.token = new URL(line).pathname.split('/')[1];
  held.push(...await idleConnections(server, 200));
  for (let i = 0; i < 3; ++i) {
    const state = await request(server, { path: `/${server.token}/api/channels/${channel}`, headers: { Host: server.host } });
    assert.equal(state.status, 200);
  }
});
