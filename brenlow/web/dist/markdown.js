// Streaming markdown for chat answers.
//
// Text arrives in arbitrary pieces. Complete lines are classified into
// blocks (text, tool call, tool result, tool progress) and only blocks not
// yet rendered are turned into render commands; the unfinished last line is
// shown separately as the "live" line. The widget applies the commands in
// order to the assistant bubble, so a message is never re-rendered as a
// whole: table rows and code lines are appended to existing elements.
//
// Commands are plain objects with a `type`:
//   begin_bubble                          start the assistant bubble
//   update_html {html}                    replace the live line
//   add_block {html} | {block}            append rendered markdown, or a result block
//   append_table_row {table, html}        append a <tr> to tbody[data-table=table]
//   append_code_line {html}               append an escaped line to the open code element
//   update_tool_card {name, html}         turn the pending call card of `name` into a result card
//   update_tool_card_progress {name, html} replace the label of the pending call card of `name`
//   finish_message                        the stream has ended
//   apply_highlight {language}            highlight the last code element again

export const BlockKind = Object.freeze({ Text: 1, ToolCall: 2, ToolResult: 3, ToolProgress: 4 });

const TOOL_CALL_LINE = /^\[TOOL\] \*\*(.+?)\*\*\.\.\.?$/;
const TOOL_RESULT_LINE = /^\[RESULT\] \*\*(.+?)\*\*: (.*)/;
const TABLE_SEPARATOR = /^[|\-: ]+$/;
const HEADING = /^(#{1,6}) (.*)$/;
const BULLET_ITEM = /^[-*] (.*)$/;
const NUMBERED_ITEM = /^(\d+)\. (.*)$/;
const RULE = /^(?:-{3,}|\*{3,}|_{3,})$/;
const RESULT_LOOKAHEAD = 5;

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"]/g, (c) => ESCAPES[c]);
}

// An escaped address as the browser reads it: it drops leading controls and
// spaces, and tabs and line feeds anywhere.
function browserForm(address) {
  return address.replace(/&amp;/g, '&').replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+/, '');
}

const SCHEME = /^([a-zA-Z][a-zA-Z0-9+.-]*):/;

// Addresses that may become a link or an image: web addresses, mail, and
// relative ones. Anything with another scheme (javascript:, data:, ...)
// stays plain text, since the text comes from a model and is not trusted.
function safeAddress(address) {
  const scheme = SCHEME.exec(browserForm(address));
  if (!scheme) return true;
  return ['http', 'https', 'mailto'].includes(scheme[1].toLowerCase());
}

// An address on the page's own server: relative, with no scheme and no host
// of its own ("//host/x" and its backslash spellings name another host).
function ownAddress(address) {
  const decoded = browserForm(address);
  return !SCHEME.test(decoded) && !/^[\\/]{2}/.test(decoded);
}

