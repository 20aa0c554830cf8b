// docs/examples/config/agents/shop/routes/orders.rhai
// request: body, config, headers, json, method, params, path, query, user, user_id
fn handler(request) {
    let id = request.params.id;
    if id == "" { return #{ status: 400, body: #{ error: "no order id" } }; }
    #{ status: 200, headers: #{ "cache-control": "no-store" }, body: #{ order: id, status: "shipped" } }
}
