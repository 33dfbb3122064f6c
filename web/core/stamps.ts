// PLACEHOLDER: signatures only; the stamp rules replace this file.
import type { LocalDate, Observation } from './records';
import type { StampContext } from './cycles';

export type StampKind =
  | 'green' | 'greenBaby' | 'greenBaby1' | 'greenBaby2' | 'greenBaby3'
  | 'red'
  | 'white' | 'whiteBaby' | 'whiteBabyP' | 'whiteBaby1' | 'whiteBaby2' | 'whiteBaby3'
  | 'yellow' | 'yellowBaby' | 'yellowBaby1' | 'yellowBaby2' | 'yellowBaby3';

export interface StampOptions {
  large?: boolean;
  showCode?: boolean;
  showDate?: LocalDate;
  onClick?: (ev: MouseEvent) => void;
}

export function chooseStamp(_observation: Observation, _context?: StampContext): string {
  return 'green';
}
export function stampSymbol(_kind: string | undefined): string {
  return '';
}
export function isFertileStamp(kind: string | undefined): boolean {
  return /baby/i.test(kind ?? '');
}
export function stampClass(_kind: string | undefined): string {
  return 'stamp-green';
}
export function renderStamp(_observation?: Observation, _options: StampOptions = {}): HTMLElement {
  return document.createElement('div');
}
export function renderCalendarStamp(_kind?: string): HTMLElement {
  return document.createElement('div');
}
