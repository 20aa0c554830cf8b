// TreeWidget: an expandable tree over a tree data source. Children load
// when a node is first expanded; a search marks the matching part of each
// loaded label and hides the branches without a match.
import { escapeHtml } from './markdown.js';

export {
  arrayTableDataSource,
  arrayTreeDataSource,
  defaultColumns,
  filterRows,
  flattenTree,
  jsonTableDataSource,
  jsonTreeDataSource,
  sortRows,
} from './datasource.js';

const SEARCH_DELAY_MS = 200;

const DEFAULTS = {
  dataSource: null,
  searchable: false,
  placeholder: 'Search…',
  emptyText: 'Nothing found',
  errorText: 'Failed to load data',
  loadingText: 'Loading…',
  expandedIds: [],
  onNodeClick: null,
  onToggle: null,
  theme: '',
};

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

const labelOf = (node) => String(node?.label ?? node?.name ?? node?.id ?? '');

function expandable(node) {
  if (typeof node?.hasChildren === 'boolean') return node.hasChildren;
  return Array.isArray(node?.children) && node.children.length > 0;
}

function markedLabel(label, needle) {
  if (!needle) return escapeHtml(label);
  const lower = label.toLowerCase();
  let html = '';
  let from = 0;
  let at = lower.indexOf(needle);
  while (at !== -1) {
    html += escapeHtml(label.slice(from, at)) + '<mark>' + escapeHtml(label.slice(at, at + needle.length)) + '</mark>';
    from = at + needle.length;
    at = lower.indexOf(needle, from);
  }
  return html + escapeHtml(label.slice(from));
}

export class TreeWidget {
  constructor(container, options = {}) {
    const el = typeof container === 'string' ? document.querySelector(container) : container;
    if (!el) throw new Error('TreeWidget: container not found');
    this.container = el;
    this.options = { ...DEFAULTS, ...options };
    this.dataSource = this.options.dataSource;
    this.expandedIds = new Set((this.options.expandedIds || []).map(String));
    this.entries = []; // {node, li, row, label, childList, loaded, expanded, children}
    this.search = '';
    this.searchTimer = null;
    this.seq = 0;
    this.theme = '';
    this.build();
    this.setTheme(this.options.theme);
    if (this.dataSource) this.refresh();
  }

  build() {
    this.root = element('div', 'trw-root');
    if (this.options.searchable) {
      const header = element('div', 'trw-header');
      this.searchInput = element('input', 'trw-search');
      this.searchInput.type = 'search';
      this.searchInput.placeholder = this.options.placeholder;
      this.searchInput.addEventListener('input', () => {
        clearTimeout(this.searchTimer);
        this.searchTimer = setTimeout(() => this.applySearch(this.searchInput.value), SEARCH_DELAY_MS);
      });
      header.append(this.searchInput);
      this.root.append(header);
    }
    this.body = element('div', 'trw-body');
    this.list = element('ul', 'trw-list');
    this.status = element('div', 'trw-status');
    this.body.append(this.list, this.status);
    this.root.append(this.body);
    this.container.append(this.root);
  }

  showStatus(target, kind, text, retry) {
    target.className = 'trw-status' + (kind ? ' trw-' + kind : '');
    target.replaceChildren();
    if (!kind) return;
    target.append(element('span', 'trw-status-text', text));
    if (retry) {
      const button = element('button', 'trw-retry', 'Retry');
      button.type = 'button';
      button.addEventListener('click', retry);
      target.append(button);
    }
  }

  async refresh() {
    const seq = ++this.seq;
    this.entries = [];
    this.list.replaceChildren();
    this.showStatus(this.status, 'loading', this.options.loadingText);
    let roots;
    try {
      roots = await this.dataSource.getRoots();
    } catch {
      if (seq === this.seq) this.showStatus(this.status, 'error', this.options.errorText, () => this.refresh());
      return;
    }
    if (seq !== this.seq) return;
    this.showStatus(this.status, '', '');
    for (const node of roots || []) this.list.append(this.nodeElement(node, null, 0));
    this.applySearch(this.search);
  }

