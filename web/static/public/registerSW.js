if ('serviceWorker' in navigator) {
  window.addEventListener('load', function () {
    // Under the desktop program's own scheme registration is refused; the app works the same without it.
    navigator.serviceWorker.register('/sw.js', { scope: '/' }).catch(function () {});
  });
}
