(function () {
  document.getElementById('snippet-origin').textContent = location.origin;

  var toast = document.getElementById('toast');
  var hideTimer = null;
  function showToast(text) {
    toast.textContent = text;
    toast.classList.add('show');
    clearTimeout(hideTimer);
    hideTimer = setTimeout(function () { toast.classList.remove('show'); }, 2000);
  }

  // Every call of the four functions also shows a toast.
  var api = window.Corvane;
  var open = api.open;
  var close = api.close;
  var toggle = api.toggle;
  var send = api.send;
  api.open = function () { open(); showToast('✅ Чат открыт'); };
  api.close = function () { close(); showToast('🔒 Чат закрыт'); };
  api.toggle = function () { toggle(); showToast('🔄 Переключение'); };
  api.send = function (text) {
    send(text);
    var s = String(text);
    showToast('💬 Отправлено: ' + (s.length > 40 ? s.slice(0, 40) + '…' : s));
  };

  function on(id, fn) {
    document.getElementById(id).addEventListener('click', function (e) {
      e.preventDefault();
      fn();
    });
  }
  on('header-toggle', function () { Corvane.toggle(); });
  on('hero-open', function () { Corvane.open(); });
  on('hero-ask', function () { Corvane.send('Расскажи о своих возможностях'); });
  on('demo-open', function () { Corvane.open(); });
  on('demo-toggle', function () { Corvane.toggle(); });
  on('demo-send', function () { Corvane.send('Привет! Чем ты можешь помочь?'); });
  on('demo-link', function () { Corvane.open(); });
  on('demo-help', function () { Corvane.send('Помоги мне разобраться с интерфейсом'); });

  // Example: open the chat 5 seconds after the page loaded.
  var autoOpen = null;
  // autoOpen = setTimeout(function () { Corvane.open(); }, 5000);
  on('demo-auto', function () {
    clearTimeout(autoOpen);
    autoOpen = null;
    alert('Авто-открытие отключено');
  });
})();
