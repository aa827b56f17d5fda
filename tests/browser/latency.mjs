// Latency from page input to the publisher: from the Enter key that commits a value typed into
// the page until the publisher's printed line reaches the harness. Measured, never asserted: run by hand or from
// ./dev bench, with DIALTROVE_TOOL set; prints p50, p99 and max in milliseconds. Beside it, the
// same through the HTTP API alone (a POST from this script), which leaves the browser out.
//   node latency.mjs [ROUNDS]
import { performance } from 'node:perf_hooks';

import { channelName, request, Scene } from './harness.mjs';

const rounds = Number(process.argv[2] || 300);
const scene = new Scene();
try {
  const channel = channelName('latency');
  // The publisher looks every millisecond, so that its own poll adds little.
  const publisher = await scene.publish(channel, [{ NAME: 'gain', TYPE: 'float', DEFAULT: 0, MIN: 0, MAX: 100000 }],
    ['--interval', '1']);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const input = page.locator(`[data-channel="${channel}"] [data-control="gain"] input.tp-txtv_i`);
  await input.waitFor();
  // The page notes when the key went down, on the clock both sides share (time origin plus
  // elapsed time); the harness notes when the publisher's line arrived.
  await page.evaluate(() => {
    window.keyTimes = [];
    document.addEventListener('keydown', () => window.keyTimes.push(performance.timeOrigin + performance.now()), true);
  });
  const samples = [];
  for (let i = 1; i <= rounds; ++i) {
    await input.fill(String(i));
    const from = publisher.stdout.length;
    await input.press('Enter');
    await publisher.waitFor(new RegExp(`^gain = ${i}$`), 'stdout', from);
    const arrived = performance.timeOrigin + performance.now();
    const pressed = await page.evaluate(() => window.keyTimes.pop());
    samples.push(arrived - pressed);
  }
  const direct = [];
  const headers = { Host: server.host, Origin: `http://${server.host}`, 'Content-Type': 'application/json' };
  for (let i = rounds + 1; i <= 2 * rounds; ++i) {
    const from = publisher.stdout.length;
    const start = performance.now();
    const body = JSON.stringify({ values: { gain: i } });
    await request(server, { method: 'POST', path: `/${server.token}/api/channels/${channel}/values`, headers, body });
    await publisher.waitFor(new RegExp(`^gain = ${i}$`), 'stdout', from);
    direct.push(performance.now() - start);
  }
  const report = (title, values) => {
    values.sort((a, b) => a - b);
    const at = (q) => values[Math.min(values.length - 1, Math.floor(q * values.length))].toFixed(2);
    console.log(`${title}, ${values.length} values one after another, milliseconds:`);
    console.log(`  p50 ${at(0.5)}  p99 ${at(0.99)}  max ${values[values.length - 1].toFixed(2)}`);
  };
  report('page input (Enter in a number field) to the publisher\'s line', samples);
  report('HTTP POST to publisher, without the browser', direct);
} finally {
  await scene.cleanup();
}
