/** The program's version: package.json's, put in by the build (vite.config.ts). */
declare const __TESSARY_VERSION__: string;
export const APP_VERSION: string = __TESSARY_VERSION__;