// Inline markdown of one line: escape first, then images, bold, inline
// code, links and bare web addresses. Finished elements are parked behind
// placeholders so that later passes cannot rewrite their contents. An image
// is shown only from the page's own server; one from anywhere else becomes a
// link to it, so that showing an answer never makes the browser fetch from
// another host.
export function renderInline(text) {
  const parked = [];
  const park = (html) => `\u0000${parked.push(html) - 1}\u0000`;
  let s = escapeHtml(String(text ?? '').replace(/\u0000/g, ''));
  // Code spans are literal: nothing inside them is markdown.
  s = s.replace(/`([^`]+)`/g, (_, code) => park(`<code>${code}</code>`));
  // An address never holds a parked element: restored inside the quoted
  // attribute, the element's own quotes would end it.
  s = s.replace(/!\[([^\]]*)\]\(([^)\s\u0000]+)\)/g, (whole, alt, src) => {
    if (!safeAddress(src)) return whole;
    if (ownAddress(src)) return park(`<img src="${src}" alt="${alt}">`);
    return park(`<a href="${src}" target="_blank" rel="noopener noreferrer">${alt || src}</a>`);
  });
  s = s.replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>');
  s = s.replace(/\[([^\]]+)\]\(([^)\s\u0000]+)\)/g, (whole, label, href) =>
    safeAddress(href) ? park(`<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`) : whole);
  s = s.replace(/https?:\/\/(?:(?!&quot;|&lt;|&gt;)[^\s<>"\u0000])+/g, (url) => {
    const trail = /[.,;:!?)]+$/.exec(url);
    const core = trail ? url.slice(0, -trail[0].length) : url;
    return park(`<a href="${core}" target="_blank" rel="noopener noreferrer">${core}</a>`) + (trail ? trail[0] : '');
  });
  // Parked elements may hold placeholders of earlier ones.
  let before;
  do {
    before = s;
    s = s.replace(/\u0000(\d+)\u0000/g, (_, i) => parked[Number(i)]);
  } while (s !== before);
  return s;
}

export function classifyLine(line) {
  let m = TOOL_CALL_LINE.exec(line);
  if (m) return { kind: BlockKind.ToolCall, name: m[1], text: '' };
  m = TOOL_RESULT_LINE.exec(line);
  if (m) return { kind: BlockKind.ToolResult, name: m[1], text: m[2] };
  return { kind: BlockKind.Text, text: line };
}

const isTableLine = (line) => line.length > 1 && line.startsWith('|') && line.endsWith('|');
const isSeparator = (line) => TABLE_SEPARATOR.test(line) && line.includes('-') && line.includes('|');

function splitCells(line) {
  return line.slice(1, -1).split('|').map((cell) => cell.trim());
}

function tableRowHtml(line, tag = 'td') {
  return `<tr>${splitCells(line).map((c) => `<${tag}>${renderInline(c)}</${tag}>`).join('')}</tr>`;
}

// Everything the line renderer remembers between lines of one message.
export function createLineState() {
  return {
    codeOpen: false,
    codeLanguage: '',
    tableOpen: false,
    pendingHeader: null, // a table-looking line waiting for its separator
    deferredRow: null,   // a row held back one line: it may still be a header
    tableCount: 0,
  };
}

function paragraphHtml(line) {
  return `<p>${renderInline(line)}</p>`;
}

function openTable(state, headerLine, out) {
  state.tableCount += 1;
  state.tableOpen = true;
  out.push({
    type: 'add_block',
    html: `<table class="cw-md-table"><thead>${tableRowHtml(headerLine, 'th')}</thead>` +
          `<tbody data-table="${state.tableCount}"></tbody></table>`,
  });
}

function emitDeferredRow(state, out) {
  if (state.deferredRow === null) return;
  out.push({ type: 'append_table_row', table: state.tableCount, html: tableRowHtml(state.deferredRow) });
  state.deferredRow = null;
}

function plainLine(line) {
  if (line === '') return '<br>';
  let m = HEADING.exec(line);
  if (m) {
    const level = m[1].length;
    return `<h${level}>${renderInline(m[2])}</h${level}>`;
  }
  if (RULE.test(line)) return '<hr>';
  m = BULLET_ITEM.exec(line);
  if (m) return `<ul><li>${renderInline(m[1])}</li></ul>`;
  m = NUMBERED_ITEM.exec(line);
  if (m) return `<ol start="${m[1]}"><li>${renderInline(m[2])}</li></ol>`;
  if (line.startsWith('> ')) return `<blockquote>${renderInline(line.slice(2))}</blockquote>`;
  return paragraphHtml(line);
}

// The line renderer: one complete text line in, render commands out.
export function renderLine(state, rawLine) {
  const line = rawLine.replace(/\r$/, '');
  const out = [];

  if (line.startsWith('```')) {
    settleTable(state, out);
    if (!state.codeOpen) {
      const language = line.slice(3).trim().split(/\s+/)[0] || '';
      state.codeOpen = true;
      state.codeLanguage = language;
      const cls = language ? ` class="language-${escapeHtml(language)}"` : '';
      out.push({ type: 'add_block', html: `<pre><code${cls}></code></pre>` });
    } else {
      state.codeOpen = false;
      out.push({ type: 'apply_highlight', language: state.codeLanguage });
      state.codeLanguage = '';
    }
    return out;
  }
  if (state.codeOpen) {
    out.push({ type: 'append_code_line', html: escapeHtml(line) + '\n' });
    out.push({ type: 'apply_highlight', language: state.codeLanguage });
    return out;
  }

  const trimmed = line.trim();
  if (state.pendingHeader !== null) {
    const header = state.pendingHeader;
    state.pendingHeader = null;
    if (isSeparator(trimmed)) {
      openTable(state, header, out);
      return out;
    }
    out.push({ type: 'add_block', html: paragraphHtml(header) });
  }
  if (state.tableOpen) {
    if (state.deferredRow !== null && isSeparator(trimmed)) {
      // The held-back row was the header of a new table.
      const header = state.deferredRow;
      state.deferredRow = null;
      openTable(state, header, out);
      return out;
    }
    if (isTableLine(trimmed)) {
      emitDeferredRow(state, out);
      state.deferredRow = trimmed;
      return out;
    }
    settleTable(state, out);
  }
  if (isTableLine(trimmed)) {
    state.pendingHeader = trimmed;
    return out;
  }
  out.push({ type: 'add_block', html: plainLine(trimmed) });
  return out;
}

