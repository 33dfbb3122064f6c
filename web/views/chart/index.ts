// The chart: cycles as rows of stamps, with zoom, print, image export and the sample chart a new user sees.
export { renderChartView } from './chart';
export { exportChartImage } from './chart-image';
export { buildSampleChart } from './sample';
