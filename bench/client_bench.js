#!/usr/bin/env node
// The same loopback load through this addon (iterator and callback forms), through the `openai`
// npm package and through a plain `fetch` loop that splits and parses the SSE in JavaScript, in
// one run, against static servers in their own processes (their CPU is not counted):
//   whole replies   5,000 requests at concurrency 64: requests/s and CPU time
//   streams         1,000 streams of 500 chunks at concurrency 64: streams/s and CPU per chunk
//   concurrent      1,000 streams open at once: peak RSS
// Whole replies and streams come from nginx when it is installed (the node server caps near 5k
// requests/s and would be the bottleneck); the concurrent streams, which need the server to hold
// each reply open, from the node server. Each client runs each workload in a fresh process; CPU
// is that process's user + system time (all its threads), peak RSS its maximum resident set.
// Prints the figures and the ratios.
//
//   node bench/client_bench.js            (after `node scripts/build.js addon`)
//   node bench/client_bench.js --quick    (a tenth of the load)
//   node bench/client_bench.js --only=stream --peers=ombrix,fetch   (a subset)
// For profiling one client alone: `--servers` starts both servers and prints their base URLs;
// then `node bench/client_bench.js --worker <peer> <workload> <url>` runs one worker.
'use strict';
const cluster = require('node:cluster');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { execFile, execFileSync, fork, spawn } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const CHUNKS = 500;
const quick = process.argv.includes('--quick');
const option = (name) => {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3).split(',') : null;
};
const scale = (n) => (quick ? Math.max(1, Math.round(n / 10)) : n);
const WORKLOADS = {
  whole: { total: scale(5000), concurrency: 64, warmup: scale(500) },
  stream: { total: scale(1000), concurrency: 64, warmup: scale(100) },
  concurrent: { total: 1000, concurrency: 1000, warmup: 0 },
};

// ---- the static server

const chatChunk = (delta, finish = null) => JSON.stringify({
  id: 'chatcmpl-bench', object: 'chat.completion.chunk', created: 1, model: 'gpt-4o',
  choices: [{ index: 0, delta, finish_reason: finish }],
});
const WHOLE = Buffer.from(JSON.stringify({
  id: 'chatcmpl-bench', object: 'chat.completion', created: 1, model: 'gpt-4o',
  choices: [{ index: 0, message: { role: 'assistant', content: 'Hello! How can I help you today?' }, finish_reason: 'stop' }],
  usage: { prompt_tokens: 9, completion_tokens: 9, total_tokens: 18 },
}));
const EVENTS = [chatChunk({ role: 'assistant', content: '' })];
for (let i = 0; i < CHUNKS; i++) EVENTS.push(chatChunk({ content: `tok${i % 10} ` }));
EVENTS.push(chatChunk({}, 'stop'));
const SSE = Buffer.from(`${EVENTS.map((e) => `data: ${e}\n\n`).join('')}data: [DONE]\n\n`);
const SSE_HEAD = SSE.subarray(0, SSE.indexOf('\n\n', 0) + 2);
const SSE_TAIL = SSE.subarray(SSE_HEAD.length);