// Ends an open table (its held-back row becomes its last row) and turns a
// header that never got its separator into a paragraph.
function settleTable(state, out) {
  if (state.tableOpen) {
    emitDeferredRow(state, out);
    state.tableOpen = false;
  }
  if (state.pendingHeader !== null) {
    out.push({ type: 'add_block', html: paragraphHtml(state.pendingHeader) });
    state.pendingHeader = null;
  }
}

// The server writes a tool result's line breaks as " ↵ " (each event is one
// line); a card shows them as breaks again.
export function toolLabelHtml(label) {
  return escapeHtml(String(label ?? '').replace(/ \u21B5 /g, '\n')).replace(/\n/g, '<br>');
}

function toolCardHtml(kind, name, label) {
  const icon = kind === 'call' ? '⚙' : '✔';
  return `<div class="tool-card tool-${kind}" data-name="${escapeHtml(name)}">` +
         `<span class="tool-icon">${icon}</span><span class="tool-label">${toolLabelHtml(label)}</span></div>`;
}

// One assistant message's renderer: buffer, classified blocks, tool cards.
export class StreamRenderer {
  constructor() {
    this.buffer = '';
    this.blocks = [];
    this.rendered = 0;
    this.lines = createLineState();
    this.pendingTools = new Map(); // tool name -> number of call cards waiting for a result
    this.liveHtml = '';
    this.finished = false;
  }

  begin() {
    return [{ type: 'begin_bubble' }];
  }

  // Appends streamed text; returns the commands for what became renderable.
  push(text) {
    if (this.finished || !text) return [];
    this.buffer += text;
    let nl = this.buffer.indexOf('\n');
    while (nl !== -1) {
      this.blocks.push(classifyLine(this.buffer.slice(0, nl).replace(/\r$/, '')));
      this.buffer = this.buffer.slice(nl + 1);
      nl = this.buffer.indexOf('\n');
    }
    return this.renderPending();
  }

  toolCall(name, text) {
    return this.addToolBlock({ kind: BlockKind.ToolCall, name, text: text || '' });
  }

  toolResult(name, text) {
    return this.addToolBlock({ kind: BlockKind.ToolResult, name, text: text || '' });
  }

  toolProgress(name, text) {
    if (this.finished) return [];
    this.blocks.push({ kind: BlockKind.ToolProgress, name, text: text || '' });
    return this.renderPending();
  }

