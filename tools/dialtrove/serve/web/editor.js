// The page of 'dialtrove serve': one compact pane per channel (a few hundred pixels wide, and
// resizable), laid side by side as the window allows, each scrolling on its own below a head that
// keeps its name, status and tools in view. The widgets are Tweakpane's, one per control, in
// folders from the controls' group paths, each label beside its value.
// Changes go out coalesced, at most one request per animation frame and channel, the last
// value always (a change after a quiet frame at once); values set elsewhere, the values the
// program reports and the events fired arrive as server-sent events. Nothing runs on a timer
// while nothing arrives: monitors are refreshed when their value comes, not polled. Every path
// is relative, so that the token at the start of the page's path goes with each request.
import { Pane } from './tweakpane.min.js';

const TEXT_LIMIT = 235;  // bytes a text control holds
// A control changed here keeps its value on the page while its echo may still be on the way.
const ECHO_GUARD_MS = 300;
const FRAME_MS = 1000 / 60;
// Changes of one control closer together than this (a drag, keys held down) are one undo step.
const UNDO_MERGE_MS = 800;
const UNDO_DEPTH = 200;
// Widgets made at once when a panel is built; the rest follow in batches of this many between
// frames, so a long channel shows its first controls at once and stays responsive meanwhile.
const BUILD_BATCH = 40;
// How long an event's button shows one fire.
const FIRE_FLASH_MS = 150;
// The capacity that 'dialtrove set' assumes when it is given none.
const DEFAULT_CAPACITY = 64;

// The few places where the page reaches into Tweakpane's own markup, which is not its API:
// the label and value halves of a row, a text field, and a folder's title. Everything else uses
// Tweakpane's API.
const TP = {
  row: 'tp-lblv',
  label: 'tp-lblv_l',
  value: 'tp-lblv_v',
  text: 'tp-txtv_i',
  folderTitle: 'tp-fldv_b',
  colorText: 'tp-colv_t',
};
document.head.append(Object.assign(document.createElement('style'), {
  textContent: `
    .dt-control .${TP.label} { padding-left: 16px; }
    .dt-changed .${TP.label} { color: #e8c36a; }
    .dt-control[data-kind="colorf"].${TP.row} { flex-wrap: wrap; row-gap: 2px; }
    .dt-control[data-kind="colorf"] .${TP.label} { flex: 1 0 100%; }
    .dt-control[data-kind="colorf"] .${TP.value} { width: 100%; flex: 1 0 100%; }
    .dt-control[data-kind="colorf"] > .dt-reset { top: 10px; }
    .dt-control[data-kind="color"] .tp-colv_t input { text-transform: uppercase; }
    .dt-control input.dt-colorf { flex: 1; margin-left: 4px; }
    .dt-noted.${TP.row} { flex-wrap: wrap; }
    .dt-noted > .dt-note { flex: 1 0 100%; }
    .dt-control textarea.dt-text { display: block; resize: vertical; white-space: pre-wrap;
      line-height: 16px; padding-top: 2px; padding-bottom: 2px; height: auto; }
    .dt-folder > .${TP.folderTitle} { padding-right: calc(28px + var(--cnt-usz)); }`,
}));

const panelsElement = document.getElementById('panels');
const connection = document.getElementById('connection');
const search = document.getElementById('search');
const panels = new Map();

function channelPath(name, rest) {
  return `api/channels/${encodeURIComponent(name)}/${rest}`;
}

// Sends a request; resolves with null, or with the server's reason for refusing it.
async function post(path, body, raw = false) {
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: raw ? body : JSON.stringify(body),
    });
  } catch (failure) {
    return `cannot reach dialtrove serve (${failure.message}); is it still running?`;
  }
  if (response.ok) return null;
  try {
    return (await response.json()).error || `the server refused it (${response.status})`;
  } catch {
    return `the server refused it (${response.status})`;
  }
}

const hex2 = (n) => n.toString(16).padStart(2, '0');
const AXES = ['x', 'y', 'z', 'w'];
const CHANNELS = ['r', 'g', 'b', 'a'];

// The API carries a number that is none (NaN, or an infinity a host wrote) as null. Tweakpane's
// widgets take finite numbers only, so such a component shows as a stand-in with a note under
// the row that says so; a change made on the widget sends the stand-in with it.
const STAND_IN = 0;
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// The components of a value that are no number: 'value' for a single number, else their names.
function notNumbers(kind, value) {
  if (kind === 'float' || kind === 'int') return finite(value) ? [] : ['value'];
  if (!Array.isArray(value) || kind === 'color') return [];
  const names = kind === 'colorf' ? CHANNELS : AXES;
  return value.flatMap((v, i) => (finite(v) ? [] : [names[i]]));
}

// The value as the widget holds it, from the value as the API carries it.
function toWidget(kind, value) {
  if (kind === 'float' || kind === 'int') return finite(value) ? value : STAND_IN;
  if (Array.isArray(value) && kind !== 'color') value = value.map((v) => (finite(v) ? v : STAND_IN));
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
  if (Array.isArray(value)) return [...value];
  return typeof value === 'object' && value !== null ? { ...value } : value;
}

const sameValue = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// The keyboard step: the control's own, else a hundredth of its range, else 0.1 (1 for int).
function keyStep(control, low, high) {
  if (control.step) return control.step;
  const whole = control.kind === 'int';
  if (low === undefined || low === null) return whole ? 1 : 0.1;
  const step = (high - low) / 100;
  return whole ? Math.max(1, Math.round(step)) : step || 0.1;
}

