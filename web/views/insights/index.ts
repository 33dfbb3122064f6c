// Insights: figures over the finished cycles.
export { renderInsightsView } from './insights';
