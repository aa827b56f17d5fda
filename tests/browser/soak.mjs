// Memory and threads of 'dialtrove serve' over many event-stream reconnects and publisher
// restarts, read from /proc (Linux). Measured, not asserted: prints one line per phase.
//   node soak.mjs [RESTARTS] [RECONNECTS] [PAGE_RELOADS]
import { readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';

import { channelName, eventually, request, Scene } from './harness.mjs';

const restarts = Number(process.argv[2] || 100);
const reconnects = Number(process.argv[3] || 1000);
const reloads = Number(process.argv[4] || 200);
const scene = new Scene();

function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1];
  return `VmRSS ${field('VmRSS')} kB, threads ${field('Threads')}, open files ${readdirSync(`/proc/${pid}/fd`).length}`;
}

function openStreams(server) {
  // Opens the event stream, reads its first bytes, and goes away.
  const url = new URL(server.url);
  return new Promise((resolve, reject) => {
    const get = http.get({ host: url.hostname, port: url.port, path: `/${server.token}/api/events`,
      headers: { Host: server.host } }, (response) => {
      response.once('data', () => { get.destroy(); resolve(); });
    });
    get.on('error', reject);
  });
}

try {
  const channel = channelName('soak');
  const inputs = (i) => [{ NAME: `c${i % 7}`, TYPE: 'float', DEFAULT: i, MIN: 0, MAX: 1000 }];
  let publisher = await scene.publish(channel, inputs(0));
  const server = await scene.serve([channel]);
  const pid = server.child.pid;
  const live = async (want) => eventually(async () => {
    const state = await request(server, { path: `/${server.token}/api/channels/${channel}`, headers: { Host: server.host } });
    return JSON.parse(state.text).live === want;
  });
  await live(true);
  const show = (phase) => console.log(`${phase}: ${usage(pid)}`);
  show('start');
  for (let i = 1; i <= restarts; ++i) {
    publisher.child.kill('SIGKILL');
    await publisher.exited;
    await live(false);
    publisher = await scene.publish(channel, inputs(i));
    await live(true);
    if (i === Math.floor(restarts / 2)) show(`after ${i} publisher restarts`);
  }
  show(`after ${restarts} publisher restarts`);
  for (let i = 1; i <= reconnects; ++i) {
    await openStreams(server);
    if (i === reconnects / 2) show(`after ${i} event-stream reconnects`);
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
  show(`after ${reconnects} event-stream reconnects`);
  // The page itself in Chromium, loaded again and again, each time up to its widgets.
  const page = await scene.page(server.url);
  for (let i = 1; i <= reloads; ++i) {
    await page.reload();
    await page.locator(`[data-channel="${channel}"] .dt-control`).first().waitFor();
    if (i === reloads / 2) show(`after ${i} page loads in Chromium`);
  }
  await page.close();
  await new Promise((resolve) => setTimeout(resolve, 200));
  show(`after ${reloads} page loads in Chromium`);
} finally {
  await scene.cleanup();
}
