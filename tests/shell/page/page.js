// Test page: drives the native side through the page-side bridge library (bridge.js, built from
// web/src/lib/bridge.ts), runs the scenario the test program names and reports what it sees
// through the test-only command `test_report`.
import { invoke, listen, minimizeWindow, startDragging } from './bridge.js';
import { marker } from './dep.js';

// What the library never sends (window operations other than its two, malformed or non-text
// messages) is posted by hand, with ids far above the library's own so that the answers are told
// apart here; everything else from the shell goes on to the library. Every event that reaches the
// page is counted, so that one the library drops for want of a subscription shows up as stray.
const handPosted = new Map();
let nextHandPostedId = 1_000_000;
let eventsArrived = 0;
let eventsHandled = 0;
const libraryReceive = window.__kalmiraReceive;
window.__kalmiraReceive = (message) => {
  const waiter = message.type === 'reply' && handPosted.get(message.id);
  if (waiter) {
    handPosted.delete(message.id);
    message.ok ? waiter.resolve(message.value) : waiter.reject(new Error(message.error));
    return;
  }
  if (message.type === 'event') eventsArrived++;
  libraryReceive(message);
};
const postText = (text) => window.webkit.messageHandlers.kalmira.postMessage(text);
const postByHand = (fields) =>
  new Promise((resolve, reject) => {
    const id = nextHandPostedId++;
    handPosted.set(id, { resolve, reject });
    postText(JSON.stringify({ ...fields, id }));
  });
const windowOp = (op) => postByHand({ type: 'window', op });

const subscribe = (event, handler) =>
  listen(event, (envelope) => {
    eventsHandled++;
    handler(envelope);
  });
// The library resolves its operations without a value with undefined; reported as the shell's null.
const settle = (promise) =>
  promise.then((value) => ({ ok: true, value: value ?? null }), (error) => ({ ok: false, error: error.message }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(condition, ms = 10000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(10)) if (condition()) return true;
  return condition();
}
const report = (key, value) => invoke('test_report', { key, value });
const status = (text) => (document.getElementById('status').textContent = text);

// The test's instructions arrive as the text of a file; each new text is one instruction.
let lastGo = '';
async function waitForGo(ms = 60000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    const text = ((await invoke('test_go')) || '').trim();
    if (text && text !== lastGo) return (lastGo = text);
  }
  return 'timeout';
}

