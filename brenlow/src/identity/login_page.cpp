/*
 * Serves the login form as one self-contained HTML page with its style and script inside. The
 * script posts the name and password as JSON to /login and, when that succeeds, moves the browser
 * to the path given in the "next" query parameter. The session cookie arrives with the response to
 * that post and is HttpOnly, so the script neither sees nor stores it.
 */
#include "brenlow/identity/login.hpp"

namespace brenlow::identity {
namespace {

// The "next" value comes from the address bar, so anyone who makes a link can choose it, and
// safeNext replaces whatever could lead to another site by /sessions. URLSearchParams has already
// decoded it once. If the result is "/%2Fhost", it passes as given, but decoding again yields
// "//host", which a browser takes for another host, so it is refused. A colon in the first path
// segment, as in "/a:b", is refused too, and so is a malformed percent sequence. The element ids
// in the markup must match those the script looks up.
constexpr std::string_view kLoginPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Corvane — Login</title>
<style>
:root {
  --bg: #0f1117; --surface: #171a23; --surface2: #1f2430; --text: #e6e8ee; --text2: #9aa1b2;
  --accent: #7c3aed; --accent2: #a855f7; --red: #ef4444; --border: #2a2f3d;
}
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  background: var(--bg); color: var(--text); font-family: system-ui, -apple-system, "Segoe UI", sans-serif; }
.card { width: 100%; max-width: 360px; margin: 16px; padding: 28px; background: var(--surface);
  border: 1px solid var(--border); border-radius: 12px; }
h1 { margin: 0 0 4px; font-size: 22px; }
.sub { margin: 0 0 20px; color: var(--text2); font-size: 14px; }
label { display: block; margin: 12px 0 6px; color: var(--text2); font-size: 13px; }
input { width: 100%; padding: 10px 12px; background: var(--surface2); color: var(--text);
  border: 1px solid var(--border); border-radius: 8px; font-size: 15px; }
input:focus { outline: none; border-color: var(--accent2); }
button { width: 100%; margin-top: 20px; padding: 11px; border: 0; border-radius: 8px; cursor: pointer;
  background: linear-gradient(135deg, var(--accent), var(--accent2)); color: #fff; font-size: 15px; }
button:disabled { opacity: 0.6; cursor: default; }
.error { display: none; margin-bottom: 8px; color: var(--red); font-size: 14px; }
</style>
</head>
<body>
<div class="card">
  <h1>Corvane</h1>
  <p class="sub">Sign in to the admin console</p>
  <div class="error" id="error">Invalid username or password</div>
  <label for="username">Username</label>
  <input type="text" id="username" name="username" autocomplete="username" autofocus>
  <label for="password">Password</label>
  <input type="password" id="password" name="password" autocomplete="current-password">
  <button id="submit">Sign in</button>
</div>
<script>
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
</script>
</body>
</html>
)html";

}  // namespace

server::HandlerReply login_page() {
    server::HandlerReply reply;
    reply.content_type = "text/html; charset=utf-8";
    // The page is the same for every request; nothing from the request is written into it, and
    // "next" is read in the browser. The reply's status stays at its default.
    reply.body = std::string(kLoginPage);
    return reply;
}

}  // namespace brenlow::identity