function bindingParams(control) {
  const ranged = control.min !== null && control.max !== null;
  switch (control.kind) {
    case 'float':
      return ranged ? { min: control.min, max: control.max, keyScale: keyStep(control, control.min, control.max) }
        : { keyScale: keyStep(control) };
    case 'int': {
      if (control.options && control.options.length) {
        return { options: Object.fromEntries(control.options.map((option) => [option.name, option.value])) };
      }
      const params = { step: 1, keyScale: ranged ? keyStep(control, control.min, control.max) : keyStep(control) };
      return ranged ? { min: control.min, max: control.max, ...params } : params;
    }
    case 'vec2f': case 'vec3f': case 'vec4f': {
      const params = {};
      const count = Number(control.kind[3]);
      for (let i = 0; i < count; ++i) {
        params[AXES[i]] = ranged ? { min: control.min[i], max: control.max[i], keyScale: keyStep(control, control.min[i], control.max[i]) }
          : { keyScale: keyStep(control) };
      }
      // The pad's y axis points up, as in a graph.
      if (control.kind === 'vec2f') Object.assign(params.y, { inverted: true });
      if (control.kind === 'vec2f' && ranged) Object.assign(params, { picker: 'inline', expanded: true });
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

// A read-only control is a monitor: what its program reports, never set from here. Numbers
// show their value as read and, with a range, a small graph over time beside it; flags and
// texts show as read (a text on as many lines as it has). A monitor is refreshed when its value
// arrives (interval 0 turns Tweakpane's own polling off), so that an idle page does no work.
const MONITORED = new Set(['bool', 'float', 'int', 'text']);
const GRAPH_POINTS = 64;
const textRows = (text) => Math.min(6, Math.max(1, String(text).split('\n').length));
const isGraph = (control) => (control.kind === 'float' || control.kind === 'int') && control.min !== null && control.max !== null;
function monitorParams(control, value) {
  if (isGraph(control)) return { view: 'graph', min: control.min, max: control.max, interval: 0, bufferSize: GRAPH_POINTS };
  if (control.kind === 'text') return { multiline: true, rows: textRows(value), bufferSize: 1, interval: 0 };
  return { interval: 0 };
}

// ---- Values as the tool types them -----------------------------------------------------------

// The shortest decimal that reads back as the same 32-bit float, as 'dialtrove get' prints it.
function floatText(value) {
  if (value === null) return 'nan';
  if (!Number.isFinite(value)) return String(value);
  const single = Math.fround(value);
  for (let digits = 1; digits <= 9; ++digits) {
    const text = Number(single.toPrecision(digits));
    if (Math.fround(text) === single) return String(text);
  }
  return String(single);
}

function typedValue(kind, value) {
  switch (kind) {
    case 'bool': case 'event': return value ? 'true' : 'false';
    case 'int': return value === null ? 'nan' : String(value);
    case 'float': return floatText(value);
    case 'text': return value;
    case 'color': return `#${value.map(hex2).join('').toUpperCase()}`;
    default: return value.map(floatText).join(',');
  }
}

// One word for a POSIX shell: quoted when it holds anything but plain characters.
function shellWord(text) {
  return /^[A-Za-z0-9_@%+=:,./#-]+$/.test(text) ? text : `'${text.replaceAll("'", "'\\''")}'`;
}

// ---- Undo and redo ---------------------------------------------------------------------------

// The changes made from this page, newest last. Each step names its panel, the values before
// (sent again to undo it) and how to make it again: the values after, or the request that made
// it (a preset or file load, whose values arrive only afterwards).
class History {
  constructor() {
    this.done = [];
    this.undone = [];
    this.dragging = false;
    document.addEventListener('pointerdown', () => { this.dragging = true; }, true);
    document.addEventListener('pointerup', () => { this.dragging = false; }, true);
    document.addEventListener('keydown', (event) => this.onKey(event));
    this.undoButton = document.getElementById('undo');
    this.redoButton = document.getElementById('redo');
    this.undoButton.addEventListener('click', () => this.undo());
    this.redoButton.addEventListener('click', () => this.redo());
    this.update();
  }

  // A change of one control; a drag or a run of key presses on it is one step.
  change(panel, name, before, after) {
    const last = this.done[this.done.length - 1];
    const now = performance.now();
    if (last && last.panel === panel && last.single === name && last.after &&
        (this.dragging || now - last.time < UNDO_MERGE_MS)) {
      last.after[name] = copy(after);
      last.time = now;
      this.undone = [];
      this.update();
      return;
    }
    this.push({ panel, single: name, before: { [name]: copy(before) }, after: { [name]: copy(after) }, time: now,
      what: `change of ${name}` });
  }

  push(step) {
    this.done.push({ time: performance.now(), ...step });
    if (this.done.length > UNDO_DEPTH) this.done.shift();
    this.undone = [];
    this.update();
  }

  // Why the next step cannot be taken back now: its channel's publisher is gone. Null when it can.
  blocked(step) {
    if (!step || step.panel.live) return null;
    return `the publisher of ${step.panel.name} is gone; its ${step.what} can be taken back once it is back`;
  }

  async undo() {
    const step = this.done[this.done.length - 1];
    if (!step || this.blocked(step)) return;
    this.done.pop();
    this.undone.push(step);
    this.update();
    await step.panel.sendValues(step.before);
  }

  async redo() {
    const step = this.undone[this.undone.length - 1];
    if (!step || this.blocked(step)) return;
    this.undone.pop();
    this.done.push({ ...step, time: -Infinity });
    this.update();
    if (step.after) await step.panel.sendValues(step.after);
    else await step.panel.request(step.redo, step.body, step.raw);
  }

  // Steps of a panel whose publisher came back with other controls cannot be undone there.
  forget(panel) {
    this.done = this.done.filter((step) => step.panel !== panel);
    this.undone = this.undone.filter((step) => step.panel !== panel);
    this.update();
  }

  update() {
    const last = this.done[this.done.length - 1];
    const next = this.undone[this.undone.length - 1];
    this.undoButton.disabled = !last || this.blocked(last) !== null;
    this.redoButton.disabled = !next || this.blocked(next) !== null;
    this.undoButton.title = !last ? 'nothing to undo' : this.blocked(last) ?? `undo the ${last.what} (Ctrl+Z)`;
    this.redoButton.title = !next ? 'nothing to redo' : this.blocked(next) ?? `redo the ${next.what} (Ctrl+Shift+Z)`;
  }

  onKey(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key !== 'z' && key !== 'y') return;
    // A text being typed keeps the field's own undo.
    const target = event.target;
    if (target instanceof HTMLInputElement && target.dataset.ownUndo !== undefined) return;
    event.preventDefault();
    if (key === 'y' || event.shiftKey) this.redo();
    else this.undo();
  }
}

const history = new History();

// ---- Folds -----------------------------------------------------------------------------------

// Which folders of a channel are open, kept in this browser across reloads.
const folds = {
  key: (channel) => `dialtrove.folds.${channel}`,
  read(channel) {
    try {
      return JSON.parse(localStorage.getItem(this.key(channel))) || {};
    } catch {
      return {};
    }
  },
  write(channel, path, expanded) {
    const state = this.read(channel);
    state[path] = expanded;
    try {
      localStorage.setItem(this.key(channel), JSON.stringify(state));
    } catch {
      // A browser that keeps nothing still shows the folders; they open as they were made.
    }
  },
};

// ---- A channel's panel -----------------------------------------------------------------------

class Panel {
  constructor(name) {
    this.name = name;
    this.element = document.createElement('section');
    this.element.className = 'panel';
    this.element.dataset.channel = name;
    this.element.innerHTML = `
      <div class="panel-head">
        <div class="dt-row dt-title-row"><span class="panel-title"></span><span class="panel-status"></span></div>
        <div class="dt-row dt-tools">
          <button class="dt-reset-all" title="set every control of this channel to its default">reset all</button>
          <button class="dt-copy-json" title="copy the values as JSON, as 'dialtrove get --json' prints them">copy JSON</button>
          <button class="dt-copy-set" title="copy one 'dialtrove set' command that sets these values">copy set command</button>
        </div>
        <details class="dt-presets"><summary>presets and files</summary>
          <div class="dt-row"><input class="dt-preset-name" placeholder="preset name" maxlength="64" data-own-undo>
            <button class="dt-preset-save">save preset</button></div>
          <div class="dt-row"><select class="dt-preset-list" title="presets of this channel"></select>
            <button class="dt-preset-load">load</button><button class="dt-preset-delete">delete</button></div>
          <div class="dt-row dt-confirm" hidden><span class="dt-confirm-text"></span>
            <button class="dt-confirm-yes">delete</button><button class="dt-confirm-no">keep</button></div>
          <div class="dt-row"><a class="dt-download" download>download file</a>
            <label class="dt-upload">upload file<input type="file" accept=".json,application/json" hidden></label></div>
        </details>
        <div class="dt-matches" hidden></div>
        <div class="panel-error" role="alert"></div>
        <textarea class="dt-copied" readonly hidden></textarea>
      </div>
      <div class="panel-body"></div>`;
    this.element.querySelector('.panel-title').textContent = name;
    this.element.querySelector('.panel-title').title = name;
    this.status = this.element.querySelector('.panel-status');
    this.error = this.element.querySelector('.panel-error');
    this.matches = this.element.querySelector('.dt-matches');
    this.host = this.element.querySelector('.panel-body');
    panelsElement.append(this.element);
    this.pane = null;
    this.live = false;
    this.capacity = DEFAULT_CAPACITY;
    this.signature = '';
    this.controls = new Map();  // name -> { control, binding, model, value, reported, row, ... }
    this.folders = new Map();   // group path -> { api, names }
    this.pending = new Map();   // name -> value waiting for the next frame
    this.touched = new Map();   // name -> time of the last change made here
    this.deferred = new Map();  // name -> newest value set elsewhere, not shown yet
    this.timers = new Map();    // name -> the one timer that shows its deferred value
    this.frame = 0;
    this.inFlight = false;
    this.lastSent = -Infinity;
    this.applying = false;
    this.generation = 0;         // counts builds; a batch of widgets for an older one stops
    this.groupNames = new Map(); // group path -> the names of its controls, its subgroups' too
    this.query = '';
    // Monitors in view, and those whose value arrived while out of view. A monitor out of view
    // (scrolled away, or in a closed folder) only keeps its newest value, and shows it when it
    // comes into view; those in view are refreshed once per frame at most.
    this.stale = new Set();
    this.dirty = new Set();
    this.dirtyFrame = 0;
    this.observer = new IntersectionObserver((seen) => {
      for (const sight of seen) {
        const entry = sight.target.dtEntry;
        entry.visible = sight.isIntersecting;
        if (entry.visible && this.stale.delete(entry)) this.refreshSoon(entry);
      }
    }, { root: this.host, rootMargin: '64px' });
    this.wireTools();
  }

  // Builds the panel anew from a channel's whole state.
  build(state) {
    this.pending.clear();
    this.deferred.clear();
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.live = state.live;
    this.capacity = state.capacity || DEFAULT_CAPACITY;
    this.element.dataset.live = String(state.live);
    this.enableTools();
    history.update();
    if (!state.live) {
      // Stop sending; keep the last widgets, greyed, so that the values stay readable.
      if (this.pane) this.pane.disabled = true;
      this.status.textContent = state.problem
        ? `cannot join: ${state.problem}`
        : 'publisher gone; the panel comes back when it publishes again';
      if (!this.pane) this.makePane();
      return;
    }
    const started = performance.now();
    const generation = ++this.generation;
    this.error.textContent = '';
    this.status.textContent = `connected · ${state.controls.length} control${state.controls.length === 1 ? '' : 's'}`;
    const signature = JSON.stringify(state.controls);
    if (signature !== this.signature) history.forget(this);
    this.signature = signature;
    if (this.pane) this.pane.dispose();
    this.controls.clear();
    this.folders.clear();
    this.observer.disconnect();
    this.stale.clear();
    this.dirty.clear();
    this.makePane();
    // Every control has its entry (and its values) at once; its widget may follow later. The
    // widget shows the value set; what the program reports it uses shows beside it where it
    // differs, and is the value of a monitor.
    const values = new Map(state.values.map((v) => [v.name, v.value]));
    const reported = new Map((state.reported || []).map((v) => [v.name, v.value]));
    this.groupNames = new Map();
    for (const control of state.controls) {
      const value = values.has(control.name) ? values.get(control.name) : control.default;
      this.controls.set(control.name, { control, binding: null, model: {}, value: copy(value),
        reported: reported.has(control.name) ? copy(reported.get(control.name)) : undefined,
        row: null, error: null, note: null, match: true, fires: 0 });
      for (let group = control.group || ''; group; group = group.slice(0, Math.max(0, group.lastIndexOf('/')))) {
        if (!this.groupNames.has(group)) this.groupNames.set(group, []);
        this.groupNames.get(group).push(control.name);
      }
    }
    this.filter(search.value);
    this.listPresets();
    // How long the widgets took to make, when the first frame that shows some was drawn, and when
    // the last was made.
    const built = { channel: this.name, controls: state.controls.length, ms: 0, shown: 0, done: 0 };
    timings.built.push(built);
    this.element.dataset.complete = 'false';
    const entries = [...this.controls.values()];
    let next = 0;
    const batch = () => {
      if (generation !== this.generation) return false;
      const end = Math.min(entries.length, next + BUILD_BATCH);
      const made = performance.now();
      for (; next < end; ++next) this.addControl(entries[next]);
      built.ms += performance.now() - made;
      if (next < entries.length) return true;
      built.done = performance.now();
      this.element.dataset.complete = 'true';
      return false;
    };
    batch();
    built.ms = performance.now() - started;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      built.shown = performance.now();
      const more = () => { if (batch()) setTimeout(more, 0); };
      if (generation === this.generation) more();
    }));
  }

  makePane() {
    this.pane = new Pane({ container: this.host });
    this.pane.element.dataset.pane = this.name;
  }

  // The tools that change values wait for the publisher, and say so.
  enableTools() {
    const reason = this.live ? '' : `the publisher of ${this.name} is gone; this waits until it is back`;
    for (const selector of ['.dt-reset-all', '.dt-preset-save', '.dt-preset-load']) {
      const button = this.element.querySelector(selector);
      button.disabled = !this.live;
      if (!button.dataset.title) button.dataset.title = button.title;
      button.title = reason || button.dataset.title;
    }
    for (const selector of ['.dt-download', '.dt-upload']) {
      const link = this.element.querySelector(selector);
      link.classList.toggle('dt-disabled', !this.live);
      link.setAttribute('aria-disabled', String(!this.live));
      link.title = reason;
    }
    this.element.querySelector('.dt-upload input').disabled = !this.live;
  }

  // The names under a group path that a reset sets: neither events nor monitors.
  settableIn(group) {
    return (this.groupNames.get(group) || []).filter((name) => this.settable(this.controls.get(name).control));
  }

  settable(control) {
    return control.kind !== 'event' && !control.read_only;
  }

  // The folder of a group path, made (with its parents) when first needed, open or closed as
  // this browser last left it, with a small reset of its controls on its title (when it has
  // any that a reset sets).
  folderFor(group) {
    if (!group) return this.pane;
    if (this.folders.has(group)) return this.folders.get(group).api;
    const cut = group.lastIndexOf('/');
    const parent = this.folderFor(cut < 0 ? '' : group.slice(0, cut));
    const saved = folds.read(this.name)[group];
    const api = parent.addFolder({ title: cut < 0 ? group : group.slice(cut + 1), expanded: saved ?? true });
    api.element.dataset.group = group;
    api.element.classList.add('dt-folder');
    api.on('fold', (event) => {
      if (!this.searching) folds.write(this.name, group, event.expanded);
    });
    if (this.settableIn(group).length) {
      const reset = document.createElement('button');
      reset.className = 'dt-reset-group';
      reset.textContent = '↺';
      reset.title = `reset the controls of ${group} to their defaults`;
      reset.setAttribute('aria-label', reset.title);
      reset.addEventListener('click', (event) => {
        event.stopPropagation();
        this.resetGroup(group);
      });
      api.element.append(reset);
    }
    const names = this.groupNames.get(group) || [];
    // Folders off screen are not laid out; each keeps room for its controls meanwhile, so that
    // the scroll bar stays near its place as they come into view.
    api.element.style.containIntrinsicSize = `auto ${24 * names.length + 30}px`;
    this.folders.set(group, { api, names });
    if (this.query) {
      // Made while a search lasts: shown and open only with a match, and not remembered so.
      this.searching = true;
      api.hidden = !names.some((name) => this.controls.get(name).match);
      api.expanded = !api.hidden;
      this.searching = false;
    }
    return api;
  }

  // What a widget shows: a monitor the value its program reports (else the value set), any
  // other control the value set.
  shownValue(entry) {
    return entry.control.read_only && entry.reported !== undefined ? entry.reported : entry.value;
  }

  // Makes the widget of an entry, showing its value as it is now.
  addControl(entry) {
    const { control } = entry;
    const { name, kind } = control;
    const value = this.shownValue(entry);
    const parent = this.folderFor(control.group || '');
    const label = control.label || name;
    if (kind === 'event') {
      entry.binding = parent.addButton({ title: 'fire', label });
      entry.binding.on('click', () => this.fire(name));
    } else if (control.read_only && MONITORED.has(kind)) {
      entry.model[name] = toWidget(kind, value);
      entry.binding = parent.addBinding(entry.model, name, { label, readonly: true, ...monitorParams(control, value) });
    } else {
      entry.model[name] = toWidget(kind, value);
      entry.binding = parent.addBinding(entry.model, name, { label, ...bindingParams(control) });
      entry.binding.on('change', () => this.changed(entry));
    }
    if (control.read_only) {
      entry.binding.disabled = !MONITORED.has(kind);
      entry.binding.element.dataset.monitor = '';
      entry.binding.element.dtEntry = entry;
      this.observer.observe(entry.binding.element);
    }
    const element = entry.binding.element;
    entry.row = element;
    element.dataset.control = name;
    element.dataset.kind = kind;
    element.classList.add('dt-control');
    element.title = control.description ? `${name}: ${control.description}` : name;
    if (control.unit) {
      const unit = document.createElement('span');
      unit.className = 'dt-unit';
      unit.textContent = control.unit;
      element.querySelector(`.${TP.label}`)?.append(unit);
    }
    if (this.settable(control)) {
      const reset = document.createElement('button');
      reset.className = 'dt-reset';
      reset.title = `reset ${name} to its default`;
      reset.textContent = '↺';
      reset.addEventListener('click', () => this.reset([name]));
      element.prepend(reset);
    }
    if (control.read_only && isGraph(control)) {
      // The number beside its graph, so that the value can be read.
      entry.reading = document.createElement('span');
      entry.reading.className = 'dt-reading';
      element.querySelector(`.${TP.value}`)?.append(entry.reading);
    }
    if (kind === 'text' && !control.read_only) this.makeTextArea(entry);
    if (kind === 'colorf' && !control.read_only) this.makeColorfField(entry);
    if (!entry.match) entry.binding.hidden = true;
    this.refreshExtras(entry);
  }

  // A text is edited in a field of as many lines as it holds: Enter sends it, Shift+Enter
  // starts a new line. Tweakpane's one-line field stays, hidden, as the binding's own.
  makeTextArea(entry) {
    const cell = entry.row.querySelector(`.${TP.value}`);
    const input = cell?.querySelector('input');
    if (!input) return;
    const area = document.createElement('textarea');
    area.className = `${TP.text} dt-text`;
    area.dataset.ownUndo = '';
    area.spellcheck = false;
    area.value = entry.value;
    area.rows = textRows(entry.value);
    input.hidden = true;
    input.after(area);
    const send = () => {
      if (area.value === entry.model[entry.control.name] && area.value === entry.value) return;
      entry.model[entry.control.name] = area.value;
      this.changed(entry);
    };
    area.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        send();
      }
    });
    area.addEventListener('input', () => { area.rows = textRows(area.value); });
    area.addEventListener('change', send);
    entry.text = area;
  }

  // A colorf's text is its four numbers as the tool prints and 'set' takes them ("0.25,0.5,
  // 0.75,1"), not Tweakpane's object notation; its swatch and picker stay Tweakpane's.
  makeColorfField(entry) {
    const own = entry.row.querySelector(`.${TP.colorText}`);
    if (!own) return;
    const field = document.createElement('input');
    field.className = `${TP.text} dt-colorf`;
    field.spellcheck = false;
    own.hidden = true;
    own.after(field);
    const send = () => {
      const parts = field.value.split(',').map((part) => part.trim());
      const numbers = parts.map(Number);
      if (parts.length !== 4 || parts.some((part) => part === '') || !numbers.every(Number.isFinite)) {
        this.fieldError(entry, `give four numbers separated by commas (r,g,b,a), e.g. 0.25,0.5,0.75,1`);
        return;
      }
      this.fieldError(entry, '');
      const name = entry.control.name;
      entry.model[name] = toWidget('colorf', numbers);
      this.applying = true;
      try {
        entry.binding.refresh();
      } finally {
        this.applying = false;
      }
      this.changed(entry);
    };
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') send();
    });
    field.addEventListener('change', send);
    entry.colorText = field;
  }

  // The marks beside a widget: changed from its default, the number beside a graph, a value
  // that is no number, and what the program reports where it differs from what is set.
  refreshExtras(entry) {
    if (!entry.row) return;
    const { control } = entry;
    const changed = this.settable(control) && !sameValue(entry.value, control.default);
    entry.row.classList.toggle('dt-changed', changed);
    const shown = this.shownValue(entry);
    if (entry.reading) entry.reading.textContent = typedValue(control.kind, shown);
    if (entry.colorText && document.activeElement !== entry.colorText) {
      entry.colorText.value = typedValue('colorf', shown);
    }
    if (entry.text && document.activeElement !== entry.text) {
      entry.text.value = entry.value;
      entry.text.rows = textRows(entry.value);
    }
    const notes = [];
    const missing = notNumbers(control.kind, shown);
    entry.row.classList.toggle('dt-not-a-number', missing.length > 0);
    if (missing.length) {
      const what = missing[0] === 'value' ? 'its value is' : `${missing.join(', ')} ${missing.length === 1 ? 'is' : 'are'}`;
      notes.push(`${what} not a number (NaN), as a program set it; shown as ${STAND_IN}` +
        (this.settable(control) ? ' until a number is set here' : ''));
    }
    if (this.settable(control) && entry.reported !== undefined && !sameValue(entry.reported, entry.value)) {
      notes.push(`set ${typedValue(control.kind, entry.value)}; the program reports ${typedValue(control.kind, entry.reported)}`);
    }
    entry.row.classList.toggle('dt-noted', notes.length > 0);
    if (!notes.length) {
      entry.note?.remove();
      entry.note = null;
      return;
    }
    if (!entry.note) {
      // Inside the row, on a line of its own: Tweakpane places its rows by their index among
      // the folder's children, which an element of the page's own between them would shift.
      entry.note = document.createElement('div');
      entry.note.className = 'dt-note';
      entry.row.append(entry.note);
    }
    entry.note.textContent = notes.join(' · ');
  }

  // Shows only the controls whose name, label, group, unit or description holds the text;
  // folders without any are hidden and those with some opened while the search lasts.
  filter(text) {
    const query = text.trim().toLowerCase();
    this.query = query;
    this.searching = query !== '';
    let shown = 0;
    for (const entry of this.controls.values()) {
      const { name, label, group, unit, description } = entry.control;
      const match = !query || [name, label, group, unit, description].some((field) => (field || '').toLowerCase().includes(query));
      if (entry.binding) entry.binding.hidden = !match;
      if (entry.error) entry.error.hidden = !match;
      entry.match = match;
      if (match) ++shown;
    }
    const saved = folds.read(this.name);
    for (const [group, folder] of this.folders) {
      const any = folder.names.some((name) => this.controls.get(name).match);
      folder.api.hidden = !any;
      folder.api.expanded = query ? any : (saved[group] ?? true);
    }
    this.searching = false;
    this.searchShown = shown;
    this.element.dataset.shown = String(shown);
    const total = this.controls.size;
    this.matches.hidden = !query || total === 0;
    this.matches.textContent = shown === 0 ? `no control matches '${text.trim()}'`
      : `${shown} of ${total} control${total === 1 ? '' : 's'} match '${text.trim()}'`;
    const resetAll = this.element.querySelector('.dt-reset-all');
    resetAll.textContent = query ? 'reset shown' : 'reset all';
    resetAll.dataset.title = query ? 'set the controls that the search shows to their defaults'
      : 'set every control of this channel to its default';
    if (this.live) resetAll.title = resetAll.dataset.title;
  }

  wireTools() {
    const box = this.element;
    const list = box.querySelector('.dt-preset-list');
    const name = box.querySelector('.dt-preset-name');
    box.querySelector('.dt-download').href = channelPath(this.name, 'save');
    box.querySelector('.dt-download').addEventListener('click', (event) => {
      if (!this.live) event.preventDefault();
    });
    // Under a search, the controls shown; else every one.
    box.querySelector('.dt-reset-all').addEventListener('click', () => {
      if (!this.query) return this.reset([]);
      const names = [...this.controls.values()].filter((e) => e.match && this.settable(e.control)).map((e) => e.control.name);
      if (names.length) return this.reset(names, 'reset of the controls shown');
      return undefined;
    });
    box.querySelector('.dt-copy-json').addEventListener('click', () => this.copyText(this.valuesJson()));
    box.querySelector('.dt-copy-set').addEventListener('click', () => this.copyText(this.setCommand()));
    box.querySelector('.dt-preset-save').addEventListener('click', async () => {
      if (!name.value) {
        this.error.textContent = 'give the preset a name first';
        return;
      }
      await this.request(channelPath(this.name, 'presets'), { name: name.value });
      await this.listPresets();
    });
    box.querySelector('.dt-preset-load').addEventListener('click', () => {
      if (!list.value) return;
      const path = channelPath(this.name, `presets/${encodeURIComponent(list.value)}/load`);
      this.loadStep(`load of preset ${list.value}`, path, {});
    });
    const confirm = box.querySelector('.dt-confirm');
    box.querySelector('.dt-preset-delete').addEventListener('click', () => {
      if (!list.value) return;
      confirm.dataset.preset = list.value;
      confirm.querySelector('.dt-confirm-text').textContent = `delete preset '${list.value}'? It cannot be undone.`;
      confirm.hidden = false;
      confirm.querySelector('.dt-confirm-no').focus();
    });
    confirm.querySelector('.dt-confirm-no').addEventListener('click', () => { confirm.hidden = true; });
    confirm.querySelector('.dt-confirm-yes').addEventListener('click', async () => {
      confirm.hidden = true;
      await this.request(channelPath(this.name, `presets/${encodeURIComponent(confirm.dataset.preset)}/delete`), {});
      await this.listPresets();
    });
    box.querySelector('input[type=file]').addEventListener('change', async (event) => {
      const file = event.target.files[0];
      event.target.value = '';
      if (file) await this.upload(file);
    });
  }

  // A file of the save format, or what 'dialtrove get --json' printed, sets the values it names.
  async upload(file) {
    const text = await file.text();
    try {
      JSON.parse(text);
    } catch {
      this.error.textContent = `'${file.name}' is not a file this page can load: it is not JSON. ` +
        "Upload a file that 'download file' or 'dialtrove save' wrote.";
      return;
    }
    const error = await this.loadStep(`load of file ${file.name}`, channelPath(this.name, 'load'), text, true);
    if (error) {
      // The server speaks of the request's body; here it is the file.
      this.error.textContent = `'${file.name}' could not be loaded: ${error.replace(/^the body\b/, 'the file')}`;
    }
  }

  // A load whose values arrive afterwards: undone by the values before it, made again by the
  // same request.
  async loadStep(what, path, body, raw = false) {
    const before = this.currentValues();
    this.touched.clear();  // the values asked for show at once
    const error = await this.request(path, body, raw);
    if (!error) history.push({ panel: this, before, after: null, redo: path, body, raw, what });
    return error;
  }

  async request(path, body, raw = false) {
    const error = await post(path, body, raw);
    this.error.textContent = error || '';
    return error;
  }

  async listPresets() {
    const list = this.element.querySelector('.dt-preset-list');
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

  // Every value but the events' and the monitors', as the API carries them.
  currentValues(names = null) {
    const values = {};
    for (const [name, entry] of this.controls) {
      if (!this.settable(entry.control)) continue;
      if (names && !names.includes(name)) continue;
      values[name] = copy(entry.value);
    }
    return values;
  }

  valuesJson() {
    const list = [];
    for (const [name, entry] of this.controls) {
      if (entry.control.kind === 'event') continue;
      list.push({ name, kind: entry.control.kind, value: entry.value });
    }
    return JSON.stringify(list, null, 2);
  }

  // One command that runs as pasted: the channel's capacity when it is not set's default, '--'
  // before a channel name that looks like an option, and only values a person can type (a
  // value that is no number has no text 'set' takes).
  setCommand() {
    const words = ['dialtrove', 'set'];
    if (this.capacity !== DEFAULT_CAPACITY) words.push('--capacity', String(this.capacity));
    if (this.name.startsWith('-')) words.push('--');
    words.push(shellWord(this.name));
    for (const [name, entry] of this.controls) {
      const { kind } = entry.control;
      if (!this.settable(entry.control) || notNumbers(kind, entry.value).length) continue;
      words.push(shellWord(`${name}=${typedValue(kind, entry.value)}`));
    }
    return words.join(' ');
  }

  async copyText(text) {
    const area = this.element.querySelector('.dt-copied');
    area.value = text;
    try {
      await navigator.clipboard.writeText(text);
      area.hidden = true;
      this.error.textContent = '';
      this.flashStatus('copied');
    } catch {
      // Without the clipboard (a page not served from this machine), the text shows selected.
      area.hidden = false;
      area.select();
      this.error.textContent = 'the browser keeps the clipboard closed; copy the selected text with Ctrl+C';
    }
  }

  flashStatus(text) {
    const before = this.status.textContent;
    this.status.textContent = `${before.replace(/ · copied$/, '')} · ${text}`;
    setTimeout(() => { if (this.status.textContent.endsWith(text)) this.status.textContent = before; }, 1500);
  }

  changed(entry) {
    if (this.applying || !this.live) return;
    const { control, model } = entry;
    const name = control.name;
    const value = fromWidget(control.kind, model[name]);
    if (control.kind === 'text') {
      const bytes = new TextEncoder().encode(value).length;
      // The typed text stays in its field, with the reason beside it; nothing is sent.
      this.fieldError(entry, bytes > TEXT_LIMIT
        ? `${bytes} bytes; a text holds at most ${TEXT_LIMIT}, so it is not sent` : '');
      if (bytes > TEXT_LIMIT) return;
    }
    history.change(this, name, entry.value, value);
    entry.value = copy(value);
    this.refreshExtras(entry);
    this.queue(name, value);
  }

  fieldError(entry, text) {
    if (!text) {
      entry.error?.remove();
      entry.error = null;
      return;
    }
    if (!entry.error) {
      entry.error = document.createElement('div');
      entry.error.className = 'dt-field-error';
      entry.row.after(entry.error);
    }
    entry.error.textContent = text;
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
    } finally {
      this.inFlight = false;
      // Whatever changed meanwhile goes out on the next frame: the last value always arrives.
      if (this.pending.size && !this.frame) this.frame = requestAnimationFrame(() => this.flush());
    }
  }

  // Values sent by undo and redo: shown at once, sent in one request.
  async sendValues(values) {
    if (!this.live) return;
    for (const [name, value] of Object.entries(values)) {
      if (!this.controls.has(name)) continue;
      this.touched.delete(name);
      this.show(name, value);
    }
    await this.request(channelPath(this.name, 'values'), { values });
  }

  async reset(names, what = null) {
    if (!this.live) return;
    const before = this.currentValues(names.length ? names : null);
    const after = {};
    for (const name of Object.keys(before)) after[name] = copy(this.controls.get(name).control.default);
    if (Object.keys(before).length === 0) return;
    history.push({ panel: this, before, after,
      what: what || (names.length === 1 ? `reset of ${names[0]}` : names.length ? 'reset of a group' : 'reset of every control') });
    for (const name of Object.keys(before)) this.touched.delete(name);
    const error = await this.request(channelPath(this.name, 'reset'), names.length ? { names } : {});
    if (error) history.done = history.done.filter((step) => step.after !== after);
  }

  resetGroup(group) {
    const names = this.settableIn(group);
    if (names.length) this.reset(names, `reset of ${group}`);
  }

  // Shows a value set (as the API carries it) without sending it back.
  show(name, value) {
    const entry = this.controls.get(name);
    if (!entry || entry.control.kind === 'event') return;
    entry.value = copy(value);
    if (entry.control.kind === 'text') this.fieldError(entry, '');
    if (!entry.control.read_only || entry.reported === undefined) this.refreshWidget(entry);
    else this.refreshExtras(entry);
  }

  // The widget of an entry shows what it should now (when it is made; else it will).
  refreshWidget(entry) {
    if (!entry.binding) return;
    const name = entry.control.name;
    entry.model[name] = toWidget(entry.control.kind, this.shownValue(entry));
    this.applying = true;
    try {
      entry.binding.refresh();
    } finally {
      this.applying = false;
    }
    this.refreshExtras(entry);
  }

  // Values set anywhere (this page's own come back too). A control changed here a moment ago
  // keeps its value until its last change has come back; then the newest value arrived shows.
  receive(values) {
    for (const { name, kind, value } of values) {
      const entry = this.controls.get(name);
      if (!entry || entry.control.kind !== kind) continue;
      this.deferred.set(name, value);
      this.showDeferred(name);
    }
  }

  // Values the program reports it uses: a monitor shows them; another control shows them
  // beside its value where they differ.
  receiveReported(values) {
    for (const { name, kind, value } of values) {
      const entry = this.controls.get(name);
      if (!entry || entry.control.kind !== kind) continue;
      entry.reported = copy(value);
      if (!entry.control.read_only) this.refreshExtras(entry);
      else if (entry.visible) this.refreshSoon(entry);
      else this.stale.add(entry);
    }
  }

  // A monitor shows its newest value at the next frame.
  refreshSoon(entry) {
    this.dirty.add(entry);
    if (this.dirtyFrame) return;
    this.dirtyFrame = requestAnimationFrame(() => {
      this.dirtyFrame = 0;
      const entries = [...this.dirty];
      this.dirty.clear();
      for (const one of entries) this.refreshWidget(one);
    });
  }

  // Each click is one fire, sent on its own and in order (never merged into one as the changes
  // of a drag are). Its flash comes back from serve, as every page's does.
  fire(name) {
    if (!this.live) return;
    this.fireChain = (this.fireChain || Promise.resolve()).then(async () => {
      const error = await post(channelPath(this.name, 'values'), { values: { [name]: true } });
      this.error.textContent = error || '';
    });
  }

  // Each fire of an event, from this page, another editor or a tool, shows as one flash of its
  // button; fires closer together than a flash restart it, and each is counted.
  fired(names) {
    for (const name of names) {
      const entry = this.controls.get(name);
      if (entry && entry.control.kind === 'event') this.flash(entry);
    }
  }

  flash(entry) {
    entry.fires += 1;
    if (!entry.row) return;
    entry.row.dataset.fires = String(entry.fires);
    const button = entry.row.querySelector('button:not(.dt-reset)');
    if (!button) return;
    clearTimeout(entry.flashTimer);
    button.classList.remove('dt-fired');
    void button.offsetWidth;  // a fire during a flash starts it again
    button.classList.add('dt-fired');
    entry.flashTimer = setTimeout(() => button.classList.remove('dt-fired'), FIRE_FLASH_MS);
  }

  // One timer per control at most, however many values arrive meanwhile: it shows the newest.
  showDeferred(name) {
    if (!this.deferred.has(name) || this.timers.has(name)) return;
    const quiet = performance.now() - (this.touched.get(name) ?? -Infinity);
    if (this.pending.has(name) || this.inFlight || quiet < ECHO_GUARD_MS) {
      this.timers.set(name, setTimeout(() => {
        this.timers.delete(name);
        this.showDeferred(name);
      }, Math.max(ECHO_GUARD_MS - quiet, 20)));
      return;
    }
    this.show(name, this.deferred.get(name));
    this.deferred.delete(name);
  }

  remove() {
    ++this.generation;
    for (const timer of this.timers.values()) clearTimeout(timer);
    history.forget(this);
    this.observer.disconnect();
    cancelAnimationFrame(this.dirtyFrame);
    if (this.pane) this.pane.dispose();
    this.element.remove();
  }
}

