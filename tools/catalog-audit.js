#!/usr/bin/env node
// Checks a catalog text against the rules of tools/gen-catalog.js, row by row, and against the
// public data where it is given. Each check returns the rows that break its rule.
//
//   node tools/catalog-audit.js [catalog-file] [data-folder]
//
// prints the number of offending rows per rule and a few of them (exit status 1 when any).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {
  applyErrata, SOURCES, SOURCE, memberOf, OTHER_ENDPOINTS, PRICE_TIER_ID, kindOf, priceProblem, MAKER_FAMILIES, makerOf,
  loadSources, parseCatalog,
} = require('./catalog-sources');

const FLAG_FIELDS = { V: 'vision', T: 'tools', J: 'json_mode', S: 'structured_output', K: 'reasoning', C: 'caching' };
// The families that the registry's claim rule gives to their maker whatever the text order.
const NATIVE = {
  anthropic: ['claude'], openai: ['gpt', 'o1', 'o3', 'chatgpt', 'dall-e', 'whisper', 'tts'], google: ['gemini', 'palm', 'bard'],
  mistral: ['mistral', 'codestral'], deepseek: ['deepseek'], cohere: ['command', 'embed'], xai: ['grok'],
};
const isNative = (prefix, t) => (NATIVE[prefix] ?? []).some((f) => t.toLowerCase().startsWith(f));

const rowKind = (row) => kindOf(null, row.kind);

// Text-only rules.
const textChecks = {
  'price tier named as a model': (rows) => rows.filter((r) => PRICE_TIER_ID.test(r.rawId)),
  'price outside the sane range of its kind': (rows) => rows.filter((r) => priceProblem(rowKind(r), r.input, r.output, r.cached)),
  'legacy status (no source gives one)': (rows) => rows.filter((r) => r.status.toUpperCase() === 'L'),
  'classifiable without being a moderation model': (rows) => rows.filter((r) => r.classify !== (rowKind(r) === 'moderation')),
};

// The bare id of a maker's family answers the maker's row where the maker lists it. `lookup` is
// the registry's lookup when given; otherwise the registry's claim rule is followed over the text.
function bareIdCheck(rows, lookup) {
  if (!lookup) {
    const index = new Map();
    const claimant = new Map();
    for (const r of rows) {
      const seen = claimant.get(r.rawId);
      if (seen === undefined || (isNative(r.prefix, r.rawId) && !isNative(seen, r.rawId))) {
        index.set(r.rawId, r);
        claimant.set(r.rawId, r.prefix);
      }
    }
    lookup = (t) => index.get(t);
  }
  return rows.filter((r) => !r.rawId.includes('/') && makerOf(r.rawId) === r.prefix && lookup(r.rawId)?.prefix !== r.prefix);
}

// The data's records of each (catalog prefix, id), with the fields a check reads.
function recordsByRow(files) {
  const map = new Map();
  for (const { name: source } of SOURCES) {
    for (const raw of files[source].models) {
      const r = applyErrata(source, raw);
      const member = memberOf.get(r.provider);
      if (!member || typeof r.id !== 'string') continue;
      const key = `${member.prefix}/${r.id.toLowerCase()}`;
      if (!map.has(key)) map.set(key, []);
      map.get(key).push({
        source, r, kind: kindOf(source, r.mode),
        own: !OTHER_ENDPOINTS.has(`${source} ${r.source_provider}`) && !PRICE_TIER_ID.test(r.id)
          && !/older version served under the same id/.test(r.notes ?? ''),
      });
    }
  }
  return map;
}

