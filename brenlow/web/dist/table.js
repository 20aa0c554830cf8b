// TableWidget: a paged, searchable, sortable table over a table data source.
import { defaultColumns } from './datasource.js';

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
const SCROLL_MARGIN_PX = 60;
const FILL_TOLERANCE_PX = 4;

const DEFAULTS = {
  dataSource: null,
  columns: null,
  pageSize: 50,
  searchable: false,
  placeholder: 'Search…',
  title: '',
  emptyText: 'No rows',
  errorText: 'Failed to load data',
  loadingText: 'Loading…',
  loadMoreText: 'Load more',
  showRowNumbers: false,
  infiniteScroll: true,
  onRowClick: null,
  onLoad: null,
  theme: '',
};

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function resolveContainer(container) {
  const el = typeof container === 'string' ? document.querySelector(container) : container;
  if (!el) throw new Error('TableWidget: container not found');
  return el;
}

function cellValueText(value) {
  if (value === null || value === undefined || value === '') return '—';
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

export class TableWidget {
  constructor(container, options = {}) {
    this.container = resolveContainer(container);
    this.options = { ...DEFAULTS, ...options };
    this.dataSource = this.options.dataSource;
    this.rows = [];
    this.columns = this.options.columns ? this.options.columns.slice() : [];
    this.total = undefined;
    this.hasMore = false;
    this.nextOffset = 0;
    this.search = '';
    this.sort = null;
    this.seq = 0;
    this.loading = false;
    this.failed = null; // the load to retry after an error
    this.searchTimer = null;
    this.theme = '';
    this.build();
    this.setTheme(this.options.theme);
    if (this.dataSource) this.refresh();
  }

  build() {
    const o = this.options;
    this.root = element('div', 'tw-root');
    if (o.title || o.searchable) {
      const header = element('div', 'tw-header');
      if (o.title) header.append(element('div', 'tw-title', o.title));
      if (o.searchable) {
        this.searchInput = element('input', 'tw-search');
        this.searchInput.type = 'search';
        this.searchInput.placeholder = o.placeholder;
        this.searchInput.addEventListener('input', () => this.scheduleSearch());
        header.append(this.searchInput);
      }
      this.root.append(header);
    }
    this.scroller = element('div', 'tw-scroll');
    this.table = element('table', 'tw-table');
    this.thead = element('thead');
    this.tbody = element('tbody');
    this.table.append(this.thead, this.tbody);
    this.status = element('div', 'tw-status');
    this.scroller.append(this.table, this.status);
    this.scroller.addEventListener('scroll', () => this.onScroll());
    this.footer = element('div', 'tw-footer');
    this.countLabel = element('span', 'tw-count');
    this.moreButton = element('button', 'tw-more', o.loadMoreText);
    this.moreButton.type = 'button';
    this.moreButton.addEventListener('click', () => this.loadMore());
    this.footer.append(this.countLabel, this.moreButton);
    this.root.append(this.scroller, this.footer);
    this.container.append(this.root);
    this.renderHeader();
    this.renderFooter();
  }

  visibleColumns() {
    return this.columns.filter((c) => !c.hidden);
  }

  renderHeader() {
    const tr = element('tr');
    if (this.options.showRowNumbers) tr.append(element('th', 'tw-rownum', '#'));
    for (const column of this.visibleColumns()) {
      const th = element('th');
      let label = column.title ?? column.key;
      if (this.sort && this.sort.key === column.key) label += this.sort.dir === 'asc' ? ' ▲' : ' ▼';
      th.textContent = label;
      th.dataset.key = column.key;
      if (column.align) th.style.textAlign = column.align;
      if (column.width) th.style.width = typeof column.width === 'number' ? column.width + 'px' : column.width;
      if (column.sortable) {
        th.classList.add('tw-sortable');
        th.addEventListener('click', () => this.cycleSort(column.key));
      }
      tr.append(th);
    }
    this.thead.replaceChildren(tr);
  }

  rowElement(row, index) {
    const tr = element('tr');
    if (this.options.showRowNumbers) tr.append(element('td', 'tw-rownum', String(index + 1)));
    for (const column of this.visibleColumns()) {
      const td = element('td');
      if (column.align) td.style.textAlign = column.align;
      const value = row?.[column.key];
      if (typeof column.render === 'function') td.innerHTML = column.render(value, row) ?? '';
      else td.textContent = cellValueText(value);
      tr.append(td);
    }
    if (this.options.onRowClick) {
      tr.classList.add('tw-clickable');
      tr.addEventListener('click', () => this.options.onRowClick(row, index));
    }
    return tr;
  }

  renderFooter() {
    const n = this.rows.length;
    this.countLabel.textContent = this.total !== undefined && this.total !== null
      ? `${n} / ${this.total} rows`
      : `${n} rows`;
    this.moreButton.hidden = !this.hasMore;
  }

  showStatus(kind, text) {
    this.status.className = 'tw-status' + (kind ? ' tw-' + kind : '');
    this.status.replaceChildren();
    if (!kind) return;
    this.status.append(element('span', 'tw-status-text', text));
    if (kind === 'error') {
      const retry = element('button', 'tw-retry', 'Retry');
      retry.type = 'button';
      retry.addEventListener('click', () => this.retry());
      this.status.append(retry);
    }
  }

  scheduleSearch() {
    clearTimeout(this.searchTimer);
    this.searchTimer = setTimeout(() => {
      this.searchTimer = null;
      this.search = this.searchInput.value.trim();
      this.refresh();
    }, SEARCH_DELAY_MS);
  }

  cycleSort(key) {
    if (!this.sort || this.sort.key !== key) this.sort = { key, dir: 'asc' };
    else if (this.sort.dir === 'asc') this.sort = { key, dir: 'desc' };
    else this.sort = null;
    this.renderHeader();
    this.refresh();
  }

  onScroll() {
    if (!this.options.infiniteScroll || !this.hasMore || this.loading) return;
    const s = this.scroller;
    if (s.scrollTop + s.clientHeight >= s.scrollHeight - SCROLL_MARGIN_PX) this.loadMore();
  }

  // Starts over from the first page with the current search and sort.
  refresh() {
    this.rows = [];
    this.total = undefined;
    this.hasMore = false;
    this.nextOffset = 0;
    this.tbody.replaceChildren();
    return this.load(0, true);
  }

  loadMore() {
    if (this.loading || !this.hasMore) return Promise.resolve();
    return this.load(this.nextOffset, false);
  }

  retry() {
    const failed = this.failed;
    if (!failed) return this.refresh();
    return failed.reset ? this.refresh() : this.load(failed.offset, false);
  }

  async load(offset, reset) {
    const seq = ++this.seq;
    const source = this.dataSource;
    if (!source) return;
    this.loading = true;
    this.failed = null;
    this.showStatus('loading', this.options.loadingText);
    const query = { offset, limit: this.options.pageSize };
    if (this.search) query.search = this.search;
    if (this.sort) query.sort = { ...this.sort };
    let page;
    try {
      page = await source.fetchPage(query);
    } catch (error) {
      if (seq !== this.seq) return;
      this.loading = false;
      this.failed = { offset, reset };
      this.showStatus('error', this.options.errorText);
      this.lastError = error;
      return;
    }
    if (seq !== this.seq) return; // a newer request superseded this one
    this.loading = false;
    this.applyPage(page || {}, offset);
    if (this.options.onLoad) this.options.onLoad(page);
    this.fillView();
  }

  applyPage(page, offset) {
    const rows = Array.isArray(page.rows) ? page.rows : [];
    if (!this.options.columns) {
      const next = page.columns && page.columns.length ? page.columns : this.columns.length ? this.columns : defaultColumns(rows);
      if (JSON.stringify(next.map((c) => c.key)) !== JSON.stringify(this.columns.map((c) => c.key))) {
        this.columns = next.slice();
        this.renderHeader();
      }
    }
    const fragment = document.createDocumentFragment();
    rows.forEach((row, i) => fragment.append(this.rowElement(row, this.rows.length + i)));
    this.tbody.append(fragment);
    this.rows.push(...rows);
    this.total = typeof page.total === 'number' ? page.total : this.total;
    this.hasMore = Boolean(page.hasMore);
    this.nextOffset = typeof page.nextOffset === 'number' ? page.nextOffset : offset + rows.length;
    this.showStatus(this.rows.length === 0 ? 'empty' : '', this.options.emptyText);
    this.renderFooter();
  }

  // While the rows do not fill the visible area, the next page follows at once.
  fillView() {
    if (!this.options.infiniteScroll || !this.hasMore) return;
    const s = this.scroller;
    if (!s.isConnected || s.clientHeight === 0) return;
    if (s.scrollHeight <= s.clientHeight + FILL_TOLERANCE_PX) this.loadMore();
  }

  clear() {
    this.seq++;
    clearTimeout(this.searchTimer);
    this.loading = false;
    this.rows = [];
    this.total = undefined;
    this.hasMore = false;
    this.nextOffset = 0;
    this.tbody.replaceChildren();
    this.showStatus('', '');
    this.renderFooter();
  }

  getRows() {
    return this.rows.slice();
  }

  getColumns() {
    return this.columns.slice();
  }

  getTotal() {
    return this.total;
  }

  setTheme(theme) {
    if (this.theme) this.root.classList.remove('tw-' + this.theme);
    this.theme = theme || '';
    if (this.theme) this.root.classList.add('tw-' + this.theme);
  }
}
