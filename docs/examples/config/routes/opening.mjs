// docs/examples/config/routes/opening.mjs
function handler(request) {
  const day = request.query.day || 'today';
  return { status: 200, body: { day, open: '10:00', close: '19:00' } };
}
