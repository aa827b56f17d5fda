// 'dialtrove oscquery' against clients we did not write: the npm oscquery package's client, the
// npm osc codec over the npm ws WebSocket, liblo's oscsend and oscdump, and Pure Data. The
// oscquery package's server is never started: it always advertises over multicast.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import net from 'node:net';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import osc from 'osc';
import { OSCQueryDiscovery } from 'oscquery';
import WebSocket from 'ws';

import { channelName, eventually, EVERY_KIND, request, Scene, ToolProcess } from './harness.mjs';

const EXAMPLE = process.env.DIALTROVE_EXAMPLE_CONTROLS;
const OSCSEND = process.env.OSCSEND || 'oscsend';
const OSCDUMP = process.env.OSCDUMP || 'oscdump';
const PD = process.env.PD || 'pd';
// Debian's Python with python3-liblo, a controller that listens where it sends from.
const LIBLO_PYTHON = process.env.DIALTROVE_LIBLO_PYTHON;

function exampleInputs() {
  return JSON.parse(readFileSync(EXAMPLE, 'utf8')).INPUTS;
}

async function getJson(scene, channel) {
  const result = await scene.run(['get', channel, '--json']);
  assert.equal(result.code, 0, result.stderr);
  return Object.fromEntries(JSON.parse(result.stdout).map((entry) => [entry.name, entry.value]));
}

// A WebSocket client that keeps what the server sent: binary OSC messages decoded by the osc
// package (with their type tags), and the text commands (PATH_ADDED, ...).
async function connect(server, options = {}) {
  const socket = new WebSocket(`ws://${server.host}/`, options);
  const client = { socket, messages: [], commands: [] };
  socket.on('message', (data, binary) => {
    if (binary) client.messages.push(osc.readPacket(new Uint8Array(data), { metadata: true }));
    else client.commands.push(JSON.parse(data.toString()));
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  client.listen = (address) => socket.send(JSON.stringify({ COMMAND: 'LISTEN', DATA: address }));
  client.ignore = (address) => socket.send(JSON.stringify({ COMMAND: 'IGNORE', DATA: address }));
  client.send = (address, args) => socket.send(osc.writePacket({ address, args }, { metadata: true }));
  client.close = () => socket.terminate();
  return client;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sends in_text as it is (a request no HTTP client would make) and resolves with the status
// line the server answers.
function rawRequest(server, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, server.address, () => socket.write(text));
    let answer = '';
    socket.on('data', (data) => {
      answer += data.toString('latin1');
      if (answer.includes('\r\n')) {
        socket.destroy();
        resolve(answer.split('\r\n')[0]);
      }
    });
    socket.on('error', reject);
  });
}

function freeUdpPort() {
  const socket = dgram.createSocket('udp4');
  return new Promise((resolve) => socket.bind(0, '127.0.0.1', () => {
    const { port } = socket.address();
    socket.close(() => resolve(port));
  }));
}

// oscdump on a free port; it ends at once when another program took the port in between, and is
// started again on another.
async function startDump(scene) {
  for (;;) {
    const port = await freeUdpPort();
    const dump = scene.program(OSCDUMP, ['-L', String(port)]);
    const ended = await Promise.race([dump.exited.then(() => true), sleep(300).then(() => false)]);
    if (!ended) return { dump, port };
  }
}

// The server reads a client's messages in order: once a value that the client sent after its
// commands has reached the publisher, the commands have been read.
async function commandsRead(client, publisher, channel, speed) {
  const from = publisher.stdout.length;
  client.send(`/${channel}/speed`, [{ type: 'f', value: speed }]);
  await publisher.waitFor(new RegExp(`^speed = ${speed}$`), 'stdout', from);
}

function sendUdp(port, packet) {
  const socket = dgram.createSocket('udp4');
  return new Promise((resolve, reject) => {
    socket.send(packet, port, '127.0.0.1', (error) => {
      socket.close();
      if (error) reject(error);
      else resolve();
    });
  });
}

test('the oscquery client reads every control of the example file with its type, range and access', async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_ns');
  await scene.publish(channel, exampleInputs());
  const server = await scene.oscquery([channel]);

  const service = await new OSCQueryDiscovery().queryNewService(server.address, server.port);
  assert.equal(service.hostInfo.oscTransport, 'UDP');
  assert.equal(service.hostInfo.oscPort, server.oscPort);
  assert.equal(service.hostInfo.oscIp, '127.0.0.1');
  const methods = Object.fromEntries(service.flat().map((method) => [method.full_path, method]));
  const expected = {
    enabled: { types: ['T'], access: 3, value: [true] },
    jump: { types: ['I'], access: 2 },
    gain: { types: ['f'], access: 3, value: [0.5], range: [{ min: 0, max: 2 }] },
    label: { types: ['s'], access: 3, value: ['hello'] },
    count: { types: ['i'], access: 3, value: [3], range: [{ min: 0, max: 10 }] },
    offset: { types: ['f', 'f'], access: 3, value: [0.25, -1], range: [{ min: -1, max: 1 }, { min: -1, max: 1 }] },
    position: { types: ['f', 'f', 'f'], access: 3, value: [0, 1.5, -2] },
    rotation: { types: ['f', 'f', 'f', 'f'], access: 3, value: [0, 0, 0, 1] },
    tint: { types: ['r'], access: 3, value: ['#FF8000FF'] },
    fog: { types: ['f', 'f', 'f', 'f'], access: 3, value: [0.5, 0.5, 0.5, 1], range: Array(4).fill({ min: 0, max: 1 }) },
  };
  assert.deepEqual(Object.keys(methods).sort(), Object.keys(expected).map((name) => `/${channel}/${name}`).sort());
  for (const [name, want] of Object.entries(expected)) {
    const method = methods[`/${channel}/${name}`];
    const args = method.arguments ?? [];
    assert.deepEqual(args.map((arg) => arg.type), want.types, name);
    assert.equal(method.access, want.access, name);
    if (want.value) assert.deepEqual(args.map((arg) => arg.value), want.value, name);
    if (want.range) {
      assert.deepEqual(args.map((arg) => ({ min: arg.range.min, max: arg.range.max })), want.range, name);
      assert.ok(args.every((arg) => arg.clipmode === 'both'), name);
    } else {
      assert.ok(args.every((arg) => arg.range === undefined), name);
    }
  }

  // One attribute, the proposal's answers for what a node lacks or no server knows, and 404.
  const base = `http://${server.host}`;
  assert.deepEqual(await (await fetch(`${base}/${channel}/gain?VALUE`)).json(), { VALUE: [0.5] });
  assert.equal((await fetch(`${base}/${channel}/jump?VALUE`)).status, 204);
  assert.equal((await fetch(`${base}/${channel}/gain?NO_SUCH_THING`)).status, 400);
  assert.equal((await fetch(`${base}/${channel}/nothing`)).status, 404);
  assert.equal((await fetch(`${base}/elsewhere`)).status, 404);
});

