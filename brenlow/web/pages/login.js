(function () {
  // Only a path of this site: one "/" followed by neither "/" nor a backslash, no
  // control character and no scheme, checked as given and once more decoded.
  function samePath(value) {
    return value.charAt(0) === '/' && value.charAt(1) !== '/' && value.charAt(1) !== '\\' &&
      !/[\u0000-\u001f\u007f]/.test(value) && !/^\/[^\/?#]*:/.test(value);
  }
  function safeNext(value) {
    if (!value) return '/sessions';
    var decoded;
    try { decoded = decodeURIComponent(value); } catch (e) { return '/sessions'; }
    return samePath(value) && samePath(decoded) ? value : '/sessions';
  }
  var next = safeNext(new URLSearchParams(location.search).get('next'));
  var user = document.getElementById('username');
  var pass = document.getElementById('password');
  var button = document.getElementById('submit');
  var error = document.getElementById('error');
  user.focus();
  function submit() {
    error.style.display = 'none';
    button.disabled = true;
    fetch('/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: user.value, password: pass.value })
    }).then(function (res) {
      button.disabled = false;
      if (res.ok) { location.href = next; } else { error.style.display = 'block'; }
    }).catch(function () {
      button.disabled = false;
      error.style.display = 'block';
    });
  }
  button.addEventListener('click', submit);
  pass.addEventListener('keydown', function (e) { if (e.key === 'Enter') submit(); });
})();
