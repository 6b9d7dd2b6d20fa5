#!/usr/bin/env node
// Writes the model catalog text (src/models/catalog_data.txt) from the public catalog data and
// prints a report of what each rule kept, dropped or changed.
//
//   node tools/gen-catalog.js [data-folder]      (default: ../shared/catalog-data from the repo root)
//
// The data folder holds one JSON file per public source, all in one record shape (see its
// README.md). Running the script again on the same data writes the same text byte for byte.
// tools/catalog-audit.js checks the written text against these rules and the data.
//
// Rules (the tables they use are in catalog-sources.js):
// 1. Facts only. A value that no source gives is left empty and the row format's default applies
//    when the catalog is read; nothing is estimated or copied from a similar model.
// 2. A row belongs to a provider only where a listing source (OpenRouter's own list, models.dev,
//    LiteLLM, Portkey) lists the id as that provider's API model. genai-prices and llm-info name
//    models their own way (genai-prices files OpenRouter's slugs and Vertex's Claude prices under
//    the makers): they add values to rows that a listing establishes, never a row. Only
//    providers that are members of the catalog's provider enumeration give rows.
// 3. LLM Stats, a leaderboard, adds benchmark scores to rows that others establish: its ids,
//    prices, limits and flags are never used.
// 4. Ids that name a price tier ("...-gt-128k", "...-lte-200k") are no models. Routes that reach
//    another service under the provider's name (LiteLLM's codestral routes) are not the
//    provider's records, and llm-info's entries for an older model under a reused id are not the
//    current model's.
// 5. Kinds are never merged. A row's kind (chat, embedding, image, ...) is the first kind a
//    source states for it; a record of another kind adds nothing to the row.
// 6. Each value comes from the provider's own record first, in source order (OpenRouter's list,
//    models.dev, LiteLLM, Portkey, genai-prices, llm-info); prices as one set (input, output,
//    cached input) from the first record whose price is usable.
// 7. A price is usable only within the sane range of the row's kind (0, or a floor to a ceiling
//    per million tokens, a cache read no dearer than input): outside it, the source meant another
//    unit or field. Embeddings bill input only, so their output price is not carried. A 0 and 0
//    on a non-chat endpoint, Portkey's price field for non-chat endpoints and its 0 and 0
//    placeholders are no token prices.
// 8. Context is a context-window field only, never a maximum-input field (LiteLLM's max input
//    is 272K where GPT-5's context window is 400K).
// 9. Capability flags: the provider's own record decides (models.dev, OpenRouter and LiteLLM
//    describe each provider entry, a false included); where none states a flag, the other
//    sources must agree: at least two say yes and none says no. A priced cache read sets caching.
// 10. Status: deprecated where a source says the provider retired the model (models.dev status,
//    LiteLLM or OpenRouter dates passed, genai-prices' flag, llm-info's deprecated list); no source
//    gives a provider's legacy status (llm-info's "superseded by" is an opinion), so none is
//    written. An alias "<base>-latest" takes the status of the newest dated "<base>-<date>".
// 11. Bare ids: the text opens with the makers' sections (MAKERS), a maker's rows of another
//    maker's family set apart for later, so that a bare id such as "qwen-max" or
//    "kimi-k2-thinking" answers the maker's row wherever the maker lists it.
// 12. Single records that their source gets plainly wrong are mended as ERRATA says.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {
  applyErrata, SOURCES, SOURCE, MEMBERS, memberOf, OTHER_ENDPOINTS, PRICE_TIER_ID, kindOf, priceProblem, MAKERS,
  MAKER_FAMILIES, makerOf, loadSources,
} = require('./catalog-sources');

const root = path.resolve(__dirname, '..');
const dataDir = path.resolve(root, process.argv[2] || '../shared/catalog-data');
const outFile = path.join(root, 'src/models/catalog_data.txt');

const BENCHMARKS = ['mmlu', 'humaneval', 'math', 'gpqa', 'swe_bench', 'ifeval', 'mmmu', 'mgsm'];
const FLAGS = [['vision', 'V'], ['tools', 'T'], ['json_mode', 'J'], ['structured_output', 'S'], ['reasoning', 'K'], ['caching', 'C']];

