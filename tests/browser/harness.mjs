// Shared by the browser and OSC tests and the latency benchmark: the tool's processes
// (publishers, serve, oscquery, set), other programs, Debian's headless Chromium driven by
// playwright-core, and cleanup of all of them.
//
// Environment: DIALTROVE_TOOL, the dialtrove program; DIALTROVE_WINE, when set, the Wine that
// runs it (the Windows build); CHROMIUM, the browser (default /usr/bin/chromium).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const TOOL = process.env.DIALTROVE_TOOL;
const WINE = process.env.DIALTROVE_WINE || '';
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
if (!TOOL) throw new Error('DIALTROVE_TOOL must name the dialtrove program');

// Unique per run, so that parallel runs never share a channel.
export function channelName(tag) {
  return `br_${tag}_${process.pid}_${Date.now() % 1000000}`;
}

// One control of each kind, as the description writer lays them out.
export const EVERY_KIND = [
  { NAME: 'enabled', TYPE: 'bool', DEFAULT: true },
  { NAME: 'fire', TYPE: 'event', DEFAULT: false },
  { NAME: 'gain', TYPE: 'float', DEFAULT: 0.5, MIN: 0.0, MAX: 2.0 },
  { NAME: 'label', TYPE: 'text', DEFAULT: 'hello' },
  { NAME: 'count', TYPE: 'int', DEFAULT: 3, MIN: 0, MAX: 10 },
  { NAME: 'offset', TYPE: 'vec2f', DEFAULT: [0.25, -0.5], MIN: [-1.0, -1.0], MAX: [1.0, 1.0] },
  { NAME: 'pos', TYPE: 'vec3f', DEFAULT: [1.0, 2.0, 3.0], MIN: [-10, -10, -10], MAX: [10, 10, 10] },
  { NAME: 'quat', TYPE: 'vec4f', DEFAULT: [0.0, 0.0, 0.0, 1.0] },
  { NAME: 'tint', TYPE: 'color', DEFAULT: [255, 128, 0, 255] },
  { NAME: 'fog', TYPE: 'colorf', DEFAULT: [0.25, 0.5, 0.75, 1.0] },
  { NAME: 'speed', TYPE: 'float', DEFAULT: 1.5 },
];

// Everything a test started, ended and removed by cleanup().
export class Scene {
  constructor() {
    this.processes = [];
    this.folder = mkdtempSync(path.join(os.tmpdir(), 'dialtrove-browser-'));
    this.browser = null;
  }

  descriptionFile(name, inputs) {
    const file = path.join(this.folder, `${name}.json`);
    writeFileSync(file, JSON.stringify({ CREDIT: 'test', DESCRIPTION: 'Dialtrove', CATEGORIES: [], INPUTS: inputs }, null, 2));
    return file;
  }

  // Starts the tool with args; its output is gathered line by line. With input, its standard
  // input is a pipe that send() writes to.
  start(args, extraEnv = {}, input = false) {
    const command = WINE ? WINE : TOOL;
    const all = WINE ? [TOOL, ...args] : args;
    // On Linux the scene's programs keep their description files, settings and presets in the
    // scene's own folder, so that nothing of the user's is touched or seen.
    const env = WINE ? { ...process.env, ...extraEnv }
      : { ...process.env, XDG_DATA_HOME: path.join(this.folder, 'data'), ...extraEnv };
    const child = spawn(command, all, { stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'], env });
    const run = new ToolProcess(child);
    this.processes.push(run);
    return run;
  }

  // Runs the tool to its end; resolves with its exit code and output.
  async run(args) {
    const run = this.start(args);
    const code = await run.exited;
    return { code, stdout: run.stdout.join('\n'), stderr: run.stderr.join('\n') };
  }

  async publish(channel, inputs, extra = []) {
    const file = this.descriptionFile(`${channel}_${this.processes.length}`, inputs);
    // A publisher that reports reads its reports from standard input.
    const publisher = this.start(['publish', channel, '--from', this.windowsPath(file), ...extra], {},
      extra.includes('--report'));
    await publisher.waitFor(/published \d+ controls?\b/, 'stderr');
    return publisher;
  }

  async serve(channels, extra = []) {
    const server = this.start(['serve', ...channels, ...extra]);
    const line = await server.waitFor(/^http:\/\/\S+\/$/);
    server.url = line;
    const parsed = new URL(line);
    server.host = parsed.host;
    server.token = parsed.pathname.split('/')[1];
    return server;
  }

  // 'dialtrove oscquery': its HTTP and WebSocket address (url, host, port) and its UDP port.
  async oscquery(channels, extra = [], extraEnv = {}) {
    const server = this.start(['oscquery', ...channels, ...extra], extraEnv);
    server.url = await server.waitFor(/^http:\/\/\S+\/$/);
    const osc = await server.waitFor(/^osc\.udp:\/\/\S+\/$/);
    const parsed = new URL(server.url);
    server.host = parsed.host;
    server.address = parsed.hostname;
    server.port = Number(parsed.port);
    server.oscPort = Number(osc.replace(/^osc\.udp:\/\/.*:(\d+)\/$/, '$1'));
    return server;
  }

  // Another program (a client we did not write), ended by cleanup like the tool's processes.
  program(command, args) {
    const run = new ToolProcess(spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] }));
    this.processes.push(run);
    return run;
  }

  // Wine maps the Linux root to drive Z:.
  windowsPath(file) {
    return WINE ? `Z:${file.replaceAll('/', '\\')}` : file;
  }

  async page(url) {
    if (!this.browser) {
      this.browser = await chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
          '--disable-gpu', '--disable-quic'],
      });
    }
    const context = await this.browser.newContext({ viewport: { width: 900, height: 760 } });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(error.message));
    await page.goto(url);
    return page;
  }

  async cleanup() {
    if (this.browser) await this.browser.close();
    for (const run of this.processes) await run.stop();
    rmSync(this.folder, { recursive: true, force: true });
  }
}

