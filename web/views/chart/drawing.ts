// The chart's drawing without its data or entry sheet: the table and its parts, for the shared page.
export { chartLegend, restoreZoomFocus, yellowStampCard, zoomToolbar } from './chart-parts';
export { buildChartTable, chartRow } from './chart-table';