// Portkey puts prices per request, page, minute or character into its token field for these
// kinds of endpoint, and 0 and 0 where it has no price at all.
const PORTKEY_OTHER_UNITS = new Set(['rerank', 'ocr', 'audio', 'image', 'image_generation', 'video', 'moderation']);
const PORTKEY_OTHER_UNIT_ID = /rerank|ranker|ocr|document-ai/i;
// A 0 and 0 on a non-chat endpoint says "not billed by the token", not "free".
const OTHER_UNIT_KINDS = new Set(['image', 'video', 'audio', 'rerank', 'ocr', 'search']);

const isListing = (c) => SOURCE[c.source].role === 'listing';
const text = (v) => String(v).replace(/[|\r\n]+/g, ' ').trim();
const tokenCount = (v) => (Number.isInteger(v) && v > 0 && v <= 0xffffffff ? v : null);

// LiteLLM's per-size image price keys ("hd/1024-x-1024/dall-e-3") and provisioned-throughput keys
// (".../1-month-commitment/...") are not model ids.
function isModelId(source, id) {
  if (typeof id !== 'string' || id !== id.trim() || id === '' || /[|\r\n]/.test(id)) return false;
  if (source === 'litellm' && /(^|\/)(\d+-x-\d+|max-x-max|\d+-month-commitment)\//.test(id)) return false;
  return true;
}

const olderModelUnderReusedId = (source, r) => source === 'llm-info' && /older version served under the same id/.test(r.notes ?? '');

class Report {
  constructor() { this.counts = new Map(); }
  add(rule, what, n = 1) {
    const key = `${rule}|${what}`;
    this.counts.set(key, (this.counts.get(key) ?? 0) + n);
  }
}

// Every record of a member provider, grouped by "<prefix>/<id lower-cased>"; leaderboard records
// apart. Records that no rule lets through are counted and left out here.
function collect(files, report) {
  const groups = new Map();
  const scores = new Map();
  for (const { name: source } of SOURCES) {
    files[source].models.forEach((raw, order) => {
      const r = applyErrata(source, raw);
      const member = memberOf.get(r.provider);
      if (!member) return;
      const key = `${member.prefix}/${String(r.id).toLowerCase()}`;
      const drop = !isModelId(source, r.id) ? 'not a model id'
        : PRICE_TIER_ID.test(r.id) ? 'price tier named as a model'
          : OTHER_ENDPOINTS.has(`${source} ${r.source_provider}`) ? "another service's route"
            : olderModelUnderReusedId(source, r) ? 'older model under a reused id' : null;
      if (drop) {
        report.add('records dropped', drop);
        return;
      }
      const c = { source, rank: SOURCE[source].rank, order, member, r, kind: kindOf(source, r.mode) };
      if (SOURCE[source].role === 'leaderboard') {
        if (!scores.has(key)) scores.set(key, []);
        scores.get(key).push(c);
        return;
      }
      if (!groups.has(key)) groups.set(key, { key, member, records: [] });
      groups.get(key).records.push(c);
    });
  }
  for (const g of groups.values()) g.records.sort((a, b) => a.rank - b.rank || a.order - b.order);
  return { groups, scores };
}

function firstOf(records, pick) {
  for (const c of records) {
    const v = pick(c);
    if (v != null) return v;
  }
  return null;
}

// The record's price set, or null when the record gives none usable for a row of this kind.
function usablePrice(c, kind, report) {
  const { r, source } = c;
  if (r.input == null && r.output == null && r.cached_input == null) return null;
  if (source === 'portkey') {
    if (PORTKEY_OTHER_UNITS.has(r.mode) || PORTKEY_OTHER_UNIT_ID.test(r.id)) return null;
    if (r.input === 0 && r.output === 0 && r.cached_input == null) return null;
  }
  if (OTHER_UNIT_KINDS.has(kind) && !r.input && !r.output && !r.cached_input) return null;
  // An output price on an embedding bills nothing: embeddings have no output tokens.
  const output = kind === 'embedding' && r.output > 0 ? null : r.output;
  if (output !== r.output) report.add('prices', `${source} output price of an embedding, not used`);
  if (priceProblem(kind, r.input, output, r.cached_input)) {
    report.add('prices', `${source} price outside the range of its kind, not used`);
    return null;
  }
  return { input: r.input, output, cached: r.cached_input };
}

// Rule 9: the first own record that states the flag, else two or more sources agreeing on yes.
function flag(records, field) {
  const own = records.find((c) => SOURCE[c.source].ownFlags && typeof c.r[field] === 'boolean');
  if (own) return own.r[field];
  const says = new Map();
  for (const c of records) {
    const v = c.r[field];
    if (typeof v === 'boolean') says.set(c.source, (says.get(c.source) ?? true) && v);
  }
  const values = [...says.values()];
  return values.length >= 2 && values.every(Boolean);
}

const DATED = /^(.*)-(\d{8}|\d{4}-\d{2}-\d{2}|\d{3,4})$/;

function buildRow(g, scores, report) {
  // Rule 5: the row's kind is the first stated; records of another kind are left out.
  const stating = g.records.find((c) => c.kind != null);
  const kind = stating ? stating.kind : null;
  const records = g.records.filter((c) => c.kind == null || c.kind === kind);
  if (!records.some(isListing)) return null;
  if (records.length < g.records.length) report.add('kinds', 'rows that left out records of another kind');

  const first = records.find(isListing).r;
  const id = `${g.member.prefix}/${first.id}`;
  const name = text(firstOf(records, (c) => (c.r.name && c.r.name.trim() ? c.r.name : null)) ?? first.id);

  const price = firstOf(records, (c) => usablePrice(c, kind, report));
  const context = firstOf(records, (c) => tokenCount(c.r.context));
  const maxOutput = firstOf(records, (c) => tokenCount(c.r.max_output));
  if (context == null && firstOf(records, (c) => tokenCount(c.r.max_input)) != null) {
    report.add('context', 'rows with a max-input figure and no context window: context left at the default');
  }

  let caps = '';
  for (const [field, letter] of FLAGS) {
    let on = flag(records, field);
    if (field === 'caching' && price && price.cached > 0) on = true;
    const firstFound = firstOf([...records, ...(scores.get(g.key) ?? [])], (c) => (typeof c.r[field] === 'boolean' ? c.r[field] : null));
    if (Boolean(firstFound) !== on) report.add('flags', `rows whose ${letter} differs from the first boolean found`);
    if (on) caps += letter;
  }

  const deprecated = records.some((c) => c.r.status === 'deprecated');
  if (!deprecated && records.some((c) => c.r.status === 'legacy')) report.add('status', 'rows whose llm-info "superseded" remark is no status');

  const ranked = [...records, ...(scores.get(g.key) ?? [])];
  const benchmarks = BENCHMARKS.map((k) => firstOf(ranked, (c) => {
    const v = c.r.benchmarks && c.r.benchmarks[k];
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  }));

  return {
    id, member: g.member, rawId: first.id, name, status: deprecated ? 'D' : '-', price, context, maxOutput, caps, benchmarks,
    kind, mode: stating ? stating.r.mode : null, sources: new Set(records.map((c) => c.source)),
  };
}

// Rule 10, aliases: "<base>-latest" points at the newest "<base>-<date>" of the same provider.
function aliasStatus(rows, report) {
  const newest = new Map();
  for (const row of rows) {
    const m = DATED.exec(row.rawId.toLowerCase());
    if (!m) continue;
    const base = `${row.member.prefix}/${m[1]}`;
    const seen = newest.get(base);
    if (!seen || m[2] > seen.date) newest.set(base, { date: m[2], row });
  }
  for (const row of rows) {
    const raw = row.rawId.toLowerCase();
    if (!raw.endsWith('-latest') || row.status !== '-') continue;
    const target = newest.get(`${row.member.prefix}/${raw.slice(0, -'-latest'.length)}`);
    if (target && target.row.status === 'D') {
      row.status = 'D';
      report.add('status', 'aliases "-latest" deprecated with the dated model they point at');
    }
  }
}

function formatRow(row) {
  let pricing = '-';
  if (row.price) {
    pricing = `${row.price.input ?? ''},${row.price.output ?? ''}`;
    if (row.price.cached != null) pricing += `,${row.price.cached}`;
  }
  const sizes = row.context == null && row.maxOutput == null ? '-' : `${row.context ?? ''},${row.maxOutput ?? ''}`;
  const benchmarks = row.benchmarks.some((v) => v != null) ? row.benchmarks.map((v) => v ?? '').join(',') : '-';
  const classify = row.kind === 'moderation' ? 'Y' : 'N';
  return [row.id, '-', row.name, row.status, pricing, sizes, row.caps || '-', benchmarks, row.mode ?? '', classify].join('|');
}

const MIT_NOTICE = [
  'Permission is hereby granted, free of charge, to any person obtaining a copy of this software',
  'and associated documentation files (the "Software"), to deal in the Software without',
  'restriction, including without limitation the rights to use, copy, modify, merge, publish,',
  'distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the',
  'Software is furnished to do so, subject to the following conditions:',
  'The above copyright notice and this permission notice shall be included in all copies or',
  'substantial portions of the Software.',
  'THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING',
  'BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND',
  'NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,',
  'DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,',
  'OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.',
];

function header(files, total, providers, withBenchmarks) {
  const lines = [
    'Ombrix model catalog. Generated by tools/gen-catalog.js; edit the generator, not this file.',
    'Format: id|alias|name|status|pricing|context|caps|benchmarks|description|classify',
    `Total models: ${total}`,
    `Providers: ${providers}`,
    `Models with benchmark scores: ${withBenchmarks}`,
    '',
    'Columns: id is "<provider prefix>/<the provider\'s model id>"; alias "-" is none; status D deprecated,',
    '"-" not stated (read as current); pricing "input,output[,cached input]" in US dollars per million',
    'tokens; context "context window,maximum output" in tokens; caps letters V vision, T tools,',
    'J JSON mode, S structured output, K reasoning, C prompt caching; benchmarks MMLU, HumanEval, MATH,',
    'GPQA, SWE-bench Verified, IFEval, MMMU, MGSM in percent; description is the kind of endpoint where',
    'a source names it; classify Y for moderation models. An empty item or "-" is a value that no',
    'source gives, read as the format\'s default.',
    '',
    'Rows are the models that the providers\' own listings name; the makers\' own model families come',
    'first, each provider\'s other models after them. The rules are in tools/gen-catalog.js.',
    '',
    'Data: facts taken from these public sources (values from the first listed that gives them; LLM',
    'Stats gives benchmark scores only):',
  ];
  for (const { name } of SOURCES) {
    const f = files[name];
    lines.push(`- ${name}: ${f.source}; ${f.license}; ${f.retrieved_from}`);
  }
  lines.push(
    '',
    'Benchmark data from LLM Stats (llm-stats.com),',
    'github.com/JonathanChavezTamales/llm-leaderboard, licensed CC BY 4.0',
    '(creativecommons.org/licenses/by/4.0); converted to percent scores, and reshaped.',
    '',
    'The other sources are under the MIT licence: Copyright (c) 2025 models.dev (models.dev, and the',
    'OpenRouter model list stored in its repository); Copyright (c) 2025 Portkey.ai; Copyright (c)',
    'Pydantic Services Inc. 2025 to present (genai-prices); LiteLLM under the licence of the',
    'BerriAI/litellm repository; llm-info under the licence of its package (paradite/llm-info).',
    'For each of them:',
    ...MIT_NOTICE,
  );
  return lines.map((l) => (l ? `# ${l}` : '#'));
}

// Rule 11: the makers' sections first, then every other provider's, in enumeration order. A
// maker's rows of another maker's family go to a later section of their own, so that no bare id
// of a family is offered before its maker's row.
function sections(rows) {
  const byKey = new Map();
  for (const row of rows) {
    const maker = makerOf(row.rawId);
    const isMaker = MAKER_FAMILIES.has(row.member.prefix);
    const first = isMaker && (maker == null || maker === row.member.prefix);
    const key = `${first ? 'maker' : 'member'} ${row.member.prefix}`;
    if (!byKey.has(key)) byKey.set(key, { member: row.member, othersOf: isMaker && !first, rows: [] });
    byKey.get(key).rows.push(row);
  }
  const out = [];
  for (const [maker] of MAKERS) if (byKey.has(`maker ${maker}`)) out.push(byKey.get(`maker ${maker}`));
  for (const [prefix] of MEMBERS) if (byKey.has(`member ${prefix}`)) out.push(byKey.get(`member ${prefix}`));
  for (const s of out) s.rows.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return out;
}

function printReport(report, groups, scores, rows, list) {
  const out = [];
  const line = (s = '') => out.push(s);
  line(`catalog: ${rows.length} rows of ${new Set(rows.map((r) => r.member.prefix)).size} providers`);
  line();
  line('rows per provider, and how many of them each source lists (supplements and scores add to listed rows):');
  const names = SOURCES.map((s) => s.name);
  line(`  ${'provider'.padEnd(14)}${'rows'.padStart(6)}${names.map((n) => n.padStart(13)).join('')}`);
  for (const [prefix] of MEMBERS) {
    const own = rows.filter((r) => r.member.prefix === prefix);
    if (!own.length) continue;
    const per = names.map((n) => own.filter((r) => (n === 'llm-stats' ? r.benchmarks.some((v) => v != null) && scores.has(`${prefix}/${r.rawId.toLowerCase()}`) : r.sources.has(n))).length);
    line(`  ${prefix.padEnd(14)}${String(own.length).padStart(6)}${per.map((n) => String(n).padStart(13)).join('')}`);
  }
  line();
  line('rules:');
  for (const [key, n] of [...report.counts].sort()) {
    const [rule, what] = key.split('|');
    line(`  ${rule}: ${what}: ${n}`);
  }
  const noPrice = rows.filter((r) => !r.price);
  const partPrice = rows.filter((r) => r.price && (r.price.input == null || r.price.output == null));
  const noContext = rows.filter((r) => r.context == null);
  const tally = (list) => {
    const m = new Map();
    for (const r of list) m.set(r.member.prefix, (m.get(r.member.prefix) ?? 0) + 1);
    return [...m].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1)).map(([p, n]) => `${p} ${n}`).join(', ');
  };
  line();
  line('left at the row format\'s defaults (no source gives the value):');
  line(`  no price at all: ${noPrice.length} rows: ${tally(noPrice)}`);
  line(`  input or output price only: ${partPrice.length} rows: ${tally(partPrice)}`);
  line(`  no context window: ${noContext.length} rows: ${tally(noContext)}`);
  line(`sections: ${list.length}, ${list.filter((s) => s.othersOf).length} of them a maker's models of other makers`);
  process.stdout.write(`${out.join('\n')}\n`);
}

