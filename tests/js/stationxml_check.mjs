// Reads a StationXML document with seisplotjs and compares what it finds with the values the
// exporting test wrote down from the station file (a JSON file). Prints every difference; the
// exit status is 1 when there is one.
//   node stationxml_check.mjs DOCUMENT.xml EXPECTED.json
import { sp } from "./seisplotjs.mjs";
import fs from "node:fs";

const [docPath, expectedPath] = process.argv.slice(2);
const text = fs.readFileSync(docPath, "utf8");
const xml = new DOMParser().parseFromString(text, "application/xml");
const expected = JSON.parse(fs.readFileSync(expectedPath, "utf8"));
const networks = sp.stationxml.parseStationXml(xml);

const errors = [];
const check = (ok, what) => { if (!ok) errors.push(what); };
const near = (a, b, rel) => Math.abs(a - b) <= rel * Math.max(1, Math.abs(b));

check(networks.length === 1, `${networks.length} networks, expected 1`);
const net = networks[0];
check(net && net.networkCode === expected.network, `network ${net && net.networkCode}, expected ${expected.network}`);
const channels = net ? net.stations.flatMap((s) => s.channels) : [];
check(channels.length === expected.channels.length, `${channels.length} channels, expected ${expected.channels.length}`);
expected.channels.forEach((e, i) => {
  const c = channels.find((x) => x.station.stationCode === e.sta && x.locationCode === e.loc && x.channelCode === e.cha);
  const w = `channel ${e.sta}.${e.loc}.${e.cha}`;
  check(c, `${w}: missing`);
  if (!c) return;
  for (const f of ["latitude", "longitude", "elevation", "depth", "sampleRate"])
    check(near(c[f], e[f], 1e-6), `${w}: ${f} ${c[f]}, expected ${e[f]}`);
  check(near(c.station.latitude, e.stationLatitude, 1e-6), `${w}: station latitude ${c.station.latitude}`);
  if (e.sensitivity === null) {
    check(!c.hasInstrumentSensitivity(), `${w}: a sensitivity where none was expected`);
  } else {
    check(c.hasInstrumentSensitivity(), `${w}: no sensitivity`);
    if (!c.hasInstrumentSensitivity()) return;
    const s = c.instrumentSensitivity;
    check(near(s.sensitivity, e.sensitivity, 1e-6), `${w}: sensitivity ${s.sensitivity}, expected ${e.sensitivity}`);
    check(near(s.frequency, e.frequency, 1e-6), `${w}: frequency ${s.frequency}, expected ${e.frequency}`);
    check(s.inputUnits === e.inputUnits && s.outputUnits === e.outputUnits,
          `${w}: units ${s.inputUnits} to ${s.outputUnits}`);
  }
});

if (errors.length) {
  console.log(errors.join("\n"));
  process.exit(1);
}
console.log(`ok: ${channels.length} channels`);
