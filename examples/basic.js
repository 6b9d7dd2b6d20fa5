'use strict';
// Prints the library's version and this example's configuration; when an endpoint is given,
// sends one completion and one stream to it. Any OpenAI-compatible endpoint serves.
//
// Environment variables:
//   OMBRIX_EXAMPLE_BASE_URL  the endpoint's base URL, under which "/chat/completions" lives,
//                            e.g. "http://127.0.0.1:11434/v1" (a local server) or
//                            "https://api.openai.com/v1"; nothing is sent without it
//   OMBRIX_EXAMPLE_API_KEY   its API key (optional: local servers usually need none)
//   OMBRIX_EXAMPLE_MODEL     the model to ask (default "gpt-4o-mini")
//
//   OMBRIX_EXAMPLE_BASE_URL=http://127.0.0.1:11434/v1 OMBRIX_EXAMPLE_MODEL=llama3.2 node examples/basic.js
const ombrix = require('..');

const baseUrl = process.env.OMBRIX_EXAMPLE_BASE_URL;
const apiKey = process.env.OMBRIX_EXAMPLE_API_KEY;
const model = process.env.OMBRIX_EXAMPLE_MODEL || 'gpt-4o-mini';

console.log(`ombrix ${ombrix.version}`);
console.log(`  OMBRIX_EXAMPLE_BASE_URL  ${baseUrl || '(not set: nothing will be sent)'}`);
console.log(`  OMBRIX_EXAMPLE_API_KEY   ${apiKey ? '(set)' : '(not set)'}`);
console.log(`  OMBRIX_EXAMPLE_MODEL     ${model}`);

// The endpoint registers as a caller-given OpenAI-compatible service under the name "endpoint",
// which is also the prefix under which requests reach it.
function clientFor(url) {
  const providers = { openaiCompatible: { baseUrl: url, apiKey: apiKey || undefined, modelId: 'endpoint' } };
  return new ombrix.JsOmbrixClient({ providers }, ombrix.JsRetryConfig.conservative());
}

async function main() {
  if (!baseUrl) {
    console.log('\nSet OMBRIX_EXAMPLE_BASE_URL to send a completion and a stream.');
    return;
  }
  const client = clientFor(baseUrl);
  const request = ombrix.JsCompletionRequest.create(`endpoint/${model}`, [
    ombrix.JsMessage.user('In one sentence: why is the sky blue?'),
  ]).withMaxTokens(100);

  const reply = await client.complete(request);
  console.log(`\ncompletion (${reply.usage.inputTokens} tokens in, ${reply.usage.outputTokens} out):\n${reply.textContent()}`);

  process.stdout.write('\nstream:\n');
  const stream = await client.stream(request);
  for (let chunk = await stream.next(); chunk !== null; chunk = await stream.next()) {
    if (chunk.text) process.stdout.write(chunk.text);
  }
  process.stdout.write('\n');
}

main().catch((err) => {
  console.error(`failed: ${err.message}`);
  process.exitCode = 1;
});
