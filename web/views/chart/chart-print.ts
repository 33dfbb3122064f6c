import { completeChartTables, releaseChartTables } from './chart-table';

/**
 * Printing: the table shows its overflow, but a printer cuts whatever is wider
 * than the page. Before printing, every waiting row is drawn and each chart
 * table is scaled down to fit a landscape page (Letter or A4 with 12 mm
 * margins: about 960 CSS pixels).
 */
const PRINT_WIDTH = 960;

export function fitChartsToPage(): void {
  completeChartTables();
  for (const table of document.querySelectorAll<HTMLElement>('.chart-table')) {
    table.style.zoom = '';
    const width = table.getBoundingClientRect().width;
    if (width > PRINT_WIDTH) table.style.zoom = String(Math.floor((PRINT_WIDTH / width) * 1000) / 1000);
  }
}

export function unfitCharts(): void {
  releaseChartTables();
  for (const table of document.querySelectorAll<HTMLElement>('.chart-table')) table.style.zoom = '';
}

if (typeof window !== 'undefined') {
  window.addEventListener('beforeprint', fitChartsToPage);
  window.addEventListener('afterprint', unfitCharts);
}
