// PLACEHOLDER: the app shell replaces this file.
const app = document.getElementById('app');
if (app) app.innerHTML = '<main class="content" id="main-content"></main>';