function panelFor(name) {
  if (!panels.has(name)) panels.set(name, new Panel(name));
  return panels.get(name);
}

// Without a channel the page says how to publish one, in the middle of the window.
function showEmpty() {
  document.getElementById('empty').hidden = panels.size !== 0;
  panelsElement.hidden = panels.size === 0;
}

search.addEventListener('input', () => {
  for (const panel of panels.values()) panel.filter(search.value);
});

// For tests and the benchmark: when each panel was built, and how long it took.
const timings = { built: [] };

const events = new EventSource('api/events');
events.addEventListener('open', () => {
  connection.dataset.state = 'connected';
  connection.textContent = 'connected';
});
events.addEventListener('error', () => {
  connection.dataset.state = 'lost';
  connection.textContent = 'connection to dialtrove serve lost; reconnecting…';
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
// Values set anywhere, the values the program reports it uses now, and each event fired.
const updates = {
  values: (panel, update) => panel.receive(update.values),
  reported: (panel, update) => panel.receiveReported(update.values),
  fired: (panel, update) => panel.fired(update.names),
};
for (const [type, apply] of Object.entries(updates)) {
  events.addEventListener(type, (event) => {
    const update = JSON.parse(event.data);
    if (panels.has(update.channel)) apply(panels.get(update.channel), update);
  });
}

// For tests and the curious: the panels by channel name, the history, the build timings.
window.dialtrove = { panels, history, timings };