const scenarios = {
  async protocol() {
    const results = {};
    results.unknown = await settle(invoke('no_such_command'));
    results.caseChanged = await Promise.all(
      ['Close_App', 'CLOSE_APP', 'close_App', 'Start_Download', 'close_app ', 'start-download'].map((name) =>
        settle(invoke(name)),
      ),
    );

    const worker = [];
    await subscribe('test-worker', (e) => worker.push(e.payload));
    results.firstStart = await settle(invoke('start_download'));
    await waitFor(() => worker.includes('started'));
    results.secondStart = await settle(invoke('start_download'));
    await sleep(200);
    results.runsDuringRun = await invoke('test_worker_runs');
    await invoke('test_release_worker');
    await waitFor(() => worker.includes('finished'));
    for (let i = 0; i < 100 && (await invoke('test_worker_runs')) < 2; i++) {
      await invoke('start_download');
      await sleep(20);
    }
    results.runsAfterRun = await invoke('test_worker_runs');
    await invoke('test_release_worker');
    await waitFor(() => worker.filter((w) => w === 'finished').length === 2);
    results.workerEvents = worker;

    results.windowOps = {
      minimize: await settle(minimizeWindow()),
      start_dragging: await settle(startDragging()),
    };
    for (const op of ['close', 'set_size', 'set_position', 'set_resizable', 'destroy', 'hide', 'Minimize',
      'set_decorations']) {
      results.windowOps[op] = await settle(windowOp(op));
    }
    results.queries = {};
    for (const op of ['inner_size', 'is_resizable', 'is_decorated', 'is_minimizable', 'title', 'scale_factor']) {
      results.queries[op] = await settle(windowOp(op));
    }
    results.badMessages = [
      await settle(postByHand({ type: 'invoke' })),
      await settle(postByHand({ type: 'teleport' })),
      await settle(postByHand({ type: 'invoke', cmd: 'start_download', args: [] })),
      await settle(subscribe('bad name', () => {})),
    ];
    // Neither is answered: the first is no protocol message, the second is an object, not text.
    postText('not json at all');
    window.webkit.messageHandlers.kalmira.postMessage({ type: 'invoke', id: 903, cmd: 'close_app' });
    results.stillAnswering = await settle(invoke('test_worker_runs'));
    await report('protocol', results);
    await invoke('close_app');
  },

  async events() {
    const results = {};
    await invoke('test_emit', { event: 'seq', payloads: [-1] }); // nobody listens yet: lost
    const seq = [];
    await subscribe('seq', (e) => seq.push([e.event, e.id, e.payload]));
    const count = 300;
    await invoke('test_emit', { event: 'seq', payloads: Array.from({ length: count }, (_, i) => i) });
    await waitFor(() => seq.length >= count);
    await sleep(200);
    results.seqCount = seq.length;
    results.seqInOrder = seq.every(([event, id, payload], i) => event === 'seq' && id === seq[0][1] && payload === i);
    results.seqFirst = seq[0];

    const a = [];
    const b = [];
    const unlistenFirst = await subscribe('multi', (e) => a.push([e.id, e.payload]));
    await subscribe('multi', (e) => b.push([e.id, e.payload]));
    await invoke('test_emit', { event: 'multi', payloads: [1] });
    await waitFor(() => a.length === 1 && b.length === 1);
    results.multiIds = [a[0]?.[0], b[0]?.[0]];
    results.unlisten = await settle(unlistenFirst());
    await invoke('test_emit', { event: 'multi', payloads: [2] });
    await waitFor(() => b.length === 2);
    await sleep(200);
    results.multiA = a;
    results.multiB = b;

    const standard = [];
    for (const name of ['error', 'running', 'done', 'download-progress', 'extract-progress']) {
      await subscribe(name, (e) => standard.push([e.event, e.payload]));
    }
    await invoke('test_emit_standard');
    await waitFor(() => standard.length === 5);
    await sleep(100);
    results.standard = standard;
    // The library keeps no handler for an unsubscribed id: an event the shell still delivered to
    // one would arrive here and never be handled.
    results.stray = eventsArrived - eventsHandled;
    await report('events', results);
    await invoke('close_app');
  },

  async assets() {
    const get = async (path) => {
      const response = await fetch(path);
      return { status: response.status, type: response.headers.get('content-type'), body: await response.text() };
    };
    const results = {};
    for (const path of ['/', '/index.html', '/no/such/page', '/about', '/sub', '/sub/', '/style.css', '/dep.js']) {
      results[path] = await settle(get(path));
    }
    results.marker = marker;
    results.secure = window.isSecureContext;
    results.origin = location.origin;
    results.href = location.href;
    results.title = document.title;
    results.charset = document.characterSet;
    results.contentType = document.contentType;
    results.styleRules = document.styleSheets.length === 1 ? document.styleSheets[0].cssRules.length : -1;
    results.styled = getComputedStyle(document.getElementById('drag')).width;
    await report('assets', results);
    await invoke('close_app');
  },

  async storage() {
    const results = {};
    results.local = localStorage.getItem('kalmira-test');
    results.session = sessionStorage.getItem('kalmira-test');
    results.cookie = document.cookie;
    results.indexedDbFresh = await new Promise((resolve) => {
      const open = indexedDB.open('kalmira-test', 1);
      let fresh = false;
      open.onupgradeneeded = () => {
        fresh = true;
        open.result.createObjectStore('things');
      };
      open.onsuccess = () => {
        const transaction = open.result.transaction('things', 'readwrite');
        transaction.objectStore('things').put('kept?', 'key');
        transaction.oncomplete = () => resolve(fresh);
        transaction.onerror = () => resolve('error: ' + transaction.error);
      };
      open.onerror = () => resolve('error: ' + open.error);
    });
    localStorage.setItem('kalmira-test', 'kept?');
    sessionStorage.setItem('kalmira-test', 'kept?');
    document.cookie = 'kalmira=kept; max-age=86400; path=/';
    results.localAfterSet = localStorage.getItem('kalmira-test');
    await report('storage', results);
    await invoke('close_app');
  },

  async window() {
    const presses = [];
    document.addEventListener('mousedown', (e) => presses.push([e.target.id, e.button]));
    const clicks = [];
    document.addEventListener('click', (e) => clicks.push(e.target.id));
    await report('ready', {
      focused: await windowOp('is_focused'),
      size: await windowOp('inner_size'),
    });
    status('ready');
    for (;;) {
      const go = await waitForGo();
      if (!go.startsWith('report')) break;
      await report(go, presses.splice(0));
    }
    await report('final', { presses, clicks, href: location.href });
    await invoke('close_app');
  },

  async launch() {
    const outcome = [];
    await subscribe('done', () => outcome.push('done'));
    await subscribe('error', (e) => outcome.push('error: ' + e.payload));
    await invoke('start_download');
    await waitFor(() => outcome.length > 0, 30000);
    await report('launch', outcome);
    await invoke('close_app');
  },

  async stay() {
    await report('ready', true);
    await waitForGo();
    await invoke('close_app');
  },
};

(async () => {
  const scenario = await invoke('test_scenario');
  status(scenario);
  try {
    await scenarios[scenario]();
  } catch (error) {
    await report('failure', String(error && error.stack ? error.stack : error));
    await invoke('close_app');
  }
})();