test('metadata of the description file shows: DESCRIPTION, UNIT, named options and read-only access', async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_meta');
  const publisher = await scene.publish(channel, [
    { NAME: 'quality', TYPE: 'int', DEFAULT: 1, MIN: 0, MAX: 3, LABEL: 'Render quality',
      DESCRIPTION: 'How much detail the renderer draws', OPTIONS: 'low=0, medium=1, high=2, ultra=3' },
    { NAME: 'speed', TYPE: 'vec2f', DEFAULT: [0, 0], LABEL: 'Speed', UNIT: 'm/s' },
    { NAME: 'fps', TYPE: 'float', DEFAULT: 0, READONLY: true },
  ]);
  const server = await scene.oscquery([channel]);
  const service = await new OSCQueryDiscovery().queryNewService(server.address, server.port);
  const methods = Object.fromEntries(service.flat().map((method) => [method.full_path.split('/').pop(), method]));
  assert.equal(methods.quality.description, 'How much detail the renderer draws');
  assert.deepEqual(methods.quality.arguments[0].range, { min: 0, max: 3, vals: [0, 1, 2, 3] });
  assert.equal(methods.speed.description, 'Speed');
  const node = await (await fetch(`http://${server.host}/${channel}/speed`)).json();
  assert.deepEqual(node.UNIT, ['m/s', 'm/s']);
  assert.equal(methods.fps.access, 1);

  // A read-only control is not set over OSC; the others of the same packet are.
  await sendUdp(server.oscPort, Buffer.from(osc.writePacket({ timeTag: osc.timeTag(0), packets: [
    { address: `/${channel}/fps`, args: [{ type: 'f', value: 60 }] },
    { address: `/${channel}/quality`, args: [{ type: 'i', value: 2 }] },
  ] }, { metadata: true })));
  await publisher.waitFor(/^quality = 2$/);
  assert.ok(server.stderr.some((line) => /fps: .*read-only/.test(line)), server.stderr.join('\n'));
  assert.equal((await getJson(scene, channel)).fps, 0);
});

test('osc over ws: listened values arrive as binary OSC whoever sets them, and binary OSC sets values', async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_ws');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.oscquery([channel]);
  const client = await connect(server);
  t.after(() => client.close());
  for (const name of ['gain', 'tint', 'enabled', 'label', 'offset', 'fire', 'count']) client.listen(`/${channel}/${name}`);
  client.ignore(`/${channel}/count`);
  await commandsRead(client, publisher, channel, 2);

  const set = await scene.run(['set', channel, 'gain=1.25', 'tint=#102030', 'enabled=false', 'label=abc',
    'offset=0.5,0.75', 'fire=true', 'count=9']);
  assert.equal(set.code, 0, set.stderr);
  await eventually(() => client.messages.length >= 6);
  const got = Object.fromEntries(client.messages.map((message) => [message.address, message.args]));
  assert.deepEqual(got[`/${channel}/gain`], [{ type: 'f', value: 1.25 }]);
  // The osc package gives a colour's alpha from 0 to 1.
  assert.deepEqual(got[`/${channel}/tint`], [{ type: 'r', value: { r: 16, g: 32, b: 48, a: 1 } }]);
  assert.deepEqual(got[`/${channel}/enabled`], [{ type: 'F', value: false }]);
  assert.deepEqual(got[`/${channel}/label`], [{ type: 's', value: 'abc' }]);
  assert.deepEqual(got[`/${channel}/offset`], [{ type: 'f', value: 0.5 }, { type: 'f', value: 0.75 }]);
  assert.deepEqual(got[`/${channel}/fire`], [{ type: 'I', value: 1 }]);  // an impulse
  assert.equal(got[`/${channel}/count`], undefined, 'an ignored path sends nothing');
  assert.equal(client.messages.length, 6);

  // From the client: OSC in binary WebSocket messages, a bundle applied in order.
  client.send(`/${channel}/count`, [{ type: 'i', value: 7 }]);
  await publisher.waitFor(/^count = 7$/);
  client.socket.send(osc.writePacket({
    timeTag: osc.timeTag(0),
    packets: [
      { address: `/${channel}/speed`, args: [{ type: 'f', value: 3 }] },
      { address: `/${channel}/speed`, args: [{ type: 'f', value: 4.5 }] },
      { address: `/${channel}/pos`, args: [{ type: 'f', value: 1 }, { type: 'f', value: 2 }, { type: 'f', value: 30 }] },
    ],
  }, { metadata: true }));
  await publisher.waitFor(/^pos = 1,2,10$/);  // clamped into its range
  // A change made over OSC reaches the listeners too, as it was set.
  client.listen(`/${channel}/pos`);
  client.send(`/${channel}/pos`, [{ type: 'f', value: 3 }, { type: 'f', value: 2 }, { type: 'f', value: -30 }]);
  const pos = await eventually(() => client.messages.find((message) => message.address === `/${channel}/pos`));
  assert.deepEqual(pos.args.map((arg) => arg.value), [3, 2, -10]);
  const values = await getJson(scene, channel);
  assert.equal(values.speed, 4.5);
  assert.equal(values.count, 7);
});

