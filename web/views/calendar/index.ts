// The calendar: a month of days with their stamps.
export { renderCalendarView, resetCalendarMonth } from './calendar';
