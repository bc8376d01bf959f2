// sw.js - keeps the page for use offline: the page's files are put in a
// cache when the service worker installs, and every request of the page
// (all of them to its own origin) goes to the network first, its answer
// kept, and to the cache when the network fails.  A reload with no
// network so gives the page as it was last loaded.
"use strict";
const CACHE = "tolvan16-page";
const FILES = ["./", "index.html", "app.js", "worker.js", "style.css", "tolvan16.js", "tolvan16.wasm",
               "vendor/fflate.js", "manifest.webmanifest", "icons/icon-32.png", "icons/icon-192.png",
               "icons/icon-512.png"];

self.addEventListener("install", (event) => {
  // (each file on its own: a copy of the site without one still installs)
  event.waitUntil(caches.open(CACHE).then((cache) => Promise.all(FILES.map((f) => cache.add(f).catch(() => {}))))
    .then(() => self.skipWaiting()));
});
self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const answer = await fetch(request);
      if (answer.ok) await cache.put(request, answer.clone());
      return answer;
    } catch (e) {
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw e;
    }
  })());
});
