// Reads a QuakeML document with seisplotjs and compares what it finds with the values the
// exporting test wrote down from the pick model (a JSON file). Prints every difference; the exit
// status is 1 when there is one.
//   node quakeml_check.mjs DOCUMENT.xml EXPECTED.json
import { sp } from "./seisplotjs.mjs";
import fs from "node:fs";

const [docPath, expectedPath] = process.argv.slice(2);
const text = fs.readFileSync(docPath, "utf8");
const xml = new DOMParser().parseFromString(text, "application/xml");
const expected = JSON.parse(fs.readFileSync(expectedPath, "utf8"));
const ep = sp.quakeml.parseQuakeML(xml);

const errors = [];
const check = (ok, what) => { if (!ok) errors.push(what); };
const near = (a, b, rel) => Math.abs(a - b) <= rel * Math.max(1, Math.abs(b));
const sameTime = (dt, ms) => dt && Math.abs(dt.toMillis() - ms) < 1;

check(ep.eventList.length === expected.events.length,
      `${ep.eventList.length} events, expected ${expected.events.length}`);
expected.events.forEach((e, i) => {
  const q = ep.eventList[i];
  if (!q) return;
  const w = `event ${i}`;
  check((q.type ?? null) === e.type, `${w}: type ${q.type}, expected ${e.type}`);
  if (e.name) {
    const d = q.descriptionList.find((x) => x.type === "earthquake name");
    check(d && d.text === e.name, `${w}: name ${d && d.text}, expected ${e.name}`);
  }
  check(q.pickList.length === e.picks.length, `${w}: ${q.pickList.length} picks, expected ${e.picks.length}`);
  e.picks.forEach((p, j) => {
    const k = q.pickList[j];
    if (!k) return;
    const pw = `${w} pick ${j}`;
    check(sameTime(k.time, p.timeMs), `${pw}: time ${k.time.toISO()}, expected ${p.timeMs} ms`);
    const id = k.waveformID;
    check(id.networkCode === p.net && id.stationCode === p.sta && (id.locationCode ?? "") === p.loc &&
          (id.channelCode ?? "") === p.cha, `${pw}: waveform ${id}, expected ${p.net}.${p.sta}.${p.loc}.${p.cha}`);
    check((k.phaseHint ?? "") === p.phaseHint, `${pw}: phase hint ${k.phaseHint}, expected ${p.phaseHint}`);
    check((k.onset ?? "") === p.onset, `${pw}: onset ${k.onset}, expected ${p.onset}`);
    check((k.polarity ?? "") === p.polarity, `${pw}: polarity ${k.polarity}, expected ${p.polarity}`);
  });
  e.origins.forEach((o, j) => {
    const ow = `${w} solution ${j}`;
    const m = q.originList.find((x) => sameTime(x.time, o.timeMs) && near(x.latitude, o.lat, 1e-6) &&
                                       near(x.longitude, o.lon, 1e-6));
    check(m, `${ow}: no origin at ${o.timeMs} ms, ${o.lat}, ${o.lon}`);
    if (!m) return;
    check(near(m.depth, o.depthM, 1e-6), `${ow}: depth ${m.depth} m, expected ${o.depthM}`);
    check(m.earthModelID === o.earthModel, `${ow}: earth model ${m.earthModelID}, expected ${o.earthModel}`);
    if (o.preferred) check(q.preferredOrigin === m, `${ow}: not the preferred origin`);
    check(m.arrivalList.length === o.arrivals.length,
          `${ow}: ${m.arrivalList.length} arrivals, expected ${o.arrivals.length}`);
    o.arrivals.forEach((a, n) => {
      const r = m.arrivalList[n];
      if (!r) return;
      const aw = `${ow} arrival ${n}`;
      check(r.pick === q.pickList[a.pick], `${aw}: not pick ${a.pick}`);
      check(r.phase === a.phase, `${aw}: phase ${r.phase}, expected ${a.phase}`);
      for (const f of ["timeResidual", "distance", "azimuth", "timeWeight"])
        check(near(r[f], a[f], 1e-6), `${aw}: ${f} ${r[f]}, expected ${a[f]}`);
    });
    o.magnitudes.forEach((g) => {
      check(q.magnitudeList.find((x) => x.origin === m && near(x.mag, g.mag, 1e-6) && (x.type ?? "") === g.type),
            `${ow}: no magnitude ${g.mag} ${g.type}`);
    });
  });
});

if (errors.length) {
  console.log(errors.join("\n"));
  process.exit(1);
}
console.log(`ok: ${ep.eventList.length} events`);
