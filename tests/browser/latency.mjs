// Latency from page input to the publisher: a value typed into the page (Enter pressed by
// Playwright) until the publisher prints it. Measured, never asserted: run by hand or from
// ./dev bench, with DIALTROVE_TOOL set; prints p50, p99 and max in milliseconds.
//   node latency.mjs [ROUNDS]
import { performance } from 'node:perf_hooks';

import { channelName, Scene } from './harness.mjs';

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
  const samples = [];
  for (let i = 1; i <= rounds; ++i) {
    await input.fill(String(i));
    const from = publisher.stdout.length;
    const start = performance.now();
    await input.press('Enter');
    await publisher.waitFor(new RegExp(`^gain = ${i}$`), 'stdout', from);
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))].toFixed(2);
  console.log(`page input to publisher, ${rounds} values typed one after another, milliseconds:`);
  console.log(`  p50 ${at(0.5)}  p99 ${at(0.99)}  max ${samples[samples.length - 1].toFixed(2)}`);
} finally {
  await scene.cleanup();
}