test('the namespace follows publishers: PATH_ADDED, PATH_REMOVED, and every live channel when none is named', async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_path');
  const server = await scene.oscquery([]);
  const client = await connect(server);
  t.after(() => client.close());
  const base = `http://${server.host}`;
  assert.equal((await fetch(`${base}/${channel}`)).status, 404);

  const publisher = await scene.publish(channel, [{ NAME: 'gain', TYPE: 'float', DEFAULT: 0.5 }]);
  const added = await eventually(() => client.commands.find((command) => command.COMMAND === 'PATH_ADDED' &&
    command.DATA.FULL_PATH === `/${channel}`));
  assert.equal(added.DATA.CONTENTS.gain.TYPE, 'f');
  assert.deepEqual((await (await fetch(`${base}/${channel}/gain`)).json()).VALUE, [0.5]);

  await publisher.stop();
  await eventually(() => client.commands.find((command) => command.COMMAND === 'PATH_REMOVED' &&
    command.DATA === `/${channel}`));
  assert.equal((await fetch(`${base}/${channel}`)).status, 404);
});

// A publisher that publishes other descriptions while it holds the channel: the Python
// bindings' Publisher.publish, on the library of this build (not in a sanitized build, whose
// library no plain interpreter can load).
const PYTHON = process.env.DIALTROVE_PYTHON;

function pythonPublisher(scene, script, channel) {
  const child = spawn(PYTHON, ['-c', script, channel], { stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, PYTHONPATH: process.env.DIALTROVE_PYTHON_PATH } });
  const publisher = new ToolProcess(child);
  scene.processes.push(publisher);
  return { child, publisher };
}
test('PATH_CHANGED when the publisher publishes other descriptions', { skip: !PYTHON && 'no Python publisher in this build' }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_changed');
  const server = await scene.oscquery([channel]);
  const client = await connect(server);
  t.after(() => client.close());
  const script = [
    'import sys, dialtrove',
    'p = dialtrove.Publisher(sys.argv[1], [dialtrove.Control("gain", "float", 0.5)])',
    'print("published", flush=True)',
    'sys.stdin.readline()',
    'p.publish([dialtrove.Control("gain", "float", 0.5), dialtrove.Control("extra", "int", 3, 0, 9)])',
    'print("again", flush=True)',
    'sys.stdin.readline()',
  ].join('\n');
  const { child, publisher } = pythonPublisher(scene, script, channel);
  await publisher.waitFor(/^published$/);
  await eventually(() => client.commands.find((command) => command.COMMAND === 'PATH_ADDED' &&
    command.DATA.FULL_PATH === `/${channel}`));
  child.stdin.write('\n');
  const changed = await eventually(() => client.commands.find((command) => command.COMMAND === 'PATH_CHANGED' &&
    command.DATA.FULL_PATH === `/${channel}`));
  assert.deepEqual(Object.keys(changed.DATA.CONTENTS), ['gain', 'extra']);
  assert.deepEqual(changed.DATA.CONTENTS.extra.RANGE, [{ MIN: 0, MAX: 9 }]);
  assert.ok(!client.commands.some((command) => command.COMMAND === 'PATH_REMOVED'));
  // What came, on its own and before the channel's new node.
  const came = client.commands.findIndex((command) => command.COMMAND === 'PATH_ADDED' &&
    command.DATA.FULL_PATH === `/${channel}/extra`);
  assert.ok(came >= 0 && came < client.commands.indexOf(changed), JSON.stringify(client.commands));
  assert.equal(client.commands[came].DATA.TYPE, 'i');
  child.stdin.end();
});

test('values the program reports show and reach listeners; a control it marks read-only is not set', { skip: !PYTHON && 'no Python publisher in this build' }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_rep');
  const server = await scene.oscquery([channel]);
  const client = await connect(server);
  t.after(() => client.close());
  client.listen(`/${channel}/fps`);
  client.listen(`/${channel}/gain`);
  // The reports and the mark through the bindings' publisher.
  const script = [
    'import sys, dialtrove',
    'p = dialtrove.Publisher(sys.argv[1], [dialtrove.Control("gain", "float", 0.5, min=0.0, max=2.0),',
    '                                      dialtrove.Control("fps", "float", 0.0)])',
    'p.set_read_only("fps")',
    'print("published", flush=True)',
    'for line in sys.stdin:',
    '    name, value = line.split()',
    '    p.report({name: float(value)})',
    '    print("reported " + name, flush=True)',
  ].join('\n');
  const { child, publisher } = pythonPublisher(scene, script, channel);
  await publisher.waitFor(/^published$/);
  const base = `http://${server.host}/${channel}`;
  await eventually(async () => (await fetch(`${base}/fps`)).status === 200);
  assert.equal((await (await fetch(`${base}/fps?ACCESS`)).json()).ACCESS, 1);
  assert.equal((await (await fetch(`${base}/gain?ACCESS`)).json()).ACCESS, 3);

  child.stdin.write('fps 59.5\n');
  await publisher.waitFor(/^reported fps$/);
  // When the channel came, its listened values went out as they were (0); then the reported one.
  const fps = await eventually(() => client.messages.find((message) => message.address === `/${channel}/fps` &&
    message.args[0].value !== 0));
  assert.deepEqual(fps.args, [{ type: 'f', value: 59.5 }]);
  assert.deepEqual((await (await fetch(`${base}/fps?VALUE`)).json()).VALUE, [59.5]);

  // OSC cannot set the read-only control; the reported value of a settable one is what shows.
  await sendUdp(server.oscPort, Buffer.from(osc.writePacket({ address: `/${channel}/fps`, args: [{ type: 'f', value: 1 }] },
    { metadata: true })));
  await server.waitFor(/\/fps: .*read-only/, 'stderr');
  child.stdin.write('gain 1.25\n');
  const gain = await eventually(() => client.messages.find((message) => message.address === `/${channel}/gain` &&
    message.args[0].value !== 0.5));
  assert.deepEqual(gain.args, [{ type: 'f', value: 1.25 }]);
  assert.deepEqual((await (await fetch(`${base}/fps?VALUE`)).json()).VALUE, [59.5]);
  child.stdin.end();
});

