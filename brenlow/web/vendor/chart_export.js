
;export default globalThis.Chart;
