// seisplotjs's own clients against a qel server on 127.0.0.1: its dataselect, station and event
// queries and its SeedLink connection over WebSocket, compared with what the test says the
// stores hold.
//   node net_check.mjs dataselect|station|event|seedlink HTTPPORT EXPECT.json
// Exits 0 when everything agrees, 1 with the difference.
import { readFileSync } from "node:fs";
import WebSocket from "ws";
import { sp } from "./seisplotjs.mjs";

if (!globalThis.WebSocket) globalThis.WebSocket = WebSocket;
// Node's fetch takes no referrer that is not a URL; seisplotjs sets one as a browser would.
sp.util.setDefaultFetch((url, init) => {
  const { referrer, referrerPolicy, ...rest } = init ?? {};
  return globalThis.fetch(url, rest);
});
const [mode, portText, expectFile] = process.argv.slice(2);
const port = Number(portText);
const expect = JSON.parse(readFileSync(expectFile, "utf8"));
const { DateTime } = sp.luxon;

function fail(why) {
  console.error(`${mode}: ${why}`);
  process.exit(1);
}
function same(what, got, want) {
  if (JSON.stringify(got) !== JSON.stringify(want))
    fail(`${what}: got ${JSON.stringify(got).slice(0, 300)}, want ${JSON.stringify(want).slice(0, 300)}`);
}
const timer = setTimeout(() => fail("no answer within 20 s"), 20000);

if (mode === "dataselect") {
  const q = new sp.fdsndataselect.DataSelectQuery("127.0.0.1").protocol("http").port(port)
    .networkCode(expect.net).stationCode(expect.sta).locationCode(expect.loc).channelCode(expect.cha)
    .startTime(DateTime.fromISO(expect.start, { zone: "utc" })).endTime(DateTime.fromISO(expect.end, { zone: "utc" }));
  const seis = await q.querySeismograms();
  same("channels", seis.length, 1);
  const s = seis[0];
  same("code", `${s.networkCode}.${s.stationCode}.${s.locationCode}.${s.channelCode}`, expect.code);
  same("start", s.startTime.toMillis(), expect.start_ms);
  same("segments", s.segments.length, 1);
  same("samples", Array.from(s.y), expect.samples);
} else if (mode === "station") {
  const q = new sp.fdsnstation.StationQuery("127.0.0.1").protocol("http").port(port).networkCode(expect.net);
  const nets = await q.queryChannels();
  const got = [];
  for (const n of nets)
    for (const st of n.stations)
      for (const ch of st.channels)
        got.push({ net: n.networkCode, sta: st.stationCode, loc: ch.locationCode, cha: ch.channelCode,
                   lat: Math.round(st.latitude * 1e4) / 1e4, lon: Math.round(st.longitude * 1e4) / 1e4 });
  got.sort((a, b) => (a.sta + a.loc + a.cha).localeCompare(b.sta + b.loc + b.cha));
  same("channels", got, expect.channels);
} else if (mode === "event") {
  const q = new sp.fdsnevent.EventQuery("127.0.0.1").protocol("http").port(port)
    .startTime(DateTime.fromISO(expect.start, { zone: "utc" })).endTime(DateTime.fromISO(expect.end, { zone: "utc" }));
  const quakes = await q.query();
  const got = quakes.map((e) => ({ ms: e.time.toMillis(), lat: Math.round(e.latitude * 1e3) / 1e3 }));
  got.sort((a, b) => a.ms - b.ms);
  same("events", got, expect.events);
} else if (mode === "seedlink") {
  // TIME from a start: what the ring holds, then records as the test writes them.
  const samples = [];
  let first = null;
  let lastSeq = -1;
  await new Promise((resolve) => {
    const conn = new sp.seedlink.SeedlinkConnection(`ws://127.0.0.1:${port}/seedlink`, expect.commands,
      (packet) => {
        const r = packet.miniseed;
        if (packet.sequence <= lastSeq) fail(`sequence ${packet.rawsequence} after ${lastSeq.toString(16)}`);
        lastSeq = packet.sequence;
        const seg = r.asSeismogramSegment ? r.asSeismogramSegment() : sp.miniseed.createSeismogramSegment([r]);
        if (first === null) first = seg.startTime.toMillis();
        samples.push(...Array.from(seg.y));
        if (samples.length >= expect.samples.length) {
          conn.close();
          resolve();
        }
      }, (err) => fail(`SeedLink: ${err}`));
    conn.setTimeCommand(DateTime.fromISO(expect.start, { zone: "utc" }));
    conn.connect();
  });
  same("start", first, expect.start_ms);
  same("samples", samples.slice(0, expect.samples.length), expect.samples);
} else {
  fail("unknown mode");
}
clearTimeout(timer);
console.log(`${mode}: ok`);
process.exit(0);