test('oscdump reads what the server sends, and oscsend sets every kind', async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_lo');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.oscquery([channel]);

  // What listeners get, passed on to oscdump over UDP: every kind but color, whose 'r' liblo
  // does not read (docs/oscquery.md). The event fires here for the first time, so the server
  // sees it turn true.
  const { dump, port: dumpPort } = await startDump(scene);
  const client = await connect(server);
  t.after(() => client.close());
  const names = ['enabled', 'gain', 'label', 'count', 'offset', 'pos', 'quat', 'fog', 'fire'];
  for (const name of names) client.listen(`/${channel}/${name}`);
  await commandsRead(client, publisher, channel, 7);
  const set = await scene.run(['set', channel, 'enabled=false', 'gain=0.25', 'label=dumped', 'count=2',
    'offset=0.125,0.25', 'pos=4,5,6', 'quat=1,0,0,0', 'fog=1,1,1,1', 'fire=true']);
  assert.equal(set.code, 0, set.stderr);
  await eventually(() => client.messages.length >= names.length);
  for (const message of client.messages) await sendUdp(dumpPort, osc.writePacket(message, { metadata: true }));
  const printed = await eventually(() => {
    const lines = dump.stdout.filter((line) => line.includes(` /${channel}/`));
    return lines.length >= names.length ? lines : null;
  });
  // Each line: the time tag, the address, the type tags, the values.
  const byName = Object.fromEntries(printed.map((line) => [line.split(' ')[1].split('/').pop(), line]));
  assert.match(byName.enabled, / F #F$/);
  assert.match(byName.gain, / f 0\.250*$/);
  assert.match(byName.label, / s "dumped"$/);
  assert.match(byName.count, / i 2$/);
  assert.match(byName.offset, / ff 0\.1250* 0\.250*$/);
  assert.match(byName.pos, / fff 4\.0* 5\.0* 6\.0*$/);
  assert.match(byName.fire, /\/fire I Infinitum$/);
  assert.ok(!dump.stderr.some((line) => /error|invalid/i.test(line)), dump.stderr.join('\n'));

  const sends = [
    ['enabled', 'T'],
    ['gain', 'f', '1.5'],
    ['label', 's', 'from liblo'],
    ['count', 'i', '8'],
    ['offset', 'ff', '0.5', '-0.5'],
    ['pos', 'fff', '1', '2', '3'],
    ['quat', 'ffff', '0.1', '0.2', '0.3', '0.4'],
    ['tint', 'iiii', '1', '2', '3', '4'],
    ['fog', 'ffff', '0.5', '0.25', '0.125', '1'],
    ['speed', 'f', '9'],
    ['fire'],
  ];
  for (const [name, ...rest] of sends) {
    const run = scene.program(OSCSEND, ['127.0.0.1', String(server.oscPort), `/${channel}/${name}`, ...rest]);
    assert.equal(await run.exited, 0, run.stderr.join('\n'));
  }
  // The last message fires the event: the publisher prints the fire, and the trigger it took
  // reads back as not fired.
  await publisher.waitFor(/^fire fired$/);
  const expected = {
    enabled: true, fire: false, gain: 1.5, label: 'from liblo', count: 8, offset: [0.5, -0.5], pos: [1, 2, 3],
    quat: [0.1, 0.2, 0.3, 0.4], tint: [1, 2, 3, 4], fog: [0.5, 0.25, 0.125, 1], speed: 9,
  };
  await eventually(async () => isDeepStrictEqual(await getJson(scene, channel), expected));
});

