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

// A client for the endpoint, and the prefix under which requests reach it. The custom-endpoint
// entry registers the endpoint under the name given as modelId; a build without it reaches the
// endpoint through the OpenAI entry, whose host is a setting.
function clientFor(url) {
  const retry = ombrix.JsRetryConfig.conservative();
  try {
    const client = new ombrix.JsOmbrixClient({ providers: { openaiCompatible: { baseUrl: url, apiKey, modelId: 'endpoint' } } }, retry);
    return { client, prefix: 'endpoint' };
  } catch (err) {
    if (!/is not yet available/.test(err.message)) throw err;
  }
  const host = url.replace(/\/+$/, '');
  if (!host.endsWith('/v1')) throw new Error('OMBRIX_EXAMPLE_BASE_URL must end in "/v1" with this build');
  process.env.OMBRIX_OPENAI_BASE_URL = host.slice(0, -'/v1'.length);
  const client = new ombrix.JsOmbrixClient({ providers: { openai: { apiKey: apiKey || 'none' } } }, retry);
  return { client, prefix: 'openai' };
}

async function main() {
  if (!baseUrl) {
    console.log('\nSet OMBRIX_EXAMPLE_BASE_URL to send a completion and a stream.');
    return;
  }
  const { client, prefix } = clientFor(baseUrl);
  console.log(`  providers                ${client.providers().join(', ')}`);
  const request = ombrix.JsCompletionRequest.create(`${prefix}/${model}`, [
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