function main() {
  const files = loadSources(dataDir);
  const report = new Report();
  const { groups, scores } = collect(files, report);

  const rows = [];
  for (const g of groups.values()) {
    const row = buildRow(g, scores, report);
    if (row) {
      rows.push(row);
      continue;
    }
    const named = new Set(g.records.map((c) => c.source));
    report.add('rows dropped', `named only by ${[...named].sort().join(' and ')}, no listing`);
  }
  for (const [key] of scores) {
    if (!groups.has(key)) report.add('rows dropped', 'named only by the leaderboard');
  }
  aliasStatus(rows, report);

  const list = sections(rows);
  const body = [];
  let withBenchmarks = 0;
  for (const s of list) {
    const rule = `# ${'='.repeat(78)}`;
    const title = s.othersOf
      ? `${s.member.name} (${s.member.prefix}), models of other makers: ${s.rows.length} models`
      : `${s.member.name} (${s.member.prefix}): ${s.rows.length} models`;
    body.push('', rule, `# ${title}`, rule);
    for (const row of s.rows) {
      body.push(formatRow(row));
      if (row.benchmarks.some((v) => v != null)) withBenchmarks++;
    }
  }
  const providers = new Set(rows.map((r) => r.member.prefix)).size;
  fs.writeFileSync(outFile, [...header(files, rows.length, providers, withBenchmarks), ...body, ''].join('\n'));
  printReport(report, groups, scores, rows, list);
}

main();