test('Pure Data, headless, sets controls with its own OSC', { timeout: 60000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_pd');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.oscquery([channel]);
  // Floats, as Pd sends them by default, for a float, an int and the four bytes of a colour;
  // 'oscformat -f i' for a real int.
  const patch = path.join(scene.folder, 'send.pd');
  writeFileSync(patch, [
    '#N canvas 0 0 600 400 12;',
    '#X obj 10 10 loadbang;',
    '#X obj 10 40 t b b b b b;',
    `#X msg 10 80 connect 127.0.0.1 ${server.oscPort};`,
    '#X obj 10 300 netsend -u -b;',
    '#X msg 120 80 0.625;',
    `#X obj 120 110 oscformat ${channel} gain;`,
    '#X msg 220 80 4;',
    `#X obj 220 110 oscformat -f i ${channel} count;`,
    '#X msg 320 80 10 20 30 40;',
    `#X obj 320 110 oscformat ${channel} tint;`,
    '#X obj 120 200 list prepend send;',
    '#X obj 120 230 list trim;',
    '#X obj 420 80 delay 300;',
    '#X msg 420 110 \\; pd quit;',
    '#X connect 0 0 1 0;',
    '#X connect 1 4 2 0;',
    '#X connect 2 0 3 0;',
    '#X connect 1 3 4 0;',
    '#X connect 4 0 5 0;',
    '#X connect 5 0 10 0;',
    '#X connect 1 2 6 0;',
    '#X connect 6 0 7 0;',
    '#X connect 7 0 10 0;',
    '#X connect 1 1 8 0;',
    '#X connect 8 0 9 0;',
    '#X connect 9 0 10 0;',
    '#X connect 10 0 11 0;',
    '#X connect 11 0 3 0;',
    '#X connect 1 0 12 0;',
    '#X connect 12 0 13 0;',
    '',
  ].join('\n'));
  const pd = scene.program(PD, ['-nogui', '-nosound', '-nomidi', '-stderr', '-open', patch]);
  assert.equal(await pd.exited, 0, pd.stderr.join('\n'));
  await publisher.waitFor(/^tint = #0A141E28$/);
  const values = await getJson(scene, channel);
  assert.equal(values.gain, 0.625);
  assert.equal(values.count, 4);
});

test('refused: a foreign Host, a foreign Origin, malformed and oversized input; others still served', { timeout: 120000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_bad');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.oscquery([channel]);

  assert.equal((await request(server, { headers: { Host: `attacker.example:${server.port}` } })).status, 403);
  assert.equal((await request(server, { headers: { Host: server.host } })).status, 200);
  assert.equal((await request(server, { method: 'POST', headers: { Host: server.host } })).status, 405);
  assert.equal((await request(server, { headers: { Host: server.host, 'X-Big': 'x'.repeat(20000) } })).status, 431);
  // Two Host headers, however good each one: 400, as HTTP requires.
  for (const second of [server.host, `attacker.example:${server.port}`]) {
    const status = await rawRequest(server, `GET / HTTP/1.1\r\nHost: ${server.host}\r\nHost: ${second}\r\n\r\n`);
    assert.match(status, /^HTTP\/1\.1 400 /, second);
  }
  const refused = await new Promise((resolve) => {
    const socket = new WebSocket(`ws://${server.host}/`, { origin: 'http://attacker.example' });
    socket.on('unexpected-response', (_request, response) => resolve(response.statusCode));
    socket.on('open', () => resolve('open'));
    socket.on('error', () => {});
  });
  assert.equal(refused, 403);
  // The server's own page may connect.
  (await connect(server, { origin: `http://${server.host}` })).close();

  // Malformed datagrams and WebSocket messages are dropped with a note; the server goes on.
  const good = Buffer.from(osc.writePacket({ address: `/${channel}/count`, args: [{ type: 'i', value: 5 }] }, { metadata: true }));
  for (const packet of [Buffer.from('garbage!'), good.subarray(0, good.length - 4), Buffer.alloc(0),
    Buffer.from(osc.writePacket({ address: `/${channel}/count`, args: [{ type: 's', value: 'five' }] }, { metadata: true })),
    Buffer.from(osc.writePacket({ address: '/nowhere/at/all', args: [] }, { metadata: true }))]) {
    await sendUdp(server.oscPort, packet);
  }
  await sendUdp(server.oscPort, good);
  await publisher.waitFor(/^count = 5$/);
  assert.ok(server.stderr.some((line) => /dropped: .*multiple of 4/.test(line)), server.stderr.join('\n'));
  assert.ok(server.stderr.some((line) => /count: control 'count' is a int and takes one whole number/.test(line)) ||
    server.stderr.some((line) => /control 'count'/.test(line)), server.stderr.join('\n'));
  assert.ok(server.stderr.some((line) => /\/nowhere\/at\/all: no control has that address/.test(line)));

  const listener = await connect(server);
  t.after(() => listener.close());
  listener.listen(`/${channel}/gain`);
  const oversized = await connect(server);
  const closed = new Promise((resolve) => oversized.socket.on('close', resolve));
  oversized.socket.send(Buffer.alloc(70000));
  await closed;
  // A command nested 20,000 deep is refused by the depth-bounded parse, with a note.
  await sleep(1100);  // the notes of the datagrams above are counted per second
  const deep = await connect(server);
  deep.socket.send('['.repeat(20000));
  deep.socket.send('{"COMMAND":' + '['.repeat(60000));
  await eventually(() => server.stderr.filter((line) => /text that is no command/.test(line)).length >= 2);
  deep.close();
  assert.equal(server.exitCode, null);

  // A thousand idle WebSocket clients at once: each that comes when the 64 places are taken
  // takes the place of one that never sent a command (the longest idle first), so at most 64
  // stay open, and the listener that sent its LISTEN keeps its place.
  const crowd = await Promise.all(Array.from({ length: 1000 }, () => new Promise((resolve) => {
    const socket = new WebSocket(`ws://${server.host}/`);
    socket.on('open', () => resolve({ socket, open: true }));
    socket.on('unexpected-response', () => resolve({ socket, open: false }));
    socket.on('error', () => resolve({ socket, open: false }));
  })));
  t.after(() => crowd.forEach(({ socket }) => socket.terminate()));
  const opened = crowd.filter((entry) => entry.open).length;
  assert.ok(opened > 64, `${opened} of 1000 clients connected`);
  await eventually(() => crowd.filter(({ socket }) => socket.readyState === WebSocket.OPEN).length <= 63);
  assert.equal(listener.socket.readyState, WebSocket.OPEN);
  // A controller that comes now gets a place and is served.
  const late = await connect(server);
  t.after(() => late.close());
  late.listen(`/${channel}/gain`);
  assert.equal((await fetch(`http://${server.host}/${channel}/gain?VALUE`)).status, 200);
  const set = await scene.run(['set', channel, 'gain=1.75']);
  assert.equal(set.code, 0, set.stderr);
  await eventually(() => listener.messages.some((message) => message.args[0]?.value === 1.75));
  await eventually(() => late.messages.some((message) => message.args[0]?.value === 1.75));
  assert.equal(server.exitCode, null);
});

test('--zeroconf runs avahi-publish-service for _oscjson._tcp while the server runs, and says when it is missing', async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  // A stand-in for Avahi's publisher (this machine allows no multicast): it notes its arguments
  // and when it is asked to end.
  const notes = path.join(scene.folder, 'advertiser.txt');
  const advertiser = path.join(scene.folder, 'avahi-publish-service');
  writeFileSync(advertiser, [
    '#!/bin/sh',
    `echo "$@" > '${notes}'`,
    `trap 'echo ended >> "${notes}"; exit 0' INT TERM`,
    'while :; do sleep 0.02; done',
    '',
  ].join('\n'));
  chmodSync(advertiser, 0o755);
  const env = { PATH: `${scene.folder}:${process.env.PATH}` };
  const server = await scene.oscquery([channelName('oq_zc')], ['--zeroconf'], env);
  await server.waitFor(/listens on 127\.0\.0\.1 only/, 'stderr');
  await eventually(() => existsSync(notes) && readFileSync(notes, 'utf8').endsWith('\n'));
  assert.equal(readFileSync(notes, 'utf8'), `Dialtrove ${server.port} _oscjson._tcp ${server.port}\n`);
  await server.stop();
  assert.equal(server.exitCode, 0);
  assert.equal(readFileSync(notes, 'utf8').split('\n')[1], 'ended');

  // The advertiser ends on its own: the server says so and goes on serving.
  writeFileSync(advertiser, '#!/bin/sh\nexit 3\n');
  const alone = await scene.oscquery([channelName('oq_zc2')], ['--zeroconf'], env);
  await alone.waitFor(/avahi-publish-service ended with exit code 3/, 'stderr');
  assert.equal((await fetch(`http://${alone.host}/`)).status, 200);

  const missing = await new Promise((resolve) => {
    const run = scene.start(['oscquery', '--zeroconf'], { PATH: '/nonexistent' });
    run.exited.then((code) => resolve({ code, stderr: run.stderr.join('\n') }));
  });
  assert.equal(missing.code, 2);
  assert.match(missing.stderr, /--zeroconf needs avahi-publish-service.*apt-get install avahi-utils/);
});

