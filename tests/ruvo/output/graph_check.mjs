// Parses a run's graph.ttls with a real RDF 1.2 / RDF-star parser (n3) and
// checks it against the run's report.json: every witnessed triple is stated,
// and annotated through its quoted form with its channel, cue and id; every
// entity, facet value and concept is there. Prints one line per problem and
// exits 1 when there is any.
//
//   node graph_check.mjs <graph.ttls> <report.json>

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const N3 = require('n3');

const [graphPath, reportPath] = process.argv.slice(2);
const report = JSON.parse(readFileSync(reportPath, 'utf8'));
const text = readFileSync(graphPath, 'utf8');

const RUV = 'https://sorvani.studio/ruvo/vocab#';
const RDF = 'http://www.w3.org/1999/02/22-rdf-syntax-ns#';
const SKOS = 'http://www.w3.org/2004/02/skos/core#';
const problems = [];

let quads;
try {
  quads = new N3.Parser({ format: 'text/turtle' }).parse(text);
} catch (error) {
  console.log(`parse error: ${error.message}`);
  process.exit(1);
}

const entityIri = (key) =>
  'urn:ruvo:entity:' +
  Array.from(new TextEncoder().encode(key), (b) => {
    const c = String.fromCharCode(b);
    return /[A-Za-z0-9\-._~/]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }).join('');
const tripleKey = (s, p, o) => `${s} ${p} ${o}`;

// Asserted statements, and the statements each reifier (or quoted subject)
// stands for.
const asserted = new Set();
const reified = new Map();
const about = new Map();
const termKey = (term) => (term.termType === 'Quad' ? tripleKey(term.subject.value, term.predicate.value, term.object.value) : null);
for (const q of quads) {
  if (q.predicate.value === RDF + 'reifies' && q.object.termType === 'Quad') reified.set(q.subject.value, termKey(q.object));
}
for (const q of quads) {
  if (q.predicate.value === RDF + 'reifies') continue;
  const statement = q.subject.termType === 'Quad' ? termKey(q.subject) : reified.get(q.subject.value);
  if (statement) {
    if (!about.has(statement)) about.set(statement, {});
    about.get(statement)[q.predicate.value.replace(RUV, '')] = q.object.value;
  } else {
    asserted.add(tripleKey(q.subject.value, q.predicate.value, q.object.value));
  }
}

for (const t of report.triples) {
  const statement = tripleKey(entityIri(t.entity), RUV + 'carries', 'urn:ruvo:value:' + t.value_id);
  if (!asserted.has(statement)) problems.push(`not stated: ${statement}`);
  const notes = about.get(statement);
  if (!notes) {
    problems.push(`not annotated: ${statement}`);
    continue;
  }
  if (notes.witnessedIn !== RUV + t.channel) problems.push(`channel of ${t.tid}: ${notes.witnessedIn}`);
  if (notes.cue !== t.cue) problems.push(`cue of ${t.tid}: ${notes.cue}`);
  if (notes.tripleId !== t.tid) problems.push(`id of ${t.tid}: ${notes.tripleId}`);
  if (!/^[0-9]+$/.test(notes.readingRank ?? '')) problems.push(`rank of ${t.tid}: ${notes.readingRank}`);
}
const carries = [...asserted].filter((s) => s.includes(` ${RUV}carries `)).length;
if (carries !== report.triples.length) problems.push(`${carries} carries statements for ${report.triples.length} triples`);
for (const e of report.entities) {
  if (!asserted.has(tripleKey(entityIri(e.key), RUV + 'status', e.status))) problems.push(`status of ${e.key}`);
}
for (const f of report.facets) {
  for (const v of f.values) {
    if (!asserted.has(tripleKey('urn:ruvo:value:' + v.id, RUV + 'ofFacet', 'urn:ruvo:facet:' + f.id))) {
      problems.push(`value ${v.id} of ${f.id}`);
    }
  }
}
for (const c of report.concepts) {
  if (!asserted.has(tripleKey('urn:ruvo:concept:' + c.id, SKOS + 'prefLabel', c.names[0]))) problems.push(`concept ${c.id}`);
  if (!asserted.has(tripleKey('urn:ruvo:concept:' + c.id, RUV + 'extensionSize', String(c.extension.length)))) {
    problems.push(`extension of ${c.id}`);
  }
}
for (const cell of report.cells) {
  for (const a of cell) {
    for (const b of cell) {
      if (a < b && !asserted.has(tripleKey(entityIri(a), RUV + 'indiscernibleFrom', entityIri(b)))) {
        problems.push(`indiscernible ${a} ${b}`);
      }
    }
  }
}

// Every statement is about the run's own terms: one about anything else
// came from text that escaped its literal, IRI or comment.
for (const s of asserted) {
  if (!s.startsWith('urn:ruvo:')) problems.push(`foreign statement: ${s}`);
}

for (const p of problems) console.log(p);
console.log(`${report.triples.length} triples checked, ${problems.length} problems`);
process.exit(problems.length ? 1 : 0);
