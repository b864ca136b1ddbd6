// The flame graph's script at work: hookreport writes the SVG of a small trace, the script
// runs against a small stand-in for the browser's DOM, and the test hovers, zooms,
// searches and resets as a user would, checking what the picture shows after each step.
//
//   node flame_graph_script_test.js HOOKREPORT SCRATCH_DIR
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');

const [hookreport, scratch] = process.argv.slice(2);
fs.rmSync(scratch, {recursive: true, force: true});
fs.mkdirSync(scratch, {recursive: true});

// Thread 1: main [0,90] calls walk [10,80], which calls walk [20,60], which calls leaf
// [30,50]. Thread 2: main [25,100] calls leaf [70,75]. Times in ms after 100.
const names = ['main', 'walk', 'leaf'];
const records = [
  [1, 100, 1],
  [2, 110, 1],
  [2, 120, 1],
  [1, 125, 2],
  [3, 130, 1],
  [3, 150, -1],
  [2, 160, -1],
  [3, 170, 2],
  [3, 175, -2],
  [2, 180, -1],
  [1, 190, -1],
  [1, 200, -2],
];
const slots = Buffer.alloc(32 * names.length);
names.forEach((n, i) => slots.write(n, 32 * i));
fs.writeFileSync(path.join(scratch, 'KALVORN.NMS'), slots);
const events = Buffer.alloc(8 * records.length);
records.forEach(([index, time, thread], i) => {
  events.writeUInt16LE(index, 8 * i);
  events.writeUInt32LE(time, 8 * i + 2);
  events.writeInt16LE(thread, 8 * i + 6);
});
fs.writeFileSync(path.join(scratch, 'KALVORN.DBX'), events);
const file = path.join(scratch, 'flame.svg');
execFileSync(hookreport, ['--svg', file, scratch]);
const svg = fs.readFileSync(file, 'utf8');

// The DOM the script uses: attributes, style, text, listeners, querySelector by tag.
function attributes(text) {
  const a = {};
  text.replace(/([\w:-]+)="([^"]*)"/g, (_, k, v) => {
    a[k] = v;
  });
  return a;
}
class Element {
  constructor(tag, attrs, text) {
    Object.assign(this, {tag, attrs, text: text || '', kids: [], style: {}, listeners: {}});
    this.style.display = /display:none/.test(attrs.style || '') ? 'none' : '';
  }
  get textContent() { return this.text; }
  set textContent(t) { this.text = t; }
  getAttribute(k) { return k in this.attrs ? this.attrs[k] : null; }
  hasAttribute(k) { return k in this.attrs; }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  querySelector(tag) { return this.kids.find((k) => k.tag === tag) || null; }
  addEventListener(type, f) { (this.listeners[type] = this.listeners[type] || []).push(f); }
  // Runs the listeners, then the root's unless one stopped the event.
  fire(type) {
    let stopped = false;
    const e = {stopPropagation() { stopped = true; }, preventDefault() {}};
    (this.listeners[type] || []).forEach((f) => f(e));
    if (!stopped && this !== root) root.fire(type);
  }
}
const root = new Element('svg', attributes(svg.match(/<svg ([^>]*)>/)[1]));
root.viewBox = {
  baseVal: {height: +root.getAttribute('viewBox').split(' ')[3]}
};
root.getBoundingClientRect = () => ({width: 800});
const frames = [];
const frameRe =
    /<g class="f" ([^>]*)><title>([^<]*)<\/title><rect ([^>]*)\/><text ([^>]*)>([^<]*)<\/text><\/g>/g;
for (const m of svg.matchAll(frameRe)) {
  const g = new Element('g', attributes(m[1]));
  g.kids.push(
      new Element('title', {}, m[2]), new Element('rect', attributes(m[3])),
      new Element('text', attributes(m[4]), m[5]));
  frames.push(g);
}
const ids = {};
for (const m of svg.matchAll(/<text id="([^"]*)"([^>]*)>([^<]*)<\/text>/g)) {
  ids[m[1]] = new Element('text', attributes(m[2]), m[3]);
}
let answer = null;  // what window.prompt returns
const keydown = [];
global.window = {
  addEventListener(type, f) {
    if (type === 'keydown') keydown.push(f);
  },
  prompt: () => answer,
};
global.document = {
  documentElement: root,
  querySelectorAll: (sel) => (sel === 'g.f' ? frames : []),
  getElementById: (id) => ids[id] || null,
};
(0, eval)(svg.match(/<script[^>]*><!\[CDATA\[([\s\S]*)\]\]><\/script>/)[1]);

