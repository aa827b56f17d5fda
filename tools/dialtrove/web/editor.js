// The page of 'dialtrove serve': one Tweakpane panel per channel, one widget per control.
// Changes go out coalesced, at most one request per animation frame and channel, the last
// value always (a change after a quiet frame at once); values set elsewhere arrive as
// server-sent events. Every path is relative, so
// that the token at the start of the page's path goes with each request.
import { Pane } from './tweakpane.min.js';

const TEXT_LIMIT = 235;  // bytes a text control holds
// A control changed here keeps its value on the page while its echo may still be on the way.
const ECHO_GUARD_MS = 300;
const FRAME_MS = 1000 / 60;

const panelsElement = document.getElementById('panels');
const connection = document.getElementById('connection');
const panels = new Map();

function channelPath(name, rest) {
  return `api/channels/${encodeURIComponent(name)}/${rest}`;
}

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (response.ok) return null;
  try {
    return (await response.json()).error || `${response.status}`;
  } catch {
    return `the server answered ${response.status}`;
  }
}

const hex2 = (n) => n.toString(16).padStart(2, '0');
const AXES = ['x', 'y', 'z', 'w'];
const CHANNELS = ['r', 'g', 'b', 'a'];

// The value as the widget holds it, from the value as the API carries it.
function toWidget(kind, value) {
  switch (kind) {
    case 'vec2f': case 'vec3f': case 'vec4f':
      return Object.fromEntries(value.map((v, i) => [AXES[i], v]));
    case 'colorf':
      return Object.fromEntries(value.map((v, i) => [CHANNELS[i], v]));
    case 'color':
      return `#${value.map(hex2).join('')}`;
    default:
      return value;
  }
}

// The value as the API carries it, from the widget's.
function fromWidget(kind, value) {
  switch (kind) {
    case 'vec2f': return [value.x, value.y];
    case 'vec3f': return [value.x, value.y, value.z];
    case 'vec4f': return [value.x, value.y, value.z, value.w];
    case 'colorf': return [value.r, value.g, value.b, value.a];
    case 'color': {
      const text = value.length === 7 ? `${value}ff` : value;
      return [1, 3, 5, 7].map((i) => parseInt(text.slice(i, i + 2), 16));
    }
    default: return value;
  }
}

function copy(value) {
  return typeof value === 'object' && value !== null ? { ...value } : value;
}

function bindingParams(control) {
  const ranged = control.min !== null && control.max !== null;
  switch (control.kind) {
    case 'float':
      return ranged ? { min: control.min, max: control.max } : {};
    case 'int':
      return ranged ? { min: control.min, max: control.max, step: 1 } : { step: 1 };
    case 'vec2f': case 'vec3f': case 'vec4f': {
      if (!ranged) return {};
      const params = {};
      control.min.forEach((low, i) => { params[AXES[i]] = { min: low, max: control.max[i] }; });
      if (control.kind === 'vec2f') Object.assign(params, { picker: 'inline', expanded: true });
      return params;
    }
    case 'color':
      return { view: 'color', color: { alpha: true } };
    case 'colorf':
      return { color: { type: 'float', alpha: true } };
    default:
      return {};
  }
}

class Panel {
  constructor(name) {
    this.name = name;
    this.element = document.createElement('section');
    this.element.className = 'panel';
    this.element.dataset.channel = name;
    this.status = document.createElement('div');
    this.status.className = 'panel-status';
    this.error = document.createElement('div');
    this.error.className = 'panel-error';
    this.host = document.createElement('div');
    this.element.append(this.host, this.status, this.error);
    panelsElement.append(this.element);
    this.pane = null;
    this.live = false;
    this.controls = new Map();  // name -> { control, binding, model }
    this.pending = new Map();   // name -> value waiting for the next frame
    this.touched = new Map();   // name -> time of the last change made here
    this.deferred = new Map();  // name -> newest value from elsewhere, not shown yet
    this.frame = 0;
    this.inFlight = false;
    this.lastSent = -Infinity;
    this.applying = false;
  }

