// Four cycles, one without a Peak and one open, with dry and mucus days: shared by the follow-up card's tests.
import type { Cycle, Observation } from '../../core/records';

export const cycles: Cycle[] = [
  { id: 1, startDate: '2025-01-01', endDate: '2025-01-29', length: 28, peakDay: '2025-01-15' },
  { id: 2, startDate: '2025-01-29', endDate: '2025-03-01', length: 31 },
  { id: 3, startDate: '2025-03-01', endDate: '2025-03-31', length: 30, peakDay: '2025-03-16' },
  { id: 4, startDate: '2025-03-31', peakDay: '2025-04-13' },
];
export const observations: Observation[] = [
  { date: '2025-01-01', cycleId: 1, bleeding: 'H' },
  { date: '2025-01-12', cycleId: 1, mucusStretch: '6' },
  { date: '2025-01-15', cycleId: 1, mucusStretch: '10', mucusCharacteristics: ['K'], isPeakDay: true },
  { date: '2025-01-20', cycleId: 1, mucusStretch: '0' },
  { date: '2025-03-10', cycleId: 3, mucusStretch: '8' },
  { date: '2025-04-10', cycleId: 4, mucusStretch: '10DL' },
];
