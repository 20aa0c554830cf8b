// docs/examples/tools/stock.mjs
function run(args, config) {
  const page = http_get(config.warehouse_url + '?id=' + url_encode(args.id), 10);
  if (page.error) return { error: page.error };
  if (page.status !== 200) return { error: 'the warehouse answered ' + page.status };
  const count = JSON.parse(page.body).count;
  state_set('user', 'last_stock_check', now());
  return count + ' in stock';
}
