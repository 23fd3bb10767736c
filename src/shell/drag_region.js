// Drag regions, put by the shell into every page it shows before the page's own scripts run (the
// page tests inject this same file). A primary-button press on an element that itself carries
// data-kalmira-drag-region (with any value but "false"; the mark is not inherited by children)
// asks the shell to start a native move of the window, and the press goes no further into the
// page. The request uses id -1, which the page's own library never uses, so its answer is dropped
// by the page.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kalmira;
  if (!handler) return;
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element)) return;
    const mark = target.getAttribute('data-kalmira-drag-region');
    if (mark === null || mark === 'false') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    handler.postMessage(JSON.stringify({ type: 'window', id: -1, op: 'start_dragging' }));
  }, true);
})();
