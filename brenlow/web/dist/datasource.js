// Data sources for TableWidget and TreeWidget.
//
// A table data source has fetchPage(query) -> Promise<page>, where query is
// {offset, limit, search?, sort?: {key, dir: "asc" | "desc"}} and a page is
// {rows, columns?, total?, hasMore, nextOffset}.
// A tree data source has getRoots() and getChildren(node), both promises of
// a list of nodes ({id, label, children?, hasChildren?}).

const isMissing = (v) => v === null || v === undefined || v === '';

function cellText(value) {
  if (isMissing(value)) return '';
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

// Sortable columns for every key that occurs in the rows, in first-seen order.
export function defaultColumns(rows) {
  const keys = [];
  const seen = new Set();
  for (const row of rows || []) {
    if (!row || typeof row !== 'object') continue;
    for (const key of Object.keys(row)) {
      if (!seen.has(key)) {
        seen.add(key);
        keys.push(key);
      }
    }
  }
  return keys.map((key) => ({ key, title: key, sortable: true }));
}

// Rows that contain `search` (case-insensitively) in one of `keys`; without
// keys, the keys of the first row are searched.
export function filterRows(rows, search, keys) {
  const list = rows || [];
  const needle = String(search ?? '').trim().toLowerCase();
  if (!needle) return list.slice();
  const fields = keys && keys.length ? keys : Object.keys(list[0] || {});
  return list.filter((row) => fields.some((key) => cellText(row?.[key]).toLowerCase().includes(needle)));
}

// A sorted copy: missing values last whatever the direction, numbers by
// value, everything else by locale comparison.
export function sortRows(rows, sort) {
  const list = (rows || []).slice();
  if (!sort || !sort.key) return list;
  const { key } = sort;
  const factor = sort.dir === 'desc' ? -1 : 1;
  return list.sort((a, b) => {
    const x = a?.[key];
    const y = b?.[key];
    const mx = isMissing(x);
    const my = isMissing(y);
    if (mx || my) return mx === my ? 0 : mx ? 1 : -1;
    if (typeof x === 'number' && typeof y === 'number') return (x - y) * factor;
    return cellText(x).localeCompare(cellText(y)) * factor;
  });
}

// Rows held in memory. Takes (columns, rows) or one object {columns, rows}.
export function arrayTableDataSource(columns, rows) {
  if (columns && !Array.isArray(columns) && typeof columns === 'object') {
    ({ columns, rows } = columns);
  }
  const all = rows || [];
  return {
    columns: columns || null,
    async fetchPage(query = {}) {
      const offset = Math.max(0, query.offset || 0);
      const limit = query.limit ?? all.length;
      const keys = columns && columns.length ? columns.map((c) => c.key) : null;
      const found = sortRows(filterRows(all, query.search, keys), query.sort);
      const page = found.slice(offset, offset + limit);
      return {
        rows: page,
        columns: columns || undefined,
        total: found.length,
        hasMore: offset + page.length < found.length,
        nextOffset: offset + page.length,
      };
    },
  };
}

function withQuery(url, params) {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined && value !== null) query.append(name, String(value));
  }
  const text = query.toString();
  if (!text) return url;
  return url + (url.includes('?') ? '&' : '?') + text;
}

async function requestJson(settings, params) {
  const { url } = settings;
  const method = (settings.method || 'GET').toUpperCase();
  const headers = { ...(settings.headers || {}) };
  const init = { method, headers };
  if (settings.credentials) init.credentials = settings.credentials;
  let target = url;
  if (method === 'GET' || method === 'HEAD') {
    target = withQuery(url, params);
  } else {
    headers['content-type'] = headers['content-type'] || 'application/json';
    init.body = JSON.stringify(params);
  }
  const response = await fetch(target, init);
  if (!response.ok) throw new Error('HTTP ' + response.status + ' for ' + url);
  return response.json();
}

// Pages requested from a JSON endpoint. Settings: url, method ("GET"),
// headers, credentials, and `params` renaming the query parameters
// {offset, limit, search, sort, dir}.
export function jsonTableDataSource(settings) {
  const names = { offset: 'offset', limit: 'limit', search: 'search', sort: 'sort', dir: 'dir', ...(settings.params || {}) };
  return {
    async fetchPage(query = {}) {
      const offset = query.offset || 0;
      const limit = query.limit;
      const params = { [names.offset]: offset, [names.limit]: limit };
      if (query.search) params[names.search] = query.search;
      if (query.sort && query.sort.key) {
        params[names.sort] = query.sort.key;
        params[names.dir] = query.sort.dir || 'asc';
      }
      const body = await requestJson(settings, params);
      if (Array.isArray(body)) {
        return {
          rows: body,
          hasMore: limit !== undefined && body.length >= limit,
          nextOffset: offset + body.length,
        };
      }
      const rows = Array.isArray(body?.rows) ? body.rows : [];
      const total = typeof body?.total === 'number' ? body.total : undefined;
      let hasMore = body?.hasMore;
      if (typeof hasMore !== 'boolean') {
        hasMore = total !== undefined ? offset + rows.length < total : limit !== undefined && rows.length >= limit;
      }
      return {
        rows,
        columns: body?.columns,
        total,
        hasMore,
        nextOffset: typeof body?.nextOffset === 'number' ? body.nextOffset : offset + rows.length,
      };
    },
  };
}

// A tree held in memory: nodes carry their children in `children`.
export function arrayTreeDataSource(nodes) {
  return {
    async getRoots() {
      return nodes || [];
    },
    async getChildren(node) {
      return node?.children || [];
    },
  };
}

function nodeList(body) {
  if (Array.isArray(body)) return body;
  if (Array.isArray(body?.nodes)) return body.nodes;
  if (Array.isArray(body?.children)) return body.children;
  return [];
}

// A tree served by a JSON endpoint, asked with the parameter `parent`: the
// node's id, or the empty value for the roots. Settings: url, method,
// headers, credentials, param (the parameter's name, "parent").
export function jsonTreeDataSource(settings) {
  const param = settings.param || 'parent';
  return {
    async getRoots() {
      return nodeList(await requestJson(settings, { [param]: '' }));
    },
    async getChildren(node) {
      return nodeList(await requestJson(settings, { [param]: node?.id ?? '' }));
    },
  };
}

// Every node depth-first, with its depth and its parent node (null for roots).
export function flattenTree(nodes, depth = 0, parent = null, out = []) {
  for (const node of nodes || []) {
    out.push({ node, depth, parent });
    if (Array.isArray(node?.children)) flattenTree(node.children, depth + 1, node, out);
  }
  return out;
}
