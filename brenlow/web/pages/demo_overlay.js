(function () {
  var tabs = Array.prototype.slice.call(document.querySelectorAll('#tabs button'));
  var frame = document.getElementById('frame');

  function widgetFrame() {
    var box = document.getElementById('corvane-widget');
    return box ? box.querySelector('iframe') : null;
  }

  function show(url) {
    frame.src = '/proxy?url=' + encodeURIComponent(url);
  }

  function activate(tab) {
    tabs.forEach(function (t) { t.classList.toggle('active', t === tab); });
    show(tab.getAttribute('data-url'));
    var model = tab.getAttribute('data-model');
    window.CORVANE_MODEL = model;
    try {
      widgetFrame().contentWindow.postMessage({ type: 'corvane:model', model: model }, location.origin);
    } catch (e) {
      /* the widget is not there yet: it reads CORVANE_MODEL when it starts */
    }
  }

  tabs.forEach(function (t) {
    t.addEventListener('click', function () { activate(t); });
  });

  // Links the agent shows in the chat open here, through the proxy.
  window.addEventListener('message', function (e) {
    var data = e.data;
    if (e.origin !== location.origin || !data || data.type !== 'corvane:navigate') return;
    if (typeof data.url !== 'string' || !data.url) return;
    show(data.url);
    console.log('Agent navigated to:', data.url);
  });

  if (!tabs.length) {
    var notice = document.createElement('div');
    notice.id = 'notice';
    notice.textContent = 'Вкладки не настроены: добавьте сайты и агентов в config/demo.yaml.';
    document.getElementById('tabs').appendChild(notice);
    return;
  }
  var wanted = new URLSearchParams(location.search).get('model');
  var first = tabs.filter(function (t) { return t.getAttribute('data-model') === wanted; })[0] || tabs[0];
  activate(first);
})();
