// Reads a miniSEED file with seisplotjs and compares it with what the writer says it wrote.
//   node mseed_check.mjs FILE EXPECT.json
// EXPECT: {"version": 2 or 3, "encoding": 11, "reclen": 512,
//          "segments": [{"code": "NET.STA.LOC.CHA", "start_us": ..., "rate": 100, "samples": [...]}]}
// Records are joined in file order while each starts within half a sample of where the one
// before ended. Exits 0 when every segment, time and sample agrees, 1 with the difference.
import { readFileSync } from "node:fs";
import { sp } from "./seisplotjs.mjs";

const [file, expectFile] = process.argv.slice(2);
const expect = JSON.parse(readFileSync(expectFile, "utf8"));
const bytes = readFileSync(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);

function fail(why) {
  console.error(`${file}: ${why}`);
  process.exit(1);
}

// Each record as {code, start_us, rate, samples}.
const records = [];
if (expect.version === 3) {
  for (const r of sp.mseed3.parseMSeed3Records(buffer)) {
    const h = r.header;
    if (h.encoding !== expect.encoding) fail(`encoding ${h.encoding}, not ${expect.encoding}`);
    const crc = r.calcCrc();
    if (crc !== h.crc) fail(`CRC ${h.crc.toString(16)} of a record, seisplotjs computes ${crc.toString(16)}`);
    const start = Date.UTC(h.year, 0, 1) * 1000 + (h.dayOfYear - 1) * 86400e6 + h.hour * 3600e6 + h.minute * 60e6 +
                  h.second * 1e6 + Math.round(h.nanosecond / 1000);
    const sid = r.header.identifier;  // FDSN:NET_STA_LOC_B_S_SS
    const m = /^FDSN:([^_]*)_([^_]*)_([^_]*)_([^_]*)_([^_]*)_([^_]*)$/.exec(sid);
    if (!m) fail(`source identifier ${sid}`);
    const code = `${m[1]}.${m[2]}.${m[3]}.${m[4]}${m[5]}${m[6]}`;
    records.push({ code, start_us: start, rate: h.sampleRate, samples: Array.from(r.decompress()) });
  }
} else {
  for (const r of sp.miniseed.parseDataRecords(buffer)) {
    const h = r.header;
    if (h.recordSize !== expect.reclen) fail(`record length ${h.recordSize}, not ${expect.reclen}`);
    if (h.encoding !== expect.encoding) fail(`encoding ${h.encoding}, not ${expect.encoding}`);
    if (h.littleEndian) fail("a little-endian record");
    const b = h.startBTime;
    const start = Date.UTC(b.year, 0, 1) * 1000 + (b.jday - 1) * 86400e6 + b.hour * 3600e6 + b.min * 60e6 +
                  b.sec * 1e6 + b.tenthMilli * 100 + b.microsecond;
    records.push({ code: r.codes(), start_us: start, rate: h.sampleRate, samples: Array.from(r.decompress()) });
  }
}

const segments = [];
for (const r of records) {
  const last = segments[segments.length - 1];
  if (last && last.code === r.code && last.rate === r.rate &&
      Math.abs(r.start_us - (last.start_us + (last.samples.length * 1e6) / last.rate)) <= 0.5e6 / last.rate) {
    last.samples.push(...r.samples);
  } else {
    segments.push({ code: r.code, start_us: r.start_us, rate: r.rate, samples: [...r.samples] });
  }
}

if (segments.length !== expect.segments.length)
  fail(`${segments.length} segments, not ${expect.segments.length}`);
expect.segments.forEach((e, i) => {
  const g = segments[i];
  if (g.code !== e.code) fail(`segment ${i}: code ${g.code}, not ${e.code}`);
  if (g.start_us !== e.start_us) fail(`segment ${i}: starts at ${g.start_us} us, not ${e.start_us}`);
  if (Math.abs(g.rate - e.rate) > 1e-9 * e.rate) fail(`segment ${i}: rate ${g.rate}, not ${e.rate}`);
  if (g.samples.length !== e.samples.length) fail(`segment ${i}: ${g.samples.length} samples, not ${e.samples.length}`);
  const k = g.samples.findIndex((v, j) => v !== e.samples[j]);
  if (k >= 0) fail(`segment ${i}: sample ${k} is ${g.samples[k]}, not ${e.samples[k]}`);
});
console.log(`${file}: ${records.length} records, ${segments.length} segments agree`);