// A UDP socket of this test that keeps every OSC message it receives, decoded by the osc package.
async function udpListener(t) {
  const socket = dgram.createSocket('udp4');
  const listener = { socket, messages: [] };
  socket.on('message', (data) => listener.messages.push(osc.readPacket(new Uint8Array(data), { metadata: true })));
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  listener.port = socket.address().port;
  listener.send = (port, address, args) => new Promise((resolve, reject) => {
    socket.send(Buffer.from(osc.writePacket({ address, args }, { metadata: true })), port, '127.0.0.1',
      (error) => (error ? reject(error) : resolve()));
  });
  t.after(() => socket.close());
  return listener;
}

const valueOf = (messages, address) => messages.filter((message) => message.address === address).at(-1)?.args;

test('groups are containers in the oscquery client\'s tree, with their metadata; a grouped control keeps its flat path', async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_tree');
  const publisher = await scene.publish(channel, [
    { NAME: 'fov', TYPE: 'float', DEFAULT: 60, MIN: 1, MAX: 179, GROUP: 'camera', LABEL: 'Field of view',
      DESCRIPTION: 'Vertical, in degrees', STEP: 0.5, UNIT: 'deg' },
    { NAME: 'focus', TYPE: 'float', DEFAULT: 0.2, GROUP: 'camera/lens' },
    { NAME: 'mode', TYPE: 'int', DEFAULT: 1, MIN: 0, MAX: 2, OPTIONS: 'off=0, on=1, auto=2' },
    { NAME: 'fog', TYPE: 'colorf', DEFAULT: [0.1, 0.2, 0.3, 1] },
    { NAME: 'jump', TYPE: 'event', DEFAULT: false },
  ]);
  const server = await scene.oscquery([channel]);
  const service = await new OSCQueryDiscovery().queryNewService(server.address, server.port);
  const camera = service.resolvePath(`/${channel}/camera`);
  assert.ok(camera && camera.isContainer(), 'camera is a container');
  assert.deepEqual(camera.getChildren().map((node) => node.name).sort(), ['fov', 'lens']);
  assert.ok(service.resolvePath(`/${channel}/camera/lens/focus`));
  const methods = Object.fromEntries(service.flat().map((method) => [method.full_path, method]));
  assert.deepEqual(Object.keys(methods).sort(), [`/${channel}/camera/fov`, `/${channel}/camera/lens/focus`,
    `/${channel}/fog`, `/${channel}/jump`, `/${channel}/mode`]);
  const fov = methods[`/${channel}/camera/fov`];
  assert.equal(fov.description, 'Vertical, in degrees');
  assert.deepEqual(fov.tags, ['float']);
  assert.deepEqual(fov.arguments.map((arg) => [arg.type, arg.value, arg.range.min, arg.range.max]), [['f', 60, 1, 179]]);
  // Shortest round-trip numbers: 0.2 as a float prints as 0.2.
  assert.deepEqual(methods[`/${channel}/camera/lens/focus`].arguments[0].value, 0.2);
  assert.deepEqual(methods[`/${channel}/jump`].arguments.map((arg) => arg.type), ['I']);
  assert.deepEqual(methods[`/${channel}/mode`].arguments[0].range.vals, [0, 1, 2]);

  // What the client does not keep: the extension attributes and EXTENDED_TYPE, named in HOST_INFO.
  const base = `http://${server.host}`;
  const node = await (await fetch(`${base}/${channel}/camera/fov`)).json();
  assert.equal(node.LABEL, 'Field of view');
  assert.deepEqual(node.STEP, [0.5]);
  assert.equal(node.GROUP, 'camera');
  assert.deepEqual(node.UNIT, ['deg']);
  assert.deepEqual((await (await fetch(`${base}/${channel}/mode?OPTIONS`)).json()).OPTIONS, ['off', 'on', 'auto']);
  const fog = await (await fetch(`${base}/${channel}/fog`)).json();
  assert.deepEqual(fog.EXTENDED_TYPE, ['color.rgb.r', 'color.rgb.g', 'color.rgb.b', 'color.rgb.a']);
  assert.deepEqual(fog.VALUE, [0.1, 0.2, 0.3, 1]);
  const hostInfo = await (await fetch(`${base}/?HOST_INFO`)).json();
  for (const name of ['LABEL', 'STEP', 'GROUP', 'OPTIONS', 'TAGS', 'EXTENDED_TYPE']) assert.equal(hostInfo.EXTENSIONS[name], true, name);
  // The flat path of a grouped control still answers, with the node's own path.
  assert.equal((await (await fetch(`${base}/${channel}/fov`)).json()).FULL_PATH, `/${channel}/camera/fov`);

  // OSC reaches a grouped control at its path in the tree, at its flat path, and through "//".
  const client = await connect(server);
  t.after(() => client.close());
  client.listen(`/${channel}/camera/fov`);
  client.listen(`/${channel}/focus`);  // its flat path: its messages come at that address
  await sendUdp(server.oscPort, Buffer.from(osc.writePacket({ address: `/${channel}/camera/fov`, args: [{ type: 'f', value: 90 }] }, { metadata: true })));
  await publisher.waitFor(/^fov = 90$/);
  await sendUdp(server.oscPort, Buffer.from(osc.writePacket({ address: `/${channel}/fov`, args: [{ type: 'f', value: 75 }] }, { metadata: true })));
  await publisher.waitFor(/^fov = 75$/);
  await sendUdp(server.oscPort, Buffer.from(osc.writePacket({ address: '//focus', args: [{ type: 'f', value: 0.5 }] }, { metadata: true })));
  await publisher.waitFor(/^focus = 0.5$/);
  await eventually(() => isDeepStrictEqual(valueOf(client.messages, `/${channel}/camera/fov`), [{ type: 'f', value: 75 }]) &&
    isDeepStrictEqual(valueOf(client.messages, `/${channel}/focus`), [{ type: 'f', value: 0.5 }]));
});