  nodeElement(node, parent, depth) {
    const entry = { node, parent, depth, loaded: false, expanded: false, children: [] };
    const li = element('li', 'trw-node');
    const row = element('div', 'trw-row');
    row.style.paddingLeft = depth * 16 + 'px';
    const toggle = element('span', 'trw-toggle', expandable(node) ? '▸' : '');
    const label = element('span', 'trw-label');
    label.innerHTML = markedLabel(labelOf(node), this.search.toLowerCase());
    row.append(toggle, label);
    const childList = element('ul', 'trw-children');
    childList.hidden = true;
    const childStatus = element('div', 'trw-status');
    li.append(row, childStatus, childList);
    Object.assign(entry, { li, row, toggle, label, childList, childStatus });
    if (node?.id !== undefined) li.dataset.id = String(node.id);
    toggle.addEventListener('click', (event) => {
      event.stopPropagation();
      this.toggle(entry);
    });
    row.addEventListener('click', () => {
      if (this.options.onNodeClick) this.options.onNodeClick(node);
      else if (expandable(node)) this.toggle(entry);
    });
    this.entries.push(entry);
    if (parent) parent.children.push(entry);
    if (expandable(node) && node?.id !== undefined && this.expandedIds.has(String(node.id))) this.toggle(entry, true);
    return li;
  }

  async toggle(entry, quiet = false) {
    if (!expandable(entry.node)) return;
    entry.expanded = !entry.expanded;
    entry.toggle.textContent = entry.expanded ? '▾' : '▸';
    entry.li.classList.toggle('trw-expanded', entry.expanded);
    entry.childList.hidden = !entry.expanded;
    if (entry.node?.id !== undefined) {
      if (entry.expanded) this.expandedIds.add(String(entry.node.id));
      else this.expandedIds.delete(String(entry.node.id));
    }
    if (!quiet && this.options.onToggle) this.options.onToggle(entry.node, entry.expanded);
    if (entry.expanded && !entry.loaded) await this.loadChildren(entry);
  }

  async loadChildren(entry) {
    const seq = this.seq;
    entry.loading = true;
    this.showStatus(entry.childStatus, 'loading', this.options.loadingText);
    let nodes;
    try {
      nodes = await this.dataSource.getChildren(entry.node);
    } catch {
      entry.loading = false;
      if (seq === this.seq) this.showStatus(entry.childStatus, 'error', this.options.errorText, () => this.loadChildren(entry));
      return;
    }
    entry.loading = false;
    if (seq !== this.seq) return;
    entry.loaded = true;
    this.showStatus(entry.childStatus, '', '');
    for (const node of nodes || []) entry.childList.append(this.nodeElement(node, entry, entry.depth + 1));
    this.applySearch(this.search);
  }

  // Marks matches in every loaded label; hides entries that neither match
  // nor contain a loaded match.
  applySearch(text) {
    this.search = String(text ?? '').trim();
    const needle = this.search.toLowerCase();
    const matches = (entry) => labelOf(entry.node).toLowerCase().includes(needle);
    const visit = (entry) => {
      let any = false;
      for (const child of entry.children) any = visit(child) || any;
      const own = !needle || matches(entry);
      entry.label.innerHTML = markedLabel(labelOf(entry.node), needle);
      entry.li.hidden = !(own || any);
      if (needle && any && !entry.expanded) {
        entry.childList.hidden = false; // show the loaded branch that holds a match
      } else {
        entry.childList.hidden = !entry.expanded;
      }
      return own || any;
    };
    let visible = 0;
    for (const entry of this.entries.filter((e) => !e.parent)) if (visit(entry)) visible++;
    if (needle && visible === 0) this.showStatus(this.status, 'empty', this.options.emptyText);
    else if (!needle && this.entries.length === 0 && this.status.classList.length === 1) {
      this.showStatus(this.status, 'empty', this.options.emptyText);
    } else if (this.status.classList.contains('trw-empty')) this.showStatus(this.status, '', '');
  }

  setTheme(theme) {
    if (this.theme) this.root.classList.remove('trw-' + this.theme);
    this.theme = theme || '';
    if (this.theme) this.root.classList.add('trw-' + this.theme);
  }
}