  // Builds the panel anew from a channel's whole state.
  build(state) {
    this.pending.clear();
    this.deferred.clear();
    this.live = state.live;
    this.element.dataset.live = String(state.live);
    if (!state.live) {
      // Stop sending; keep the last widgets, greyed, so that the values stay readable.
      if (this.pane) this.pane.disabled = true;
      this.status.textContent = state.problem
        ? `cannot join: ${state.problem}`
        : 'publisher gone; the panel comes back when it publishes again';
      if (!this.pane) this.makePane();
      return;
    }
    this.error.textContent = '';
    this.status.textContent = `${state.controls.length} controls`;
    if (this.pane) this.pane.dispose();
    this.controls.clear();
    this.makePane();
    const values = new Map(state.values.map((v) => [v.name, v.value]));
    for (const control of state.controls) {
      this.addControl(control, values.has(control.name) ? values.get(control.name) : control.default);
    }
    this.pane.addButton({ title: 'reset all to defaults' }).on('click', () => this.reset([]));
    this.addPresets();
  }

  // Presets (shared with 'dialtrove preset') and the save file of 'dialtrove save'.
  addPresets() {
    const folder = this.pane.addFolder({ title: 'presets', expanded: true });
    const box = document.createElement('div');
    box.className = 'dt-presets';
    box.innerHTML = `
      <div class="dt-row"><input class="dt-preset-name" placeholder="preset name" maxlength="64">
        <button class="dt-preset-save">save</button></div>
      <div class="dt-row"><select class="dt-preset-list"></select>
        <button class="dt-preset-load">load</button><button class="dt-preset-delete">delete</button></div>
      <div class="dt-row"><a class="dt-download" download>download file</a>
        <label class="dt-upload">upload file<input type="file" accept=".json,application/json" hidden></label></div>`;
    folder.element.querySelector('.tp-fldv_c').append(box);
    const list = box.querySelector('.dt-preset-list');
    const name = box.querySelector('.dt-preset-name');
    box.querySelector('.dt-download').href = channelPath(this.name, 'save');
    const act = async (path, body) => {
      this.touched.clear();  // the values asked for show at once
      const error = await post(path, body);
      this.error.textContent = error || '';
      await this.listPresets(list);
    };
    box.querySelector('.dt-preset-save').addEventListener('click', () => {
      if (name.value) act(channelPath(this.name, 'presets'), { name: name.value });
    });
    box.querySelector('.dt-preset-load').addEventListener('click', () => {
      if (list.value) act(channelPath(this.name, `presets/${encodeURIComponent(list.value)}/load`), {});
    });
    box.querySelector('.dt-preset-delete').addEventListener('click', () => {
      if (list.value) act(channelPath(this.name, `presets/${encodeURIComponent(list.value)}/delete`), {});
    });
    box.querySelector('input[type=file]').addEventListener('change', async (event) => {
      const file = event.target.files[0];
      if (!file) return;
      const response = await fetch(channelPath(this.name, 'load'), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: await file.text(),
      });
      this.error.textContent = response.ok ? '' : (await response.json()).error;
      event.target.value = '';
    });
    this.listPresets(list);
  }

  async listPresets(list) {
    try {
      const response = await fetch(channelPath(this.name, 'presets'));
      if (!response.ok) return;
      const { presets } = await response.json();
      const chosen = list.value;
      list.replaceChildren(...presets.map((preset) => new Option(preset, preset)));
      if (presets.includes(chosen)) list.value = chosen;
    } catch {
      // The list stays as it was; the next action fills it again.
    }
  }

  makePane() {
    this.pane = new Pane({ container: this.host, title: this.name });
    this.pane.element.dataset.pane = this.name;
  }

  addControl(control, value) {
    const { name, kind } = control;
    const entry = { control, binding: null, model: {}, last: null };
    if (kind === 'event') {
      entry.binding = this.pane.addButton({ title: 'fire', label: name });
      entry.binding.on('click', () => this.queue(name, true));
    } else {
      entry.model[name] = toWidget(kind, value);
      entry.last = copy(entry.model[name]);
      entry.binding = this.pane.addBinding(entry.model, name, { label: name, ...bindingParams(control) });
      entry.binding.on('change', () => this.changed(entry));
    }
    const element = entry.binding.element;
    element.dataset.control = name;
    element.dataset.kind = kind;
    element.classList.add('dt-control');
    const reset = document.createElement('button');
    reset.className = 'dt-reset';
    reset.title = `reset ${name} to its default`;
    reset.textContent = '↺';
    reset.addEventListener('click', () => this.reset([name]));
    element.prepend(reset);
    if (kind === 'text') {
      const input = element.querySelector('input');
      if (input) input.maxLength = TEXT_LIMIT;
    }
    this.controls.set(name, entry);
  }

  changed(entry) {
    if (this.applying || !this.live) return;
    const { control, model } = entry;
    const name = control.name;
    if (control.kind === 'text' && new TextEncoder().encode(model[name]).length > TEXT_LIMIT) {
      this.error.textContent = `the text for '${name}' has more than ${TEXT_LIMIT} bytes; it is not sent`;
      this.apply(name, entry.last);
      return;
    }
    entry.last = copy(model[name]);
    this.queue(name, fromWidget(control.kind, model[name]));
  }

  queue(name, value) {
    if (!this.live) return;
    this.pending.set(name, value);
    this.touched.set(name, performance.now());
    if (this.frame) return;
    // A change after a quiet frame goes out at once; the rest of a drag waits for the next frame.
    if (!this.inFlight && performance.now() - this.lastSent >= FRAME_MS) this.flush();
    else this.frame = requestAnimationFrame(() => this.flush());
  }

  async flush() {
    this.frame = 0;
    if (this.inFlight || this.pending.size === 0 || !this.live) return;
    const values = Object.fromEntries(this.pending);
    this.pending.clear();
    this.inFlight = true;
    this.lastSent = performance.now();
    try {
      const error = await post(channelPath(this.name, 'values'), { values });
      this.error.textContent = error || '';
    } catch (failure) {
      this.error.textContent = `cannot reach the server: ${failure.message}`;
    } finally {
      this.inFlight = false;
      // Whatever changed meanwhile goes out on the next frame: the last value always arrives.
      if (this.pending.size && !this.frame) this.frame = requestAnimationFrame(() => this.flush());
    }
  }

  async reset(names) {
    if (!this.live) return;
    for (const name of names) this.touched.delete(name);
    if (names.length === 0) this.touched.clear();
    const error = await post(channelPath(this.name, 'reset'), names.length ? { names } : {});
    this.error.textContent = error || '';
  }

  // Shows a value without sending it back.
  apply(name, widgetValue) {
    const entry = this.controls.get(name);
    if (!entry || entry.control.kind === 'event') return;
    entry.model[name] = copy(widgetValue);
    entry.last = copy(widgetValue);
    this.applying = true;
    try {
      entry.binding.refresh();
    } finally {
      this.applying = false;
    }
  }

  // Values set anywhere (this page's own come back too). A control changed here a moment ago
  // keeps its value until its last change has come back; then the newest value arrived shows.
  receive(values) {
    for (const { name, kind, value } of values) {
      const entry = this.controls.get(name);
      if (!entry || entry.control.kind !== kind) continue;
      this.deferred.set(name, toWidget(kind, value));
      this.showDeferred(name);
    }
  }

  showDeferred(name) {
    if (!this.deferred.has(name)) return;
    const quiet = performance.now() - (this.touched.get(name) ?? -Infinity);
    if (this.pending.has(name) || this.inFlight || quiet < ECHO_GUARD_MS) {
      setTimeout(() => this.showDeferred(name), Math.max(ECHO_GUARD_MS - quiet, 20));
      return;
    }
    this.apply(name, this.deferred.get(name));
    this.deferred.delete(name);
  }

  remove() {
    if (this.pane) this.pane.dispose();
    this.element.remove();
  }
}

function panelFor(name) {
  if (!panels.has(name)) panels.set(name, new Panel(name));
  return panels.get(name);
}

function showEmpty() {
  document.getElementById('empty').hidden = panels.size !== 0;
}

const events = new EventSource('api/events');
events.addEventListener('open', () => {
  connection.dataset.state = 'connected';
  connection.textContent = 'connected';
});
events.addEventListener('error', () => {
  connection.dataset.state = 'lost';
  connection.textContent = 'connection lost; reconnecting…';
});
events.addEventListener('channels', (event) => {
  const names = new Set(JSON.parse(event.data).channels.map((c) => c.name));
  for (const [name, panel] of panels) {
    if (!names.has(name)) {
      panel.remove();
      panels.delete(name);
    }
  }
  for (const name of names) panelFor(name);
  showEmpty();
});
events.addEventListener('channel', (event) => {
  const state = JSON.parse(event.data);
  panelFor(state.name).build(state);
  showEmpty();
});
events.addEventListener('values', (event) => {
  const update = JSON.parse(event.data);
  if (panels.has(update.channel)) panels.get(update.channel).receive(update.values);
});

// For tests and the curious: the panels by channel name.
window.dialtrove = { panels };