test('feedback: every change reaches oscdump over UDP, the values at once when the channel comes', async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_fb');
  const { dump, port } = await startDump(scene);
  const listener = await udpListener(t);
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.oscquery([channel], ['--feedback', `127.0.0.1:${port}`, '--feedback', String(listener.port)]);
  // Every value as it is, once the server has taken the channel in.
  await eventually(() => valueOf(listener.messages, `/${channel}/gain`));
  assert.deepEqual(valueOf(listener.messages, `/${channel}/label`), [{ type: 's', value: 'hello' }]);
  assert.equal(valueOf(listener.messages, `/${channel}/fire`), undefined, 'an event sends nothing until it fires');

  // A change from another editor, in its type.
  const set = await scene.run(['set', channel, 'gain=1.25', 'count=9', 'label=fed back', 'pos=4,5,6']);
  assert.equal(set.code, 0, set.stderr);
  // oscdump prints each message on a line of its own, as it comes.
  await eventually(() => {
    const lines = dump.stdout.filter((line) => line.includes(` /${channel}/`));
    const last = (name) => lines.filter((line) => line.split(' ')[1] === `/${channel}/${name}`).at(-1) ?? '';
    return / f 1\.250*$/.test(last('gain')) && / i 9$/.test(last('count')) && / s "fed back"$/.test(last('label')) &&
      / fff 4\.0* 5\.0* 6\.0*$/.test(last('pos'));
  });
  await eventually(() => isDeepStrictEqual(valueOf(listener.messages, `/${channel}/gain`), [{ type: 'f', value: 1.25 }]));
  // And one sent over OSC, as it was taken (clamped into the range).
  await sendUdp(server.oscPort, Buffer.from(osc.writePacket({ address: `/${channel}/gain`, args: [{ type: 'f', value: 5 }] }, { metadata: true })));
  await eventually(() => isDeepStrictEqual(valueOf(listener.messages, `/${channel}/gain`), [{ type: 'f', value: 2 }]));
  await publisher.waitFor(/^gain = 2$/);
});

test('feedback to Python\'s liblo with --reply: a controller that sends gets every change back', { skip: !LIBLO_PYTHON && 'python3-liblo is missing' }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_liblo');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.oscquery([channel], ['--reply']);
  // The controller sends from the port it listens on, as liblo's servers do.
  const script = [
    'import sys, liblo',
    'server = liblo.Server()',
    'server.add_method(None, None, lambda path, args, types, src: print(path, types, *args, flush=True))',
    'server.send(("127.0.0.1", int(sys.argv[1])), sys.argv[2], ("f", 2.5))',
    'while True: server.recv(100)',
  ].join('\n');
  const controller = new ToolProcess(spawn(LIBLO_PYTHON, ['-c', script, String(server.oscPort), `/${channel}/speed`],
    { stdio: ['ignore', 'pipe', 'pipe'] }));
  scene.processes.push(controller);
  await publisher.waitFor(/^speed = 2.5$/);
  await server.waitFor(/feedback: replying to 127\.0\.0\.1:\d+/, 'stderr');
  // Every value at once, then each change.
  await controller.waitFor(new RegExp(`^/${channel}/label s hello$`));
  const set = await scene.run(['set', channel, 'gain=0.75', 'enabled=false', 'tint=#10203040']);
  assert.equal(set.code, 0, set.stderr);
  await controller.waitFor(new RegExp(`^/${channel}/gain f 0.75$`));
  await controller.waitFor(new RegExp(`^/${channel}/enabled F False$`));
  await controller.waitFor(new RegExp(`^/${channel}/speed f 2.5$`));
});

test('feedback to Pure Data, headless: netreceive and oscparse print what others set', { timeout: 60000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_pdfb');
  await scene.publish(channel, EVERY_KIND);
  for (;;) {
    const port = await freeUdpPort();
    const patch = path.join(scene.folder, 'receive.pd');
    writeFileSync(patch, [
      '#N canvas 0 0 600 400 12;',
      `#X obj 10 10 netreceive -u -b ${port};`,
      '#X obj 10 40 oscparse;',
      '#X obj 10 70 print feedback;',
      '#X connect 0 0 1 0;',
      '#X connect 1 0 2 0;',
      '',
    ].join('\n'));
    const pd = scene.program(PD, ['-nogui', '-nosound', '-nomidi', '-stderr', '-open', patch]);
    await sleep(300);
    if (pd.exitCode !== null || pd.stderr.some((line) => /bind|in use/i.test(line))) {
      await pd.stop();
      continue;  // another program took the port in between
    }
    // oscparse reads no T, F, I or r: with --feedback-numbers they come as numbers.
    const server = await scene.oscquery([channel], ['--feedback', `127.0.0.1:${port}`, '--feedback-numbers']);
    await pd.waitFor(new RegExp(`^feedback: list ${channel} gain 0\\.5$`), 'stderr');
    await pd.waitFor(new RegExp(`^feedback: list ${channel} enabled 1$`), 'stderr');
    const set = await scene.run(['set', channel, 'gain=1.75', 'count=4', 'enabled=false', 'tint=#0A141E28', 'fire=true']);
    assert.equal(set.code, 0, set.stderr);
    await pd.waitFor(new RegExp(`^feedback: list ${channel} gain 1\\.75$`), 'stderr');
    await pd.waitFor(new RegExp(`^feedback: list ${channel} count 4$`), 'stderr');
    await pd.waitFor(new RegExp(`^feedback: list ${channel} enabled 0$`), 'stderr');
    await pd.waitFor(new RegExp(`^feedback: list ${channel} tint 10 20 30 40$`), 'stderr');
    await pd.waitFor(new RegExp(`^feedback: list ${channel} fire 1$`), 'stderr');
    assert.ok(!pd.stderr.some((line) => /unknown tag/.test(line)), pd.stderr.join('\n'));
    await server.stop();
    return;
  }
});

