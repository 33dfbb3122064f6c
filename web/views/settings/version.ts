/** The program's version, as in host/CMakeLists.txt and package.json (a test keeps them in step). */
export const APP_VERSION = '2.4.4';