function serve() {
  const server = http.createServer((req, res) => {
    const body = [];
    req.on('data', (d) => body.push(d));
    req.on('end', () => {
      const text = Buffer.concat(body).toString();
      if (!/"stream":\s*true/.test(text)) {
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': WHOLE.length });
        res.end(WHOLE);
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      if (text.includes('"hold"')) {
        // The first event now, the rest later: every stream of the batch is open at once.
        res.write(SSE_HEAD);
        setTimeout(() => res.end(SSE_TAIL), 1500);
      } else {
        res.end(SSE);
      }
    });
  });
  // Idle keep-alive connections stay open for the whole run, and a slow run gets no 408.
  server.keepAliveTimeout = 600000;
  server.headersTimeout = 601000;
  server.requestTimeout = 0;
  server.listen(0, '127.0.0.1', function listening() {
    process.send({ port: this.address().port });
  });
}

async function startServer() {
  const workers = Math.max(2, Math.min(4, Math.floor(os.cpus().length / 2)));
  const child = fork(__filename, ['--server', String(workers)], { stdio: 'inherit' });
  const port = await new Promise((resolve) => child.once('message', (m) => resolve(m.port)));
  return { url: `http://127.0.0.1:${port}`, stop: () => child.kill() };
}

function serverPrimary(workers) {
  cluster.setupPrimary({ exec: __filename, args: ['--server-worker'] });
  process.on('SIGTERM', () => {
    for (const w of Object.values(cluster.workers)) w.kill();
    process.exit(0);
  });
  let reported = false;
  for (let i = 0; i < workers; i++) {
    cluster.fork().on('message', (m) => {
      if (!reported) {
        reported = true;
        process.send(m);
      }
    });
  }
}

// nginx serving the same two replies as files; POST is answered as GET through error_page.
function findNginx() {
  for (const dir of ['/usr/sbin', '/usr/local/sbin', '/usr/bin', '/usr/local/bin']) {
    if (fs.existsSync(path.join(dir, 'nginx'))) return path.join(dir, 'nginx');
  }
  return null;
}

async function freePort() {
  const net = require('node:net');
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function startNginx() {
  const nginx = findNginx();
  if (!nginx) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-client-bench-'));
  fs.chmodSync(dir, 0o755);
  for (const [name, body] of [['whole', WHOLE], ['stream', SSE]]) {
    fs.mkdirSync(path.join(dir, 'www', name, 'v1', 'chat'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'www', name, 'v1', 'chat', 'completions'), body);
  }
  fs.mkdirSync(path.join(dir, 'logs'));
  const port = await freePort();
  const user = process.getuid && process.getuid() === 0 ? 'user root;' : '';
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `${user}
worker_processes 2;
pid ${dir}/nginx.pid;
error_log ${dir}/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 600s;
  client_body_temp_path ${dir}/logs;
  proxy_temp_path ${dir}/logs;
  fastcgi_temp_path ${dir}/logs;
  uwsgi_temp_path ${dir}/logs;
  scgi_temp_path ${dir}/logs;
  server {
    listen 127.0.0.1:${port} backlog=4096;
    root ${dir}/www;
    error_page 405 =200 $uri;
    location /whole/ { default_type application/json; }
    location /stream/ { default_type text/event-stream; }
  }
}
`);
  execFileSync(nginx, ['-p', dir, '-c', path.join(dir, 'nginx.conf')], { stdio: 'inherit' });
  const stop = () => {
    try {
      process.kill(Number(fs.readFileSync(path.join(dir, 'nginx.pid'), 'utf8')));
    } catch {}
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return { url: `http://127.0.0.1:${port}`, stop };
}

// ---- the clients (one library per worker process)

function ombrixClient(url) {
  process.env.OMBRIX_OPENAI_BASE_URL = url;
  const o = require('..');
  const client = new o.JsOmbrixClient({ providers: { openai: { apiKey: 'sk-bench' } } }, o.JsRetryConfig.none());
  const request = (model) => o.JsCompletionRequest.create(`openai/${model}`, [o.JsMessage.user('Say hello')]);
  return {
    async whole() {
      const r = await client.complete(request('gpt-4o'));
      return r.textContent().length > 0 ? 1 : 0;
    },
    async stream(model = 'gpt-4o') {
      const it = await client.stream(request(model));
      let chunks = 0;
      for (let c = await it.next(); c !== null; c = await it.next()) {
        if (c.text) chunks++;
      }
      return chunks;
    },
    callbackStream(model = 'gpt-4o') {
      return new Promise((resolve, reject) => {
        let chunks = 0;
        client.completeStream(request(model), (_, [chunk, error]) => {
          if (chunk) {
            if (chunk.text) chunks++;
          } else if (error) reject(new Error(error));
          else resolve(chunks);
        });
      });
    },
  };
}

function openaiClient(url) {
  const { OpenAI } = require('openai');
  const client = new OpenAI({ apiKey: 'sk-bench', baseURL: `${url}/v1`, maxRetries: 0 });
  const params = (model) => ({ model, messages: [{ role: 'user', content: 'Say hello' }] });
  return {
    async whole() {
      const r = await client.chat.completions.create(params('gpt-4o'));
      return r.choices[0].message.content.length > 0 ? 1 : 0;
    },
    async stream(model = 'gpt-4o') {
      const s = await client.chat.completions.create({ ...params(model), stream: true });
      let chunks = 0;
      for await (const c of s) {
        if (c.choices[0] && c.choices[0].delta.content) chunks++;
      }
      return chunks;
    },
  };
}

// What a user could write instead of a client library: fetch, split the SSE, JSON.parse.
function fetchClient(url) {
  const endpoint = `${url}/v1/chat/completions`;
  const post = (model, stream) => fetch(endpoint, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer sk-bench' },
    body: JSON.stringify({ model, messages: [{ role: 'user', content: 'Say hello' }], ...(stream ? { stream } : {}) }),
  });
  return {
    async whole() {
      const res = await post('gpt-4o', false);
      if (!res.ok) throw new Error(`status ${res.status}`);
      const r = await res.json();
      return r.choices[0].message.content.length > 0 ? 1 : 0;
    },
    async stream(model = 'gpt-4o') {
      const res = await post(model, true);
      if (!res.ok) throw new Error(`status ${res.status}`);
      const decoder = new TextDecoder();
      let text = '';
      let chunks = 0;
      for await (const piece of res.body) {
        text += decoder.decode(piece, { stream: true });
        let start = 0;
        for (let end = text.indexOf('\n\n'); end >= 0; end = text.indexOf('\n\n', start)) {
          const event = text.slice(start, end);
          start = end + 2;
          if (!event.startsWith('data: ')) continue;
          const data = event.slice(6);
          if (data === '[DONE]') continue;
          const c = JSON.parse(data);
          if (c.choices[0] && c.choices[0].delta.content) chunks++;
        }
        text = text.slice(start);
      }
      return chunks;
    },
  };
}

async function pool(total, concurrency, task) {
  let next = 0;
  let units = 0;
  const lanes = Array.from({ length: Math.min(concurrency, total) }, async () => {
    while (next < total) {
      next++;
      const done = await task();
      units += done;
    }
  });
  await Promise.all(lanes);
  return units;
}

async function worker(lib, workload, url) {
  const clients = { ombrix: ombrixClient, 'ombrix-callback': ombrixClient, openai: openaiClient, fetch: fetchClient };
  const client = clients[lib](url);
  const w = WORKLOADS[workload];
  const op = workload === 'whole' ? () => client.whole()
    : lib === 'ombrix-callback' ? () => client.callbackStream(workload === 'concurrent' ? 'hold' : 'gpt-4o')
      : () => client.stream(workload === 'concurrent' ? 'hold' : 'gpt-4o');
  if (w.warmup) await pool(w.warmup, w.concurrency, op);
  const rssBefore = process.memoryUsage().rss;
  const cpu0 = process.cpuUsage();
  const t0 = performance.now();
  const units = await pool(w.total, w.concurrency, op);
  const seconds = (performance.now() - t0) / 1000;
  const cpu = process.cpuUsage(cpu0);
  return {
    seconds,
    units,
    cpuMs: (cpu.user + cpu.system) / 1000,
    peakRssMb: process.resourceUsage().maxRSS / 1024,
    rssBeforeMb: rssBefore / (1 << 20),
  };
}

function runWorker(lib, workload, url) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [__filename, '--worker', lib, workload, url], { maxBuffer: 1 << 20 }, (err, out, stderr) => {
      if (err) reject(new Error(`${lib} ${workload}: ${stderr || err.message}`));
      else resolve(JSON.parse(out));
    });
  });
}