test('feedback is bounded: a target that never reads stalls neither the server nor the publisher', { timeout: 120000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_stuck');
  // A target with the smallest receive buffer, never read.
  const stuck = scene.program(LIBLO_PYTHON || 'python3', ['-c', [
    'import socket, time',
    's = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)',
    's.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)',
    's.bind(("127.0.0.1", 0))',
    'print(s.getsockname()[1], flush=True)',
    'time.sleep(3600)',
  ].join('\n')]);
  const stuckPort = Number(await stuck.waitFor(/^\d+$/));
  const listener = await udpListener(t);
  const publisher = await scene.publish(channel, EVERY_KIND);
  const server = await scene.oscquery([channel], ['--feedback', String(stuckPort), '--feedback', String(listener.port)]);
  await eventually(() => valueOf(listener.messages, `/${channel}/gain`));
  // Thousands of changes, each with a long text, as fast as they can be sent.
  const sender = dgram.createSocket('udp4');
  t.after(() => sender.close());
  for (let i = 1; i <= 3000; ++i) {
    const packet = osc.writePacket({ timeTag: osc.timeTag(0), packets: [
      { address: `/${channel}/label`, args: [{ type: 's', value: `${i}`.padEnd(200, '.') }] },
      { address: `/${channel}/count`, args: [{ type: 'i', value: i % 10 }] },
    ] }, { metadata: true });
    await new Promise((resolve) => sender.send(Buffer.from(packet), server.oscPort, '127.0.0.1', resolve));
  }
  // The flood may have overrun the server's own receive buffer (datagrams the system drops), but
  // the server still takes what comes, and the publisher and the reading target still follow.
  assert.equal((await fetch(`http://${server.host}/${channel}/gain?VALUE`)).status, 200);
  const set = await scene.run(['set', channel, 'speed=4']);
  assert.equal(set.code, 0, set.stderr);
  await publisher.waitFor(/^speed = 4$/);
  await eventually(() => isDeepStrictEqual(valueOf(listener.messages, `/${channel}/speed`), [{ type: 'f', value: 4 }]));
  await sendUdp(server.oscPort, Buffer.from(osc.writePacket({ address: `/${channel}/gain`, args: [{ type: 'f', value: 0.125 }] }, { metadata: true })));
  await eventually(() => isDeepStrictEqual(valueOf(listener.messages, `/${channel}/gain`), [{ type: 'f', value: 0.125 }]));
  assert.equal(server.exitCode, null);
});

test('--reply: at most 16 controllers, the longest silent one makes room; a silent one times out', { timeout: 60000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_reply');
  await scene.publish(channel, EVERY_KIND);
  const server = await scene.oscquery([channel], ['--reply']);
  const controllers = [];
  for (let i = 0; i < 17; ++i) {
    const controller = await udpListener(t);
    await controller.send(server.oscPort, `/${channel}/speed`, [{ type: 'f', value: i }]);
    await server.waitFor(new RegExp(`replying to 127\\.0\\.0\\.1:${controller.port}$`), 'stderr');
    controllers.push(controller);
  }
  await server.waitFor(new RegExp(`no longer replying to 127\\.0\\.0\\.1:${controllers[0].port}, to make room`), 'stderr');
  // Each got every value when it came.
  await eventually(() => isDeepStrictEqual(valueOf(controllers[16].messages, `/${channel}/label`), [{ type: 's', value: 'hello' }]));

  const quick = await scene.oscquery([channel], ['--reply', '--reply-timeout', '1']);
  const silent = await udpListener(t);
  await silent.send(quick.oscPort, `/${channel}/count`, [{ type: 'i', value: 5 }]);
  await quick.waitFor(new RegExp(`127\\.0\\.0\\.1:${silent.port} sent nothing for 1 s`), 'stderr');
  // Once it sends again, it is replied to again.
  const from = silent.messages.length;
  await silent.send(quick.oscPort, `/${channel}/count`, [{ type: 'i', value: 6 }]);
  await eventually(() => isDeepStrictEqual(valueOf(silent.messages.slice(from), `/${channel}/count`), [{ type: 'i', value: 6 }]));
});

// Each fire is one pulse, as the library's editor tells them (ChannelEditor::fired()), also two
// fires with no other change between them.
test('events are pulses: 15 fires over OSC give 15 impulses to a LISTEN client and to a feedback target', { timeout: 60000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('oq_fire');
  const publisher = await scene.publish(channel, EVERY_KIND);
  const listener = await udpListener(t);
  const server = await scene.oscquery([channel], ['--feedback', String(listener.port)]);
  const client = await connect(server);
  t.after(() => client.close());
  client.listen(`/${channel}/fire`);
  await commandsRead(client, publisher, channel, 3);
  // Five times three fires, 300 ms apart, each a form that controllers send.
  const forms = [[{ type: 'I' }], [], [{ type: 'T' }], [{ type: 'i', value: 1 }], [{ type: 'f', value: 1 }]];
  for (let round = 0; round < 5; ++round) {
    for (let i = 0; i < 3; ++i) {
      await sendUdp(server.oscPort, Buffer.from(osc.writePacket({ address: `/${channel}/fire`, args: forms[(round + i) % 5] },
        { metadata: true })));
    }
    await sleep(300);
  }
  const pulses = (messages) => messages.filter((message) => message.address === `/${channel}/fire`);
  // Counted once all have come, or after 10 s: a count that falls short fails here, not by the
  // runner's time-out.
  for (let waited = 0; waited < 10000; waited += 20) {
    if (pulses(client.messages).length >= 15 && pulses(listener.messages).length >= 15) break;
    await sleep(20);
  }
  await sleep(200);  // and no more come
  assert.equal(pulses(client.messages).length, 15);
  assert.equal(pulses(listener.messages).length, 15);
  assert.ok(pulses(client.messages).every((message) => isDeepStrictEqual(message.args, [{ type: 'I', value: 1 }])));
  assert.equal(server.exitCode, null);
});
