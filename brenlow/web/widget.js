/* Corvane chat widget loader.
 *
 *   <script src="https://corvane.example/widget.js"></script>
 *
 * is enough: the chat comes from the server the loader came from. The model
 * may be named before it (window.CORVANE_MODEL = 'support') or, on a page
 * that runs no inline script, on the loader's own tag:
 *
 *   <script src="https://corvane.example/widget.js" data-model="support"></script>
 *
 * window.CORVANE_BASE_URL, set before the loader, names another server.
 * Adds a chat button at the bottom right of the page and the chat in a frame
 * above it, and the global Corvane: open(), close(), toggle(), send(text).
 */
(function () {
  'use strict';
  if (document.getElementById('corvane-widget')) return;

  // The loader's own tag: the running script, or (run from a module or a
  // callback, where there is none) the page's last loader tag.
  function loaderTag() {
    if (document.currentScript) return document.currentScript;
    var tags = document.querySelectorAll('script[src]');
    for (var i = tags.length - 1; i >= 0; i--) {
      try {
        if (/\/widget\.js$/.test(new URL(tags[i].src, location.href).pathname)) return tags[i];
      } catch (e) {
        /* not an address */
      }
    }
    return null;
  }

  // The server the loader came from; the page's own origin when it cannot be told.
  function serverOf(tag) {
    try {
      if (tag && tag.src) return new URL(tag.src, location.href).origin;
    } catch (e) {
      /* not an address */
    }
    return '';
  }

  var tag = loaderTag();
  var base = String(window.CORVANE_BASE_URL || serverOf(tag)).replace(/\/+$/, '');
  var model = window.CORVANE_MODEL || (tag && tag.getAttribute('data-model')) || '';
  var src = base + '/widget' + (model ? '?model=' + encodeURIComponent(model) : '');
  var frameOrigin = new URL(src, location.href).origin;

  var style = document.createElement('style');
  style.textContent =
    '#corvane-btn{width:56px;height:56px;border-radius:50%;border:0;padding:0;cursor:pointer;' +
    'background:#7c3aed;color:#fff;display:flex;align-items:center;justify-content:center;' +
    'box-shadow:0 4px 14px rgba(0,0,0,.25);transition:transform .15s ease,box-shadow .15s ease;}' +
    '#corvane-btn:hover{transform:scale(1.08);box-shadow:0 8px 24px rgba(0,0,0,.35);}' +
    '#corvane-btn svg{width:26px;height:26px;}';
  document.head.appendChild(style);

  var root = document.createElement('div');
  root.id = 'corvane-widget';
  root.style.cssText =
    'position:fixed;right:20px;bottom:20px;z-index:2147483647;display:flex;flex-direction:column;' +
    'align-items:flex-end;gap:12px;';

  var frame = document.createElement('iframe');
  frame.src = src;
  frame.title = 'Corvane chat';
  frame.setAttribute('allow', 'clipboard-write');
  frame.style.cssText =
    'display:none;width:420px;height:620px;max-width:calc(100vw - 40px);max-height:calc(100vh - 100px);' +
    'border:0;border-radius:14px;box-shadow:0 12px 40px rgba(0,0,0,.3);background:#fff;';

  var button = document.createElement('button');
  button.id = 'corvane-btn';
  button.type = 'button';
  button.setAttribute('aria-label', 'Open chat');
  button.innerHTML =
    '<svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true"><path d="M4 3h16a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2H9l-5 4' +
    'v-4H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"/></svg>';

  root.appendChild(frame);
  root.appendChild(button);
  document.body.appendChild(root);

  // Messages posted before the frame has loaded wait for it.
  var loaded = false;
  var waiting = [];
  frame.addEventListener('load', function () {
    loaded = true;
    var queued = waiting;
    waiting = [];
    for (var i = 0; i < queued.length; i++) post(queued[i]);
  });

  function post(message) {
    if (!loaded) {
      waiting.push(message);
      return;
    }
    try {
      frame.contentWindow.postMessage(message, frameOrigin);
    } catch (e) {
      /* the frame is gone */
    }
  }

  function open() {
    frame.style.display = 'block';
    button.style.display = 'none';
    api._open = true;
    post({ type: 'corvane:open' });
  }

  function close() {
    frame.style.display = 'none';
    button.style.display = 'flex';
    api._open = false;
    post({ type: 'corvane:close' });
  }

  var api = {
    _open: false,
    open: open,
    close: close,
    toggle: function () {
      if (api._open) close();
      else open();
    },
    send: function (text) {
      open();
      post({ type: 'corvane:send', text: String(text) });
    },
  };
  window.Corvane = api;

  // Through the global, so that a page that wraps Corvane's functions sees these calls too.
  button.addEventListener('click', function () {
    window.Corvane.open();
  });
  window.addEventListener('message', function (e) {
    if (e.source !== frame.contentWindow) return;
    var data = e.data;
    if (data && data.type === 'corvane:close') window.Corvane.close();
  });
})();