export class ToolProcess {
  constructor(child) {
    this.child = child;
    this.stdout = [];
    this.stderr = [];
    this.waiters = [];
    this.exitCode = null;
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        this.exitCode = code ?? signal;
        resolve(this.exitCode);
        this.check();
      });
    });
    for (const [stream, lines] of [[child.stdout, this.stdout], [child.stderr, this.stderr]]) {
      let rest = '';
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => {
        const parts = (rest + chunk).split('\n');
        rest = parts.pop();
        for (const line of parts) {
          lines.push(line.replace(/\r$/, ''));
          this.check();
        }
      });
    }
  }

  // One line to the process's standard input (started with input).
  send(line) {
    this.child.stdin.write(`${line}\n`);
  }

  check() {
    this.waiters = this.waiters.filter((waiter) => !waiter());
  }

  // Resolves with the first line (from the line at `from` on) that matches; rejects when the
  // process ends first. No time limit here: the test runner's own time-out ends a stuck test.
  waitFor(pattern, which = 'stdout', from = 0) {
    const lines = which === 'stdout' ? this.stdout : this.stderr;
    return new Promise((resolve, reject) => {
      const waiter = () => {
        for (let i = from; i < lines.length; ++i) {
          if (pattern.test(lines[i])) {
            resolve(lines[i]);
            return true;
          }
        }
        if (this.exitCode !== null) {
          reject(new Error(`the tool ended (${this.exitCode}) before printing ${pattern}; it printed:\n` +
            `${this.stdout.join('\n')}\n${this.stderr.join('\n')}`));
          return true;
        }
        return false;
      };
      if (!waiter()) this.waiters.push(waiter);
    });
  }

  async stop() {
    if (this.exitCode !== null) return;
    this.child.kill('SIGTERM');
    await this.exited;
  }
}

// A raw HTTP request, with every header under the test's control (fetch would fix Host). With
// `announce`, only the header goes out, declaring a body of that many bytes.
export function request(server, { method = 'GET', path: target = '/', headers = {}, body = null, announce = 0 }) {
  const url = new URL(server.url);
  return new Promise((resolve, reject) => {
    const outgoing = http.request({ host: url.hostname, port: url.port, method, path: target, headers, setHost: false },
      (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => { text += chunk; });
        response.on('end', () => {
          resolve({ status: response.statusCode, headers: response.headers, text });
          if (announce) outgoing.destroy();
        });
      });
    outgoing.on('error', reject);
    if (announce) {
      outgoing.setHeader('Content-Length', String(announce));
      outgoing.flushHeaders();
      return;
    }
    if (body !== null) outgoing.write(body);
    outgoing.end();
  });
}

// Polls fn until it returns a truthy value; the test runner's time-out bounds it.
export async function eventually(fn) {
  for (;;) {
    const result = await fn();
    if (result) return result;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
