// 'wine dialtrove.exe oscquery' reached from Linux clients: the npm oscquery client reads the
// namespace, oscsend sets a value the Windows publisher sees, and a value set with the Windows
// tool reaches a WebSocket listener and a feedback target as OSC (Wine's sockets are this
// machine's).
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { test } from 'node:test';

import osc from 'osc';
import { OSCQueryDiscovery } from 'oscquery';
import WebSocket from 'ws';

import { channelName, eventually, Scene } from './harness.mjs';

const OSCSEND = process.env.OSCSEND || 'oscsend';

test('the Windows tool serves OSCQuery: the namespace, a set from oscsend, a change to a listener and to feedback', { timeout: 240000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_wine');
  const publisher = await scene.publish(channel, [
    { NAME: 'gain', TYPE: 'float', DEFAULT: 0.5, MIN: 0.0, MAX: 2.0 },
    { NAME: 'tint', TYPE: 'color', DEFAULT: [255, 128, 0, 255] },
  ]);
  // A feedback target: a UDP socket of this test.
  const feedback = dgram.createSocket('udp4');
  t.after(() => feedback.close());
  const fed = [];
  feedback.on('message', (data) => fed.push(osc.readPacket(new Uint8Array(data), { metadata: true })));
  await new Promise((resolve) => feedback.bind(0, '127.0.0.1', resolve));
  const server = await scene.oscquery([channel], ['--feedback', String(feedback.address().port)]);

  const service = await new OSCQueryDiscovery().queryNewService(server.address, server.port);
  const gain = service.resolvePath(`/${channel}/gain`);
  assert.ok(gain, 'the namespace has the channel\'s gain');
  const flat = Object.fromEntries(service.flat().map((method) => [method.full_path, method]));
  assert.deepEqual(flat[`/${channel}/gain`].arguments.map((arg) => [arg.type, arg.value, arg.range.max]), [['f', 0.5, 2]]);
  assert.equal(flat[`/${channel}/tint`].arguments[0].type, 'r');

  const send = scene.program(OSCSEND, ['127.0.0.1', String(server.oscPort), `/${channel}/tint`, 'iiii', '1', '2', '3', '4']);
  assert.equal(await send.exited, 0, send.stderr.join('\n'));
  await publisher.waitFor(/^tint = #01020304$/);

  const socket = new WebSocket(`ws://${server.host}/`);
  t.after(() => socket.terminate());
  const messages = [];
  socket.on('message', (data, binary) => {
    if (binary) messages.push(osc.readPacket(new Uint8Array(data), { metadata: true }));
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  socket.send(JSON.stringify({ COMMAND: 'LISTEN', DATA: `/${channel}/gain` }));
  // Sent after the LISTEN on the same connection: once it is set, the LISTEN has been read.
  socket.send(osc.writePacket({ address: `/${channel}/tint`, args: [{ type: 'r', value: { r: 9, g: 9, b: 9, a: 9 / 255 } }] },
    { metadata: true }));
  await publisher.waitFor(/^tint = #09090909$/);
  const set = await scene.run(['set', channel, 'gain=1.5']);
  assert.equal(set.code, 0, set.stderr);
  const message = await eventually(() => messages.find((entry) => entry.address === `/${channel}/gain`));
  assert.deepEqual(message.args, [{ type: 'f', value: 1.5 }]);
  // The same change over UDP to the feedback target, after the values it got when the channel came.
  const back = await eventually(() => fed.find((entry) => entry.address === `/${channel}/gain` && entry.args[0].value === 1.5));
  assert.deepEqual(back.args, [{ type: 'f', value: 1.5 }]);
  assert.ok(fed.some((entry) => entry.address === `/${channel}/tint`));

  // A command nested 20,000 deep, with no token needed: refused by the depth-bounded parse, and
  // the server (whose thread's stack is 1 MiB under Wine) goes on serving.
  const deep = new WebSocket(`ws://${server.host}/`);
  t.after(() => deep.terminate());
  await new Promise((resolve, reject) => {
    deep.once('open', resolve);
    deep.once('error', reject);
  });
  deep.send('['.repeat(20000));
  deep.send('{"COMMAND":' + '['.repeat(60000));
  await eventually(() => server.stderr.filter((line) => /text that is no command/.test(line)).length >= 2);
  const again = await scene.run(['set', channel, 'gain=0.75']);
  assert.equal(again.code, 0, again.stderr);
  await eventually(() => messages.some((entry) => entry.address === `/${channel}/gain` && entry.args[0].value === 0.75));
});

test('the Windows tool refuses --zeroconf with the reason', { timeout: 120000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const result = await scene.run(['oscquery', '--zeroconf']);
  assert.equal(result.code, 2);
  assert.match(result.stderr, /--zeroconf is offered by the Linux build only/);
});
