// Unit tests run in English, the catalogue every other language follows.
import { setMessages } from './i18n';
import english from './messages/en';

setMessages('en', english);
