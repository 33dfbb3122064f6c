// The day view: one recorded day in words, with its stamp and notes.
export { renderDayView } from './day';
