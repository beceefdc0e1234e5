// Loads seisplotjs under Node.js: its modules define custom elements at load time, so a jsdom
// window supplies the browser globals first. Every check script imports seisplotjs from here.
import { JSDOM } from "jsdom";

const dom = new JSDOM("<!DOCTYPE html><html><body></body></html>", { url: "http://localhost/" });
for (const name of Object.getOwnPropertyNames(dom.window)) {
  if (!(name in globalThis)) {
    try { globalThis[name] = dom.window[name]; } catch { /* read-only in Node */ }
  }
}
globalThis.window = dom.window;
globalThis.document = dom.window.document;

export const sp = await import("seisplotjs");
