// ChatPopup: a floating chat button that opens a panel holding a ChatWidget.
import { ChatWidget } from './widget.js';

const CHAT_ICON =
  '<svg viewBox="0 0 24 24" width="26" height="26" aria-hidden="true" fill="currentColor">' +
  '<path d="M4 4h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H8l-4 4V6a2 2 0 0 1 2-2z"/></svg>';

export class ChatPopup {
  // Options: those of ChatWidget, plus `buttonLabel`, `title` ("Chat") and
  // `container` (where the button and the panel go; the page body).
  constructor(options = {}) {
    this.options = { title: 'Chat', ...options };
    const host = this.options.container
      ? (typeof this.options.container === 'string' ? document.querySelector(this.options.container) : this.options.container)
      : document.body;

    this.root = document.createElement('div');
    this.root.className = 'cw-popup';
    if (this.options.theme) this.root.classList.add('cw-popup-' + this.options.theme);

    this.button = document.createElement('button');
    this.button.type = 'button';
    this.button.className = 'cw-popup-btn';
    this.button.setAttribute('aria-label', 'Open chat');
    if (this.options.buttonLabel) this.button.textContent = this.options.buttonLabel;
    else this.button.innerHTML = CHAT_ICON;
    this.button.addEventListener('click', () => this.toggle());

    this.panel = document.createElement('div');
    this.panel.className = 'cw-popup-panel';
    this.panel.hidden = true;
    const header = document.createElement('div');
    header.className = 'cw-popup-header';
    const title = document.createElement('span');
    title.className = 'cw-popup-title';
    title.textContent = this.options.title;
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'cw-popup-close';
    close.setAttribute('aria-label', 'Close');
    close.textContent = '×';
    close.addEventListener('click', () => this.close());
    header.append(title, close);
    const body = document.createElement('div');
    body.className = 'cw-popup-body';
    this.panel.append(header, body);
    this.root.append(this.panel, this.button);
    host.append(this.root);

    const { buttonLabel, title: _title, container, ...widgetOptions } = this.options;
    this.widget = new ChatWidget(body, widgetOptions);
  }

  get isOpen() {
    return !this.panel.hidden;
  }

  open() {
    this.panel.hidden = false;
    this.root.classList.add('cw-popup-open');
  }

  close() {
    this.panel.hidden = true;
    this.root.classList.remove('cw-popup-open');
  }

  toggle() {
    if (this.isOpen) this.close();
    else this.open();
  }

  beginMessage(text) {
    this.open();
    this.widget.beginMessage(text);
  }

  feedToken(ch) {
    this.widget.feedToken(ch);
  }

  finalize() {
    this.widget.finalize();
  }

  streamResponse(text, delay) {
    this.widget.streamResponse(text, delay);
  }

  clear() {
    this.widget.clear();
  }

  clearAll() {
    this.widget.clearAll();
  }

  setTheme(theme) {
    if (this.options.theme) this.root.classList.remove('cw-popup-' + this.options.theme);
    this.options.theme = theme;
    if (theme) this.root.classList.add('cw-popup-' + theme);
    this.widget.setTheme(theme);
  }

  get isBusy() {
    return this.widget.isBusy;
  }

  setBusy(busy) {
    this.widget.setBusy(busy);
  }
}
