// The Spanish catalogue: one file per area, keys as in every other language.
import common from './es/common.json';
import core from './es/core.json';
import data from './es/data.json';
import account from './es/account.json';
import shell from './es/shell.json';
import chart from './es/chart.json';
import sheet from './es/sheet.json';
import calendar from './es/calendar.json';
import day from './es/day.json';
import insights from './es/insights.json';
import settings from './es/settings.json';
import info from './es/info.json';
import privacy from './es/privacy.json';
import guide from './es/guide.json';
import terms from './es/terms.json';
import viewer from './es/viewer.json';

import type { Messages } from './types';

const spanish: Messages = {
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

export default spanish;