// ---- the report

const fmt = (n, digits = 0) => n.toLocaleString('en-US', { maximumFractionDigits: digits, minimumFractionDigits: digits });

const LABELS = { ombrix: 'iterator', 'ombrix-callback': 'callback', openai: 'openai-node', fetch: 'fetch loop' };

async function main() {
  const server = await startServer();
  const nginx = await startNginx();
  const peers = option('peers') || ['ombrix', 'ombrix-callback', 'openai', 'fetch'];
  const workloads = option('only') || Object.keys(WORKLOADS);
  // Whole replies and streams from nginx (a base path per reply), the held streams from node.
  const base = (workload) => (workload === 'concurrent' || !nginx ? server.url : `${nginx.url}/${workload}`);
  const results = {};
  try {
    for (const workload of workloads) {
      results[workload] = {};
      for (const lib of peers) {
        if (workload === 'whole' && lib === 'ombrix-callback') continue;
        results[workload][lib] = await runWorker(lib, workload, base(workload));
      }
    }
  } finally {
    server.stop();
    if (nginx) nginx.stop();
  }
  const W = WORKLOADS;
  const openaiVersion = JSON.parse(fs.readFileSync(path.join(path.dirname(require.resolve('openai')), 'package.json'))).version;
  console.log(`ombrix vs openai-node ${openaiVersion} and a fetch loop, node ${process.version}, ${os.cpus().length} CPUs` +
    `${quick ? ' (quick)' : ''}; static server: ${nginx ? 'nginx' : 'node (nginx not installed)'}`);
  const o = results;
  const perSecond = (r, n) => n / r.seconds;
  if (o.whole) {
    console.log(`\nwhole replies: ${W.whole.total} requests at concurrency ${W.whole.concurrency}`);
    for (const [lib, r] of Object.entries(o.whole)) {
      console.log(`  ${(lib === 'ombrix' ? 'ombrix' : LABELS[lib]).padEnd(12)} ${fmt(r.units / r.seconds).padStart(8)} req/s   CPU ${fmt(r.cpuMs)} ms (${fmt(r.cpuMs * 1000 / r.units)} µs/request)`);
    }
  }
  if (o.stream) {
    console.log(`\nstreams: ${W.stream.total} streams of ${CHUNKS} chunks at concurrency ${W.stream.concurrency}`);
    for (const [lib, r] of Object.entries(o.stream)) {
      console.log(`  ${LABELS[lib].padEnd(12)} ${fmt(perSecond(r, W.stream.total), 1).padStart(8)} streams/s   CPU ${fmt(r.cpuMs)} ms (${fmt(r.cpuMs * 1000 / r.units, 2)} µs/chunk)`);
    }
  }
  if (o.concurrent) {
    console.log(`\nconcurrent: ${W.concurrent.total} streams open at once`);
    for (const [lib, r] of Object.entries(o.concurrent)) {
      console.log(`  ${LABELS[lib].padEnd(12)} peak RSS ${fmt(r.peakRssMb, 1).padStart(7)} MB (${fmt(r.peakRssMb - r.rssBeforeMb, 1)} MB above the start)`);
    }
  }
  const ratio = (a, b) => (a !== undefined && b !== undefined ? `${fmt(a / b, 2)}x` : '-');
  const throughput = (w, lib) => (o[w] && o[w][lib] ? o[w][lib].units / o[w][lib].seconds : undefined);
  const perChunk = (lib) => (o.stream && o.stream[lib] ? o.stream[lib].cpuMs / o.stream[lib].units : undefined);
  const rss = (lib) => (o.concurrent && o.concurrent[lib] ? o.concurrent[lib].peakRssMb : undefined);
  console.log('\nratios (ombrix / peer):                        vs openai-node   vs fetch loop');
  const row = (label, a, b, goal) => console.log(`  ${label.padEnd(44)} ${a.padStart(10)}   ${b.padStart(11)}   ${goal}`);
  row('whole replies throughput', ratio(throughput('whole', 'ombrix'), throughput('whole', 'openai')),
    ratio(throughput('whole', 'ombrix'), throughput('whole', 'fetch')), '(goal: >= 6x openai-node)');
  for (const lib of ['ombrix', 'ombrix-callback']) {
    const form = LABELS[lib];
    row(`streams throughput (${form})`, ratio(throughput('stream', lib), throughput('stream', 'openai')),
      ratio(throughput('stream', lib), throughput('stream', 'fetch')), lib === 'ombrix' ? '(goal: >= 6x openai-node, > 1x fetch)' : '');
    row(`CPU per chunk (${form})`, ratio(perChunk(lib), perChunk('openai')), ratio(perChunk(lib), perChunk('fetch')),
      lib === 'ombrix' ? '(goal: <= 4 µs)' : '');
    row(`peak RSS, 1,000 streams (${form})`, ratio(rss(lib), rss('openai')), ratio(rss(lib), rss('fetch')), '(goal: <= 0.4x openai-node)');
  }
}

async function servers() {
  const server = await startServer();
  const nginx = await startNginx();
  const stop = () => {
    server.stop();
    if (nginx) nginx.stop();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  console.log(`node:  ${server.url}   (held streams: concurrent)`);
  if (nginx) console.log(`nginx: ${nginx.url}/whole   ${nginx.url}/stream`);
}

if (process.argv[2] === '--servers') servers();
else if (process.argv[2] === '--server') serverPrimary(Number(process.argv[3]));
else if (process.argv[2] === '--server-worker') serve();
else if (process.argv[2] === '--worker') {
  worker(process.argv[3], process.argv[4], process.argv[5]).then((r) => {
    process.stdout.write(JSON.stringify(r));
    process.exit(0);
  }, (err) => {
    console.error(err.stack || err);
    process.exit(1);
  });
} else {
  main().catch((err) => {
    console.error(err.stack || err);
    process.exit(1);
  });
}
