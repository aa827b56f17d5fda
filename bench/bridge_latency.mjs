// Latency of one set from outside a program until its publisher has it: an OSC message over UDP
// to 'dialtrove oscquery' (as oscsend sends it, from a sender that stays up), beside a
// 'dialtrove set' process and a raw set through the ten exports (examples/host_example, a C
// host), each a new process per set. Each sample runs from just before the send (or the start
// of the process) until the publisher's printed line reaches this script; the publisher looks
// every millisecond. A last row times an OSC set until the server's feedback of it (another
// editor's change, as a UDP-only controller sees it) reaches a UDP socket of this script.
// Measured, never asserted; ./dev bench runs it for both builds.
//   DIALTROVE_TOOL=... HOST_EXAMPLE=... [DIALTROVE_WINE=wine] node bench/bridge_latency.mjs [ROUNDS]
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

const TOOL = process.env.DIALTROVE_TOOL;
const HOST_EXAMPLE = process.env.HOST_EXAMPLE;
const WINE = process.env.DIALTROVE_WINE || '';
if (!TOOL || !HOST_EXAMPLE) throw new Error('DIALTROVE_TOOL and HOST_EXAMPLE must name the programs');
const rounds = Number(process.argv[2] || (WINE ? 30 : 200));

const folder = mkdtempSync(path.join(os.tmpdir(), 'dialtrove-bridge-'));
// On Linux the programs keep their files in this run's folder; Wine keeps them in its prefix.
const env = WINE ? process.env : { ...process.env, XDG_DATA_HOME: path.join(folder, 'data') };
const children = [];

function start(program, args) {
  const child = spawn(WINE || program, WINE ? [program, ...args] : args, { stdio: ['ignore', 'pipe', 'pipe'], env });
  children.push(child);
  child.lines = [];
  child.waiters = [];
  for (const stream of [child.stdout, child.stderr]) {
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      const parts = (rest + chunk).split('\n');
      rest = parts.pop();
      for (const line of parts) {
        child.lines.push(line.replace(/\r$/, ''));
        child.waiters = child.waiters.filter((waiter) => !waiter());
      }
    });
  }
  child.ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  // The first line from `from` on that matches.
  child.waitFor = (pattern, from = 0) => new Promise((resolve, reject) => {
    const waiter = () => {
      for (let i = from; i < child.lines.length; ++i) {
        if (pattern.test(child.lines[i])) {
          resolve(child.lines[i]);
          return true;
        }
      }
      return false;
    };
    if (!waiter()) child.waiters.push(waiter);
    child.ended.then(() => { if (!waiter()) reject(new Error(`${program} ended before printing ${pattern}`)); });
  });
  return child;
}

// One OSC message: the address and ",f" padded to four bytes, then the big-endian float.
function oscFloat(address, value) {
  const pad = (text) => {
    const bytes = Buffer.from(`${text}\0`);
    return Buffer.concat([bytes, Buffer.alloc((4 - (bytes.length % 4)) % 4)]);
  };
  const number = Buffer.alloc(4);
  number.writeFloatBE(value);
  return Buffer.concat([pad(address), pad(',f'), number]);
}

function percentile(sorted, fraction) {
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

function row(name, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const cells = [percentile(sorted, 0.5), percentile(sorted, 0.99), sorted[sorted.length - 1]];
  console.log(`${name.padEnd(44)}${cells.map((ms) => ms.toFixed(2).padStart(10)).join('')}`);
}

try {
  const channel = `bridge_${process.pid}_${Date.now() % 1000000}`;
  const file = path.join(folder, 'controls.json');
  writeFileSync(file, JSON.stringify({ CREDIT: 'bench', DESCRIPTION: 'Dialtrove', CATEGORIES: [],
    INPUTS: [{ NAME: 'gain', TYPE: 'float', DEFAULT: 0, MIN: 0, MAX: 1000000 }] }));
  const description = WINE ? `Z:${file.replaceAll('/', '\\')}` : file;
  const publisher = start(TOOL, ['publish', channel, '--from', description, '--interval', '1']);
  await publisher.waitFor(/published 1 control/);
  // Feedback comes to a socket of this script: each message's float, as it comes.
  const feedback = dgram.createSocket('udp4');
  const fed = { waiter: null };
  feedback.on('message', (data) => {
    const number = data.length >= 4 ? data.readFloatBE(data.length - 4) : NaN;
    if (fed.waiter) fed.waiter(number);
  });
  await new Promise((resolve) => feedback.bind(0, '127.0.0.1', resolve));
  const server = start(TOOL, ['oscquery', channel, '--interval', '1', '--feedback', String(feedback.address().port)]);
  const oscLine = await server.waitFor(/^osc\.udp:\/\/\S+\/$/);
  const oscPort = Number(oscLine.replace(/^.*:(\d+)\/$/, '$1'));
  const httpLine = await server.waitFor(/^http:\/\/\S+\/$/);
  // The server shows the channel once it has joined it.
  for (;;) {
    const response = await fetch(`${httpLine}${channel}/gain`).catch(() => null);
    if (response && response.status === 200) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }

  const socket = dgram.createSocket('udp4');
  const value = { next: 1 };
  const measure = async (send) => {
    const samples = [];
    for (let i = 0; i < rounds; ++i) {
      const number = value.next++;
      const from = publisher.lines.length;
      const began = performance.now();
      await send(number);
      await publisher.waitFor(new RegExp(`^gain = ${number}$`), from);
      samples.push(performance.now() - began);
    }
    return samples;
  };
  const udp = await measure((number) => new Promise((resolve, reject) => {
    socket.send(oscFloat(`/${channel}/gain`, number), oscPort, '127.0.0.1', (error) => (error ? reject(error) : resolve()));
  }));
  const runTo = (program, args) => async () => {
    const child = start(program, args);
    const code = await child.ended;
    if (code !== 0) throw new Error(`${program} ${args.join(' ')} exited with ${code}: ${child.lines.join('\n')}`);
  };
  const set = await measure((number) => runTo(TOOL, ['set', channel, `gain=${number}`])());
  const raw = await measure((number) => runTo(HOST_EXAMPLE, ['set', channel, `gain=${number}`])());
  const back = [];
  for (let i = 0; i < rounds; ++i) {
    const number = value.next++;
    const arrived = new Promise((resolve) => { fed.waiter = (got) => { if (got === number) resolve(); }; });
    const began = performance.now();
    socket.send(oscFloat(`/${channel}/gain`, number), oscPort, '127.0.0.1');
    await arrived;
    back.push(performance.now() - began);
  }
  fed.waiter = null;
  socket.close();
  feedback.close();

  console.log(`One set until the publisher has it, milliseconds, ${rounds} sets per row:\n`);
  console.log(`${'path'.padEnd(44)}${'p50'.padStart(10)}${'p99'.padStart(10)}${'max'.padStart(10)}`);
  row('OSC over UDP to dialtrove oscquery', udp);
  row('dialtrove set (a process per set)', set);
  row('raw set, host_example (a process per set)', raw);
  row('OSC over UDP, until its feedback comes back', back);
} finally {
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  await Promise.all(children.map((child) => child.ended));
  rmSync(folder, { recursive: true, force: true });
}
