/** Figures of repeated timings, as the benchmark reports print them. */
export const median = (xs: number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

/** "  123.4 ms (min 120.0, max 130.2)": the median first, padded for a column. */
export const ms = (xs: number[]): string =>
  `${median(xs).toFixed(1).padStart(7)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;
