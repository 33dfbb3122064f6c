/**
 * The account layer's way to tell the user something without knowing the
 * views: the shell installs its toast here at start-up.
 */
export type NoticeKind = 'success' | 'error' | 'info';
type Notifier = (message: string, kind: NoticeKind) => void;

let notifier: Notifier = () => {};

export function setNotifier(show: Notifier): void {
  notifier = show;
}

export function notify(message: string, kind: NoticeKind): void {
  notifier(message, kind);
}