  resultBlocks(blocks) {
    if (this.finished) return [];
    return (blocks || []).map((block) => ({ type: 'add_block', block }));
  }

  addToolBlock(block) {
    if (this.finished) return [];
    this.flushLine();
    this.blocks.push(block);
    return this.renderPending();
  }

  flushLine() {
    if (this.buffer !== '') {
      this.blocks.push(classifyLine(this.buffer));
      this.buffer = '';
    }
  }

  renderPending(withLive = true) {
    const out = [];
    while (this.rendered < this.blocks.length) {
      const index = this.rendered++;
      this.renderBlock(index, out);
    }
    if (!withLive) return mergeHighlights(out);
    const live = this.lines.codeOpen ? '' : renderInline(this.buffer);
    if (live !== this.liveHtml) {
      this.liveHtml = live;
      out.push({ type: 'update_html', html: live });
    }
    return mergeHighlights(out);
  }

  renderBlock(index, out) {
    const block = this.blocks[index];
    if (block.consumed) return;
    switch (block.kind) {
      case BlockKind.Text:
        out.push(...renderLine(this.lines, block.text));
        return;
      case BlockKind.ToolCall: {
        settleTable(this.lines, out);
        const end = Math.min(this.blocks.length, index + 1 + RESULT_LOOKAHEAD);
        for (let j = index + 1; j < end; j++) {
          const next = this.blocks[j];
          if (next.kind === BlockKind.ToolResult && next.name === block.name && !next.consumed) {
            next.consumed = true;
            out.push({ type: 'add_block', html: toolCardHtml('result', block.name, next.text || block.name) });
            return;
          }
        }
        out.push({ type: 'add_block', html: toolCardHtml('call', block.name, block.text || 'Running...') });
        this.pendingTools.set(block.name, (this.pendingTools.get(block.name) || 0) + 1);
        return;
      }
      case BlockKind.ToolResult: {
        settleTable(this.lines, out);
        const label = block.text || block.name;
        const waiting = this.pendingTools.get(block.name) || 0;
        if (waiting > 0) {
          if (waiting === 1) this.pendingTools.delete(block.name);
          else this.pendingTools.set(block.name, waiting - 1);
          out.push({
            type: 'update_tool_card',
            name: block.name,
            html: `<span class="tool-icon">✔</span><span class="tool-label">${toolLabelHtml(label)}</span>`,
          });
        } else {
          out.push({ type: 'add_block', html: toolCardHtml('result', block.name, label) });
        }
        return;
      }
      case BlockKind.ToolProgress:
        if (this.pendingTools.has(block.name)) {
          out.push({ type: 'update_tool_card_progress', name: block.name, html: escapeHtml(block.text || block.name) });
        }
        return;
      default:
    }
  }
}

// Consecutive highlight requests for the same code element collapse into
// the last one: highlighting once per batch of appended lines is enough.
function mergeHighlights(commands) {
  const out = [];
  for (const c of commands) {
    if (c.type === 'apply_highlight') {
      for (let i = out.length - 1; i >= 0; i--) {
        const t = out[i].type;
        if (t !== 'append_code_line' && t !== 'apply_highlight') break;
        if (t === 'apply_highlight') out.splice(i, 1);
      }
    }
    out.push(c);
  }
  return out;
}

// End of the stream: the unfinished line is rendered as text, a header
// still waiting for its separator becomes a paragraph, an open table gets
// its held-back row, and the message is marked finished.
export function flushStream(renderer) {
  if (renderer.finished) return [];
  renderer.flushLine();
  const out = renderer.renderPending(false);
  settleTable(renderer.lines, out);
  if (renderer.liveHtml !== '') {
    renderer.liveHtml = '';
    out.push({ type: 'update_html', html: '' });
  }
  out.push({ type: 'finish_message' });
  renderer.finished = true;
  return out;
}
