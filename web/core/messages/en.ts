// The English catalogue: one file per area, keys as in every other language.
import common from './en/common.json';
import core from './en/core.json';
import data from './en/data.json';
import account from './en/account.json';
import shell from './en/shell.json';
import chart from './en/chart.json';
import sheet from './en/sheet.json';
import calendar from './en/calendar.json';
import day from './en/day.json';
import insights from './en/insights.json';
import settings from './en/settings.json';
import info from './en/info.json';
import privacy from './en/privacy.json';
import guide from './en/guide.json';
import terms from './en/terms.json';
import viewer from './en/viewer.json';

export default {
  common,
  core,
  data,
  account,
  shell,
  chart,
  sheet,
  calendar,
  day,
  insights,
  settings,
  info,
  privacy,
  guide,
  terms,
  viewer,
};