function dataChecks(rows, files) {
  const byRow = recordsByRow(files);
  const all = (row) => byRow.get(`${row.prefix}/${row.rawId.toLowerCase()}`) ?? [];
  // The records that may give the row values: the provider's own, of the row's kind, no leaderboard.
  const usable = (row) => all(row).filter((c) => c.own && SOURCE[c.source].role !== 'leaderboard' && (c.kind == null || c.kind === rowKind(row)));
  const same = (a, b) => (a ?? null) === (b ?? null);

  function flagBacked(row, letter) {
    const field = FLAG_FIELDS[letter];
    const recs = usable(row);
    if (letter === 'C' && row.cached > 0) return true;
    const own = recs.find((c) => SOURCE[c.source].ownFlags && typeof c.r[field] === 'boolean');
    if (own) return own.r[field];
    const says = recs.filter((c) => typeof c.r[field] === 'boolean');
    return says.every((c) => c.r[field]) && new Set(says.map((c) => c.source)).size >= 2;
  }

  const newestDated = new Map();
  for (const row of rows) {
    const m = /^(.*)-(\d{8}|\d{4}-\d{2}-\d{2}|\d{3,4})$/.exec(row.rawId.toLowerCase());
    if (!m) continue;
    const key = `${row.prefix}/${m[1]}`;
    if (!newestDated.has(key) || m[2] > newestDated.get(key).date) newestDated.set(key, { date: m[2], row });
  }
  const aliasTarget = (row) => {
    const raw = row.rawId.toLowerCase();
    return raw.endsWith('-latest') ? newestDated.get(`${row.prefix}/${raw.slice(0, -7)}`)?.row : undefined;
  };
  const deprecatedBySource = (row) => usable(row).some((c) => c.r.status === 'deprecated');

  return {
    'not listed as the provider\'s own API model': rows.filter((row) => !usable(row).some((c) => SOURCE[c.source].role === 'listing')),
    'price from no record of the row\'s kind': rows.filter((row) => (row.input != null || row.output != null)
      && !usable(row).some((c) => same(c.r.input, row.input)
        && (same(c.r.output, row.output) || (rowKind(row) === 'embedding' && row.output == null)))),
    'maximum output from no record of the row\'s kind': rows.filter((row) => row.maxOutput != null
      && !usable(row).some((c) => c.r.max_output === row.maxOutput)),
    'context from no context-window field': rows.filter((row) => row.context != null && !usable(row).some((c) => c.r.context === row.context)),
    'flag that the provider\'s record or two agreeing sources do not back': rows.filter((row) => [...row.caps].some((l) => FLAG_FIELDS[l] && !flagBacked(row, l))),
    'flag that the provider\'s record gives and the row lacks': rows.filter((row) => Object.keys(FLAG_FIELDS)
      .some((l) => !row.caps.includes(l) && flagBacked(row, l))),
    'kind that no record states': rows.filter((row) => row.kind && !usable(row).some((c) => c.r.mode === row.kind)),
    'deprecated without a source saying so': rows.filter((row) => row.status === 'D' && !deprecatedBySource(row)
      && aliasTarget(row)?.status !== 'D'),
    'not deprecated though a source or its alias target says so': rows.filter((row) => row.status !== 'D'
      && (deprecatedBySource(row) || aliasTarget(row)?.status === 'D')),
  };
}

// Every rule's offending rows. `files` (the loaded data) and `lookup` are optional.
function audit(text, { files, lookup } = {}) {
  const rows = parseCatalog(text);
  const out = {};
  for (const [rule, check] of Object.entries(textChecks)) out[rule] = check(rows);
  out['bare id of a maker\'s family answering another provider\'s row'] = bareIdCheck(rows, lookup);
  if (files) Object.assign(out, dataChecks(rows, files));
  return { rows, violations: out };
}

// Why the data names a row that no listing gives (for the report on an older text).
function namedBy(row, files) {
  const sources = new Set((recordsByRow(files).get(`${row.prefix}/${row.rawId.toLowerCase()}`) ?? []).map((c) => c.source));
  return [...sources].sort().join(' and ') || 'no source';
}

module.exports = { audit, namedBy };

if (require.main === module) {
  const root = path.resolve(__dirname, '..');
  const file = path.resolve(process.argv[2] || path.join(root, 'src/models/catalog_data.txt'));
  const dataDir = path.resolve(root, process.argv[3] || '../shared/catalog-data');
  const files = fs.existsSync(dataDir) ? loadSources(dataDir) : undefined;
  const { rows, violations } = audit(fs.readFileSync(file, 'utf8'), { files });
  console.log(`${path.relative(process.cwd(), file)}: ${rows.length} rows${files ? '' : ' (no data folder: text rules only)'}`);
  let bad = 0;
  for (const [rule, list] of Object.entries(violations)) {
    bad += list.length;
    console.log(`  ${String(list.length).padStart(5)}  ${rule}${list.length ? `: ${list.slice(0, 4).map((r) => r.id).join(', ')}` : ''}`);
  }
  process.exitCode = bad ? 1 : 0;
}
