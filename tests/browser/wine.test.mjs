// The same page against the Windows build: 'wine dialtrove.exe serve' and a Windows publisher,
// one full round trip each way (Wine's sockets are this machine's).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { channelName, eventually, Scene } from './harness.mjs';

test('the Windows tool serves the page: a typed value reaches the publisher and a set shows', { timeout: 240000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('wine');
  const publisher = await scene.publish(channel, [
    { NAME: 'gain', TYPE: 'float', DEFAULT: 0.5, MIN: 0.0, MAX: 2.0, LABEL: 'Master gain', UNIT: 'dB', GROUP: 'audio' },
    { NAME: 'tint', TYPE: 'color', DEFAULT: [255, 128, 0, 255] },
  ]);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const gain = page.locator(`[data-channel="${channel}"] [data-control="gain"] input.tp-txtv_i`);
  await gain.waitFor();
  assert.equal(await gain.inputValue(), '0.50');
  // The metadata reaches the page from the description file the Windows publisher registered.
  const row = page.locator(`[data-channel="${channel}"] [data-group="audio"] [data-control="gain"]`);
  assert.match(await row.textContent(), /Master gain/);
  assert.equal(await row.locator('.dt-unit').textContent(), 'dB');

  await gain.fill('1.75');
  await gain.press('Enter');
  await publisher.waitFor(/^gain = 1\.75$/);

  const set = await scene.run(['set', channel, 'tint=#102030']);
  assert.equal(set.code, 0, set.stderr);
  const tint = page.locator(`[data-channel="${channel}"] [data-control="tint"] .tp-colv_t input`);
  await eventually(async () => (await tint.inputValue()) === '#102030ff');
  assert.deepEqual(page.errors, []);
});

test('the Windows tool: a value the program reports shows on its monitor, which refuses a set', { timeout: 240000 }, async (t) => {
  const scene = new Scene();
  t.after(() => scene.cleanup());
  const channel = channelName('winerep');
  const publisher = await scene.publish(channel, [
    { NAME: 'gain', TYPE: 'float', DEFAULT: 0.5, MIN: 0.0, MAX: 2.0 },
    { NAME: 'fps', TYPE: 'float', DEFAULT: 0, MIN: 0, MAX: 200, READONLY: true },
  ], ['--report']);
  const server = await scene.serve([channel]);
  const page = await scene.page(server.url);
  const fps = page.locator(`[data-channel="${channel}"] [data-control="fps"]`);
  await fps.waitFor();
  assert.equal(await fps.locator('.tp-grlv').count(), 1);
  publisher.send('fps=42');
  const shown = () => page.evaluate((name) => window.dialtrove.panels.get(name).controls.get('fps').model.fps, channel);
  await eventually(async () => (await shown()) === 42);
  const set = await scene.run(['set', channel, 'fps=1']);
  assert.equal(set.code, 11, set.stderr);
  assert.match(set.stderr, /is read-only/);
  assert.deepEqual(page.errors, []);
});
