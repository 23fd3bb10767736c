// Test page: speaks the bridge protocol by itself and runs the scenario the test program names,
// reporting what it sees through the test-only command `test_report`.
import { marker } from './dep.js';

const pending = new Map();
const handlers = new Map();
const stray = [];
let nextId = 1;

window.__kalmiraReceive = (message) => {
  if (message.type === 'reply') {
    const waiter = pending.get(message.id);
    pending.delete(message.id);
    if (waiter) message.ok ? waiter.resolve(message.value) : waiter.reject(new Error(message.error));
  } else if (message.type === 'event') {
    const handler = handlers.get(message.id);
    handler ? handler(message) : stray.push(message);
  }
};

const postText = (text) => window.webkit.messageHandlers.kalmira.postMessage(text);
const requestWithId = (id, text) =>
  new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    postText(text);
  });
const request = (message) => {
  const id = nextId++;
  return requestWithId(id, JSON.stringify({ ...message, id }));
};
const invoke = (cmd, args = {}) => request({ type: 'invoke', cmd, args });
const windowOp = (op) => request({ type: 'window', op });
async function listen(event, handler) {
  const id = await request({ type: 'listen', event });
  handlers.set(id, handler);
  return { id, unlisten: () => request({ type: 'unlisten', event, subscription: id }) };
}
const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: error.message }));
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
    await listen('test-worker', (e) => worker.push(e.payload));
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

    results.windowOps = {};
    for (const op of ['minimize', 'start_dragging', 'close', 'set_size', 'set_position', 'set_resizable', 'destroy',
      'hide', 'Minimize', 'set_decorations']) {
      results.windowOps[op] = await settle(windowOp(op));
    }
    results.queries = {};
    for (const op of ['inner_size', 'is_resizable', 'is_decorated', 'is_minimizable', 'title', 'scale_factor']) {
      results.queries[op] = await settle(windowOp(op));
    }
    results.badMessages = [
      await settle(requestWithId(900, '{"type":"invoke","id":900}')),
      await settle(requestWithId(901, '{"type":"teleport","id":901}')),
      await settle(requestWithId(902, '{"type":"invoke","id":902,"cmd":"start_download","args":[]}')),
      await settle(request({ type: 'listen', event: 'bad name' })),
    ];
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
    const subscription = await listen('seq', (e) => seq.push([e.event, e.id, e.payload]));
    const count = 300;
    await invoke('test_emit', { event: 'seq', payloads: Array.from({ length: count }, (_, i) => i) });
    await waitFor(() => seq.length >= count);
    await sleep(200);
    results.seqCount = seq.length;
    results.seqInOrder = seq.every(([event, id, payload], i) => event === 'seq' && id === subscription.id && payload === i);
    results.seqFirst = seq[0];

    const a = [];
    const b = [];
    const first = await listen('multi', (e) => a.push([e.id, e.payload]));
    const second = await listen('multi', (e) => b.push([e.id, e.payload]));
    results.multiIds = [first.id, second.id];
    await invoke('test_emit', { event: 'multi', payloads: [1] });
    await waitFor(() => a.length === 1 && b.length === 1);
    results.unlisten = await settle(first.unlisten());
    await invoke('test_emit', { event: 'multi', payloads: [2] });
    await waitFor(() => b.length === 2);
    await sleep(200);
    results.multiA = a;
    results.multiB = b;

    const standard = [];
    for (const name of ['error', 'running', 'done', 'download-progress', 'extract-progress']) {
      await listen(name, (e) => standard.push([e.event, e.payload]));
    }
    await invoke('test_emit_standard');
    await waitFor(() => standard.length === 5);
    await sleep(100);
    results.standard = standard;
    results.stray = stray.length;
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
    await listen('done', () => outcome.push('done'));
    await listen('error', (e) => outcome.push('error: ' + e.payload));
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