const frame = (name, depth) => {
  const g =
      frames.find((f) => f.getAttribute('data-n') === name && +f.getAttribute('data-d') === depth);
  assert.ok(g, `no frame ${name} at depth ${depth}`);
  return g;
};
const rect = (g) => g.querySelector('rect');
const shown = () =>
    frames.filter((g) => g.style.display !== 'none').map((g) => g.getAttribute('data-n'));
// data-x and data-w carry three decimals: a frame is placed to within a hundredth of a pixel.
const near = (a, b) => assert.ok(Math.abs(+a - b) < 0.01, `${a} is not ${b}`);
const all = frames.map((g) => g.getAttribute('data-n'));

// Loaded: nothing zoomed or searched; the height follows the width the window gives.
assert.strictEqual(ids.unzoom.style.display, 'none');
assert.strictEqual(ids.search.textContent, 'Search');
assert.strictEqual(
    root.getAttribute('height'), String(Math.round(800 * root.viewBox.baseVal.height / 1200)));
assert.deepStrictEqual(
    all, ['all', 'thread 1', 'main', 'walk', 'walk', 'leaf', 'thread 2', 'main', 'leaf']);

// The info line: a function's total, self, calls and share; a thread's total and share.
const walk = frame('walk', 5);  // all, thread 1, main, walk, walk
walk.fire('mouseover');
assert.strictEqual(ids.details.textContent, 'walk: 40 ms, self 20 ms, 1 call, 24.24%');
walk.fire('mouseout');
assert.strictEqual(ids.details.textContent, '');
frame('main', 3).fire('mouseover');
assert.strictEqual(ids.details.textContent, 'main: 90 ms, self 20 ms, 1 call, 54.55%');
frame('thread 2', 2).fire('mouseover');
assert.strictEqual(ids.details.textContent, 'thread 2: 75 ms, 45.45%');

// A click zooms: the frame fills the width, its callees scale with it, its callers are
// drawn faded across the width and named in the zoom path, the rest is hidden.
walk.fire('click');
assert.strictEqual(
    ids['zoom-path'].textContent, 'Zoom: all \u203a thread 1 \u203a main \u203a walk \u203a walk');
assert.strictEqual(ids.unzoom.style.display, '');
assert.deepStrictEqual(shown(), ['all', 'thread 1', 'main', 'walk', 'walk', 'leaf']);
near(rect(walk).getAttribute('x'), 10);
near(rect(walk).getAttribute('width'), 1180);
near(rect(frame('leaf', 6)).getAttribute('width'), 590);  // 20 of walk's 40 ms
assert.strictEqual(frame('main', 3).style.opacity, '0.5');
near(rect(frame('main', 3)).getAttribute('width'), 1180);
assert.strictEqual(walk.style.opacity, '');

// Search: the matches highlighted, their share of all time, nested matches counted once.
const fills = frames.map((g) => rect(g).getAttribute('fill'));
answer = '^leaf$';
ids.search.fire('click');
assert.strictEqual(ids.matched.textContent, 'Matched: 15.15%');  // 25 of 165 ms
assert.strictEqual(ids.search.textContent, 'Reset search');
frames.forEach((g, i) => {
  const hit = g.getAttribute('data-n') === 'leaf';
  assert.strictEqual(rect(g).getAttribute('fill') === fills[i], !hit, g.getAttribute('data-n'));
});
ids.search.fire('click');  // "Reset search"
assert.strictEqual(ids.matched.textContent, '');
assert.deepStrictEqual(frames.map((g) => rect(g).getAttribute('fill')), fills);
answer = 'wa.k';
keydown.forEach((f) => f({keyCode: 70, ctrlKey: true, preventDefault() {}}));
assert.strictEqual(ids.matched.textContent, 'Matched: 42.42%');  // the outer walk's 70 ms
ids.search.fire('click');
answer = '(';
ids.search.fire('click');
assert.strictEqual(ids.matched.textContent, 'Not a pattern: (');

// "Reset zoom" and a click on the background show the whole picture again.
ids.unzoom.fire('click');
assert.deepStrictEqual(shown(), all);
assert.strictEqual(ids.unzoom.style.display, 'none');
assert.strictEqual(ids['zoom-path'].textContent, '');
near(rect(walk).getAttribute('width'), +walk.getAttribute('data-w'));
frame('thread 2', 2).fire('click');
assert.deepStrictEqual(shown(), ['all', 'thread 2', 'main', 'leaf']);
root.fire('click');
assert.deepStrictEqual(shown(), all);
assert.strictEqual(frame('main', 3).style.opacity, '');
console.log('flame graph script: all steps passed');
